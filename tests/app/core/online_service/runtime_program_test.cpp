// The road of a live show through the real worker program: the console's
// supervisor starts TarvoOnlineService, whose runtime restores the saved
// login, proves the journaled start, pushes a display state and ends the
// session; only public values come back across the process boundary.
#include <gtest/gtest.h>

#include "app/core/online_service/host.h"
#include "runtime_fixture.h"
#include "support/wait_until.h"

#ifdef TARVO_ONLINE_SERVICE_PROGRAM

namespace tarvo::core::online_service::testing {
namespace {

struct Outcome {
    bool done = false;
    Json value;
    std::exception_ptr error;
};

class RuntimeProgramTest : public RuntimeTest {
protected:
    // No session bus for the child: its key store is the file layer below,
    // never a real keyring of the machine.
    tarvo::testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/tarvo-test-bus")};
    void SetUp() override {
        RuntimeTest::SetUp();
        // The child finds the same file key store through its environment.
        comm::userbackend::register_key_store(std::make_shared<comm::userbackend::OwnerOnlyFileKeyStore>(
            comm::userbackend::default_key_store_folder()));
    }
    std::shared_ptr<Outcome> call(OnlineServiceHost& host, const char* action, const Json& payload) {
        auto outcome = std::make_shared<Outcome>();
        host.submit(
            QString::fromLatin1(action), payload,
            [outcome](const Json& v) {
                outcome->value = v;
                outcome->done = true;
            },
            [outcome](std::exception_ptr e) {
                outcome->error = e;
                outcome->done = true;
            },
            10.0);
        EXPECT_TRUE(tarvo::testing::wait_until([&] { return outcome->done; }, 12000)) << action;
        return outcome;
    }
};

TEST_F(RuntimeProgramTest, LiveShowThroughTheWorkerProgram) {
    save_login();
    const QString intent = begin_intent();
    const std::string id = utils::to_utf8(intent);
    script_active_recovery(intent);
    live.reply("POST", "/live/sessions/ls-1/display-state", 200, Json{{"ok", true}, {"accepted_revision", 4}});
    live.reply("POST", "/live/v2/sessions/ls-1/end", 200, end_receipt("ls-1"));

    const Json cfg = config_payload();
    OnlineServiceHost host([cfg] { return cfg; }, nullptr, true, WorkerTarget{QStringLiteral(TARVO_ONLINE_SERVICE_PROGRAM)});
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return host.is_available(); }, 15000));

    const auto boot = call(host, "bootstrap", Json::object());
    ASSERT_FALSE(boot->error) << error_text(boot->error);
    EXPECT_EQ(boot->value["status"], "authenticated");

    const auto started = call(host, "live_start", Json{{"intent_id", id}, {"scope", Json::array({"live:control"})}});
    ASSERT_FALSE(started->error) << error_text(started->error);
    const std::string handle = started->value["session_handle"];
    EXPECT_EQ(started->value.dump().find("ctl-secret"), std::string::npos);

    const auto pushed = call(host, "live_push",
                             Json{{"session_handle", handle}, {"revision", 4}, {"cue_id", "c4"}, {"display_texts", {{"zh", "四"}}}});
    ASSERT_FALSE(pushed->error) << error_text(pushed->error);
    EXPECT_EQ(pushed->value["accepted_revision"], 4);

    const auto ended = call(host, "live_end", Json{{"session_handle", handle}});
    ASSERT_FALSE(ended->error) << error_text(ended->error);
    EXPECT_EQ(ended->value["completed"], true);
    EXPECT_EQ((*journal().get(intent))["state"], "ended");

    // The handle is gone: the console gets the typed refusal.
    const auto again = call(host, "live_push", Json{{"session_handle", handle}, {"cue_id", "c"}, {"display_texts", {{"zh", "x"}}}});
    ASSERT_TRUE(again->error);
    const auto* refused = error_as<comm::LiveBackendAuthError>(again->error);
    ASSERT_NE(refused, nullptr) << error_text(again->error);
    EXPECT_EQ(refused->code(), QStringLiteral("INVALID_CONTROLLER_TOKEN"));
    host.shutdown();
}

}  // namespace
}  // namespace tarvo::core::online_service::testing

#endif
