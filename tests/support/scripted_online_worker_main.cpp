// A worker program for tests of the account facade: our own worker loop
// (the dispatcher, lanes and envelopes of the online-service boundary) over
// a runtime that answers every action from a script file instead of a
// backend. The test owns a folder named by TARVO_SCRIPTED_WORKER_DIR:
//   script.json  {"ready": {...}, "actions": {"<action>": <answer>}}
//                read again for every action, so a test may change it
//                between operations; an answer is {"result": value} or
//                {"error": {"type", "message", "status", "code", "payload"}},
//                with an optional "delay_ms" before it is given.
//   calls.jsonl  one {"action", "payload"} line appended per action run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/comm/userbackend/api_client.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/billing.h"
#include "app/core/online_service/email_login_ops.h"
#include "app/core/online_service/oauth_login_ops.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/worker.h"

namespace {

using tarvo::utils::Json;

// The variable is looked up on each call, so the script and the call log resolve to the same
// folder. When it is unset, both are taken from the current directory.
std::string folder() {
    const char* dir = std::getenv("TARVO_SCRIPTED_WORKER_DIR");
    return dir ? dir : ".";
}

// Parsing runs with exceptions off: a missing, empty or malformed file gives a discarded value,
// which is not an object, so callers get {} and can look up keys without a type check.
Json read_script() {
    std::ifstream in(folder() + "/script.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json script = Json::parse(text, nullptr, false);
    return script.is_object() ? script : Json::object();
}

// Held for the whole append, so actions recorded from different threads of this process cannot mix
// their lines.
std::mutex log_lock;

// The stream is local, so the line is flushed and closed on return, before the caller goes on to
// sleep, throw or answer.
void record_call(const std::string& action, const Json& payload) {
    std::lock_guard<std::mutex> guard(log_lock);
    std::ofstream out(folder() + "/calls.jsonl", std::ios::app | std::ios::binary);
    out << Json{{"action", action}, {"payload", payload}}.dump() << '\n';
}

// Turns a scripted error object into the C++ exception its "type" names. Absent fields take
// defaults: {} becomes a runtime_error saying "scripted failure", and {"type": "BackendError"}
// carries status 500 with neither code nor payload.
[[noreturn]] void raise(const Json& error) {
    const std::string type = error.value("type", "RuntimeError");
    const std::string message = error.value("message", "scripted failure");
    const int status = error.value("status", 500);
    const Json code = error.contains("code") ? error["code"] : Json();
    const Json payload = error.contains("payload") ? error["payload"] : Json();
    // A code that is not a string, such as 42, counts as no code.
    auto optional_code = [&]() -> std::optional<std::string> {
        return code.is_string() ? std::optional<std::string>(code.get<std::string>()) : std::nullopt;
    };
    if (type == "AuthRequiredError" || type == "BackendError") {
        const std::optional<QString> qcode =
            code.is_string() ? std::optional<QString>(QString::fromStdString(code.get<std::string>())) : std::nullopt;
        const std::optional<Json> qpayload = payload.is_object() ? std::optional<Json>(payload) : std::nullopt;
        if (type == "AuthRequiredError")
            throw tarvo::comm::userbackend::AuthRequiredError(status, qcode, QString::fromStdString(message), qpayload);
        throw tarvo::comm::userbackend::BackendError(status, qcode, QString::fromStdString(message), qpayload);
    }
    // This constructor is given a plain Json, so a missing or non-object payload becomes {} here,
    // whereas the backend errors above get an empty optional.
    if (type == "BillingHTTPError")
        throw tarvo::core::online_service::BillingHTTPError(status, message, optional_code(),
                                                            payload.is_object() ? payload : Json::object());
    if (type == "BetaQuotaHTTPError")
        throw tarvo::core::online_service::BetaQuotaHTTPError(status, message, optional_code());
    if (type == "TokenStoreError") throw tarvo::comm::userbackend::TokenStoreError(message);
    // Both values come from the top level of the error object, not from its payload; message and
    // status play no part.
    if (type == "LiveControlDispositionError")
        throw tarvo::core::online_service::LiveControlDispositionError(error.value("disposition", "ENDED"),
                                                                      error.value("intent_id", ""));
    if (type == "ValueError") throw std::invalid_argument(message);
    // The sign-in flows' errors, as the sign-in window meets them.
    if (type == "EmailLoginError") {
        // Only an integer wait is passed on: {"retry_after": 30} gives 30, while 30.5 or "30"
        // leaves the optional empty.
        const Json retry = payload.is_object() && payload.contains("retry_after") ? payload["retry_after"] : Json();
        throw tarvo::core::online_service::EmailLoginError(
            optional_code().value_or(""), message, std::nullopt,
            retry.is_number_integer() ? std::optional<long long>(retry.get<long long>()) : std::nullopt);
    }
    if (type == "OAuthLoginCancelled") throw tarvo::core::online_service::OAuthLoginCancelled();
    if (type == "OAuthLoginError") throw tarvo::core::online_service::OAuthLoginError(optional_code().value_or(""), message);
    if (type == "WeChatLoginCancelled") throw tarvo::core::online_service::WeChatLoginCancelled(message);
    if (type == "WeChatLoginError") throw tarvo::core::online_service::WeChatLoginError(message);
    // Any type not matched above ends here, and only its message survives.
    throw std::runtime_error(message);
}

// The call is logged first, so an action without a scripted answer, or one that fails, still shows
// up in calls.jsonl.
Json answer(const std::string& action, const Json& payload) {
    record_call(action, payload);
    const Json script = read_script();
    const Json actions = script.value("actions", Json::object());
    // This check must precede the lookup below, because operator[] on a const Json requires the
    // key to exist.
    if (!actions.is_object() || !actions.contains(action)) throw std::runtime_error("no scripted answer for " + action);
    const Json& entry = actions[action];
    // The delay blocks the calling thread and applies to errors as well as results. The script was
    // read before it, so a change made during the wait affects only later actions.
    if (entry.contains("delay_ms"))
        std::this_thread::sleep_for(std::chrono::milliseconds(entry["delay_ms"].get<int>()));
    // An error wins over a result in the same entry; an entry with neither answers null.
    if (entry.contains("error")) raise(entry["error"]);
    return entry.value("result", Json());
}

// An explicit sign-in retires exactly the logout intents it was given, as
// the real worker's credential store does.
void retire_intents(const Json& config, const Json& payload) {
    const Json intents = payload.value("logout_intents", Json());
    if (!intents.is_array()) return;
    const Json store = config.value("token_store_path", Json());
    // The marker folder is derived from the backend address and the token store path, so both must
    // be those under which the intents were stored.
    const QString marker = tarvo::comm::userbackend::logout_marker_path(
        QString::fromStdString(config.value("api_base_url", std::string())),
        store.is_string() ? std::optional<QString>(QString::fromStdString(store.get<std::string>())) : std::nullopt);
    // With files a, b and c present and intents ["a", "b"], c stays and the rmdir below fails
    // harmlessly. Names already gone are ignored.
    for (const Json& name : intents)
        if (name.is_string()) std::remove((marker.toStdString() + "/" + name.get<std::string>()).c_str());
    ::rmdir(marker.toStdString().c_str());  // only when no other intent remains
}

class ScriptedRuntime : public tarvo::core::online_service::WorkerRuntime {
public:
    explicit ScriptedRuntime(Json config) : _config(std::move(config)) {}
    Json ready_payload() override {
        const Json script = read_script();
        const Json ready = script.value("ready", Json::object());
        return ready.is_object() ? ready : Json::object();
    }
    // A scripted error leaves through answer() as an exception, so a failed sign-in keeps its
    // logout intents on disk.
    Json execute(const std::string& action, const Json& payload) override {
        Json result = answer(action, payload);
        if (action == "login_with_wechat" || action == "login_with_oauth" || action == "email_login_verify")
            retire_intents(_config, payload);
        return result;
    }
    void shutdown() override {}
    // Cancels are logged and scripted under their own action names and never retire intents.
    Json cancel_wechat_login(const Json& payload) override { return answer("cancel_wechat_login", payload); }
    Json cancel_oauth_login(const Json& payload) override { return answer("cancel_oauth_login", payload); }

private:
    Json _config;
};

}  // namespace

// The lambda is the factory through which the worker loop obtains its runtime, built from the
// configuration passed to it.
int main(int argc, char** argv) {
    tarvo::core::online_service::run_worker_program(
        argc, argv, [](const Json& config) { return std::make_shared<ScriptedRuntime>(config); });
}
