// A worker program for the supervisor's tests: the real worker loop around a
// small runtime of the test's own, steered by the configuration mapping and
// by each command's payload.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/core/online_service/worker.h"

namespace os = tarvo::core::online_service;

namespace {

// Tests choose each failure by a key in the configuration or in a command's payload, so one
// program can act out a slow, crashing or refusing worker.
class ScriptedRuntime : public os::WorkerRuntime {
public:
    explicit ScriptedRuntime(os::Json config) : _config(std::move(config)) {}

    // Only the key names go out, not their values: a test can see which mapping reached the
    // worker.
    os::Json ready_payload() override {
        os::Json keys = os::Json::array();
        for (auto it = _config.begin(); it != _config.end(); ++it) keys.push_back(it.key());
        return os::Json{{"config_keys", keys}};
    }

    // The keys are tried in this order, so they combine: {"sleep_ms": 50, "fail": "x"} waits 50 ms
    // and then throws "x". With none of them the payload comes back whole under "echo".
    os::Json execute(const std::string& action, const os::Json& payload) override {
        if (payload.contains("sleep_ms"))
            std::this_thread::sleep_for(std::chrono::milliseconds(payload["sleep_ms"].get<int>()));
        // _Exit ends the process without destructors or exit handlers, so shutdown() does not run
        // and no marker is written.
        if (payload.contains("exit")) std::_Exit(payload["exit"].get<int>());
        if (payload.contains("fail")) throw std::runtime_error(payload["fail"].get<std::string>());
        return os::Json{{"action", action}, {"echo", payload}};
    }

    os::Json cancel_wechat_login(const os::Json& payload) override {
        return os::Json{{"cancelled", false}, {"attempt_id", payload.value("attempt_id", "")}};
    }

    // The stream is a temporary, closed at the end of the statement, so the marker's text is
    // written out before this returns.
    void shutdown() override {
        if (_config.contains("shutdown_marker")) std::ofstream(_config["shutdown_marker"].get<std::string>()) << "ok";
    }

private:
    os::Json _config;
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--config=", 0) != 0) continue;
        // Parsing without exceptions: bad text gives a value that is no object, and the scan goes
        // on.
        const os::Json config = os::Json::parse(arg.substr(9), nullptr, false);
        // A worker that never says anything, for the start-up silence limit.
        if (config.is_object() && config.value("silent", false)) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    os::run_worker_program(argc, argv, [](const os::Json& config) -> std::shared_ptr<os::WorkerRuntime> {
        if (config.contains("startup_sleep_ms"))
            std::this_thread::sleep_for(std::chrono::milliseconds(config["startup_sleep_ms"].get<int>()));
        if (config.contains("fail_construction"))
            throw std::runtime_error(config["fail_construction"].get<std::string>());
        return std::make_shared<ScriptedRuntime>(config);
    });
}
