#pragma once
// A real supervisor (OnlineServiceHost) over the scripted test worker
// program (scripted_online_worker_main.cpp), and the script it answers from.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/online_service/host.h"
#include "app/utils/json_bridge.h"
#include "support/scoped_env.h"

#ifndef SCRIPTED_ONLINE_WORKER
#error "SCRIPTED_ONLINE_WORKER names the scripted worker program"
#endif

namespace tarvo::testing {

class ScriptedOnlineWorker {
public:
    ScriptedOnlineWorker() : _env("TARVO_SCRIPTED_WORKER_DIR", _dir.path().toUtf8()) {
        _script = {{"ready", utils::Json::object()}, {"actions", utils::Json::object()}};
        write();
    }

    QString folder() const { return _dir.path(); }

    void set_ready(const utils::Json& payload) {
        _script["ready"] = payload;
        write();
    }
    // `answer` is {"result": v} or {"error": {...}}, optionally with "delay_ms".
    void set_answer(const std::string& action, const utils::Json& answer) {
        _script["actions"][action] = answer;
        write();
    }
    void set_result(const std::string& action, const utils::Json& result, int delay_ms = 0) {
        utils::Json answer{{"result", result}};
        if (delay_ms) answer["delay_ms"] = delay_ms;
        set_answer(action, answer);
    }
    void set_error(const std::string& action, const utils::Json& error, int delay_ms = 0) {
        utils::Json answer{{"error", error}};
        if (delay_ms) answer["delay_ms"] = delay_ms;
        set_answer(action, answer);
    }

    // Every action the worker ran, in order, with its payload.
    std::vector<utils::Json> calls() const {
        std::ifstream in(_dir.path().toStdString() + "/calls.jsonl");
        std::vector<utils::Json> out;
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) out.push_back(utils::Json::parse(line));
        return out;
    }
    std::vector<utils::Json> calls_of(const std::string& action) const {
        std::vector<utils::Json> out;
        for (const utils::Json& call : calls())
            if (call["action"] == action) out.push_back(call["payload"]);
        return out;
    }

    // A supervisor that starts this worker program; not started yet.
    core::online_service::OnlineServiceHost* make_host(core::online_service::ConfigSource config,
                                                       QObject* parent = nullptr) const {
        return new core::online_service::OnlineServiceHost(
            std::move(config), parent, /*autostart=*/false,
            core::online_service::WorkerTarget{QString::fromUtf8(SCRIPTED_ONLINE_WORKER)});
    }

private:
    // Renamed into place: the worker may read the script at any moment.
    void write() {
        const std::string target = _dir.path().toStdString() + "/script.json";
        {
            std::ofstream out(target + ".tmp", std::ios::binary | std::ios::trunc);
            out << _script.dump();
        }
        std::rename((target + ".tmp").c_str(), target.c_str());
    }

    QTemporaryDir _dir;
    ScopedEnv _env;
    utils::Json _script;
};

}  // namespace tarvo::testing

#include <QElapsedTimer>
#include <memory>

#include "app/comm/userbackend/frontend_config.h"
#include "app/core/user_session.h"

namespace tarvo::testing {

// An account facade over a started scripted worker, with a configuration
// of its own; optionally the process's facade while it lives.
class ScriptedSession {
public:
    explicit ScriptedSession(bool as_process_session = false) : _as_process(as_process_session) {
        const auto config = comm::userbackend::FrontendConfig::from_env(
            {{"api_base_url", "https://account.example/scripted"},
             {"token_store_path", utils::to_utf8(_store.filePath(QStringLiteral("auth/token.json")))}});
        auto* host = worker.make_host([config] { return config.to_worker_fields(); });
        session = std::make_unique<core::UserSession>(config, host);
        host->setParent(session.get());
        host->start();
        QElapsedTimer timer;
        timer.start();
        while (!host->is_available() && timer.elapsed() < 8000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (_as_process) _previous = core::UserSession::_replace_instance_for_tests(session.get());
    }
    ~ScriptedSession() {
        if (_as_process) core::UserSession::_replace_instance_for_tests(_previous);
        session->shutdown_online_service();
    }
    ScriptedSession(const ScriptedSession&) = delete;
    ScriptedSession& operator=(const ScriptedSession&) = delete;

private:
    QTemporaryDir _store;  // first: the configuration points into it

public:
    ScriptedOnlineWorker worker;
    std::unique_ptr<core::UserSession> session;

private:
    bool _as_process;
    core::UserSession* _previous = nullptr;
};

}  // namespace tarvo::testing
