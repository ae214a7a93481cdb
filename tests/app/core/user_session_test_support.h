#pragma once
// A facade over a real supervisor and the scripted test worker, with a
// configuration of its own (a fresh account address, so no snapshot of
// another test is found, and a token-store folder for the logout marker and
// the start-intent journal).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/comm/userbackend/frontend_config.h"
#include "app/core/user_session.h"
#include "support/scripted_online_worker.h"

namespace tarvo::testing {

inline bool spin_until(const std::function<bool()>& done, int timeout_ms = 8000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void spin_for(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        base_url = QStringLiteral("https://account.example/%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    }
    void TearDown() override {
        if (session) session->shutdown_online_service();
        session.reset();
    }

    comm::userbackend::FrontendConfig config() const {
        return comm::userbackend::FrontendConfig::from_env(
            {{"api_base_url", utils::to_utf8(base_url)},
             {"token_store_path", utils::to_utf8(store.filePath(QStringLiteral("auth/token.json")))}});
    }
    // The facade with a supplied supervisor; `start` launches the worker
    // and waits until it reported ready.
    core::UserSession* make(bool start = true) {
        const comm::userbackend::FrontendConfig cfg = config();
        host = worker.make_host([cfg] { return cfg.to_worker_fields(); });
        session = std::make_unique<core::UserSession>(cfg, host);
        host->setParent(session.get());
        if (start) {
            host->start();
            EXPECT_TRUE(spin_until([&] { return host->is_available(); })) << "the scripted worker became ready";
        }
        return session.get();
    }
    void sign_in(const char* user_id = "u-1") {
        session->_set_profile(utils::Json{{"user_id", user_id}, {"nickname", "Ann"}});
    }
    // Waits until the worker ran `action` `count` times.
    bool ran(const std::string& action, std::size_t count = 1, int timeout_ms = 8000) {
        return spin_until([&] { return worker.calls_of(action).size() >= count; }, timeout_ms);
    }

    QString base_url;
    QTemporaryDir store;
    ScriptedOnlineWorker worker;
    core::online_service::OnlineServiceHost* host = nullptr;
    std::unique_ptr<core::UserSession> session;
};

}  // namespace tarvo::testing
