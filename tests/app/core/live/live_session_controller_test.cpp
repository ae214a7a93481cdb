// The live session controller over a real account facade whose worker is
// the scripted test worker, and a real cue player.
#include "app/core/live/live_session_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include "app/comm/live_backend_errors.h"
#include "app/comm/userbackend/api_client.h"
#include "app/core/billing_contract.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/live_start_intents.h"
#include "app/core/player.h"
#include "app/core/user_session_test_support.h"
#include "app/i18n/i18n.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace tarvo::core::live {

// Reads and sets the controller's private state the way its own operations
// would, so single steps can be checked in isolation.
class LiveSessionControllerProbe {
public:
    // Keeps a plain reference, so the controller has to outlive every use of the probe. Tests that
    // rebuild their controller make the probe after the rebuild.
    explicit LiveSessionControllerProbe(LiveSessionController& c) : c(c) {}
    LiveSessionController& c;
    QTimer* retry_timer() { return c._retry_timer; }
    QTimer* toc_timer() { return c._toc_open_retry_timer; }
    QTimer* start_timer() { return c._start_retry_timer; }
    int toc_max() { return c._toc_open_max_attempts; }
    double jitter() { return c._start_retry_jitter_pct; }
    int delay(long long attempt) { return c._start_retry_delay_ms(attempt); }
    long long allocate() { return c._allocate_revision(); }
    // Sets the confirmed revision and the next candidate together without checking their order.
    // Tests rely on this to build pairs such as 5 and 3, where the candidate has fallen behind the
    // confirmed value.
    void set_revisions(long long revision, long long next) {
        c._revision = revision;
        c._next_revision = next;
    }
    long long next_revision() { return c._next_revision; }
    long long epoch() { return c._live_attempt_epoch; }
    // Goes through the controller's own setter, so signals and log lines fire as in normal
    // running. A test that counts log lines has to clear its spy after this call.
    void set_state(LiveSessionState s) { c._set_state(s); }
    void set_toc_state(TocSessionState s) { c._set_toc_state(s); }
    void fail_start(const QString& message, bool retry) { c._fail_start(message, {.retry = retry}); }
    static std::pair<QString, QString> normalize(std::optional<QString> type, std::optional<QString> mode) {
        return LiveSessionController::_normalize_start_options({.session_type = type, .ticket_claim_mode = mode});
    }
    static QString conflict(const QString& p) { return LiveSessionController::_normalize_conflict_policy(p); }
    static long long coerce(const utils::Json& v, long long d) { return LiveSessionController::_coerce_int(v, d); }
    utils::Json snapshot() { return c._script_snapshot(); }
    std::optional<QString> cue_color(const models::CuePtr& cue) { return c._resolve_cue_color(cue); }
    // A held session as an accepted start leaves it.
    void hold_session(const QString& handle, const QString& live_id = QStringLiteral("ls-1")) {
        // No request is sent and no start is recorded: only the session info and the state change.
        // The intent, the revisions and the producer state keep what an earlier step left there,
        // so a test that needs them has to set them itself. The info is stored before the state,
        // so a listener on the state change already finds the session.
        c._session_info = online_service::OnlineLiveSessionInfo::from_mapping(
            utils::Json{{"session_handle", utils::to_utf8(handle)},
                        {"live_session_id", utils::to_utf8(live_id)},
                        {"entry_code", "E1"}});
        c._set_state(LiveSessionState::LIVE);
    }
    // Handed out by reference so that a test can clear or replace the value as well as read it.
    // The same holds for the other accessors below that return a reference.
    std::optional<utils::Json>& pending() { return c._latest_pending_state; }
    std::optional<utils::Json>& resume() { return c._resume_pending_after_restart; }
    bool& inflight() { return c._cloud_push_inflight; }
    bool handle_stale(std::exception_ptr e, const utils::Json& p) { return c._handle_stale_revision(e, p); }
    std::optional<utils::Json>& start_intent() { return c._start_intent; }
    std::set<QString>& pending_end_intents() { return c._pending_end_intents; }
    void report_remote_end(const std::optional<utils::Json>& r) { c._report_remote_end(r); }
    void remote_end_status(const QString& id, bool completed) { c._on_remote_end_status(id, completed); }
    bool recovering() { return c._recovering_control; }
    bool accept_disposition(std::exception_ptr e) { return c._accept_control_disposition(e); }
    bool accept_rejection(std::exception_ptr e) { return c._accept_server_rejection(e); }
    bool handle_expired(std::exception_ptr e, const utils::Json& p) { return c._handle_session_expired(e, p); }
    // A start in flight, as `start` leaves it before the first answer.
    void connecting(const utils::Json& intent) {
        // The intent and both flags are in place before the state changes, so a listener on the
        // state sees a complete start. The attempt epoch is left alone, which lets accept pass the
        // current epoch afterwards and count as the answer to this start.
        c._start_intent = intent;
        c._auto_reconnect_enabled = true;
        c._start_attempt_inflight = true;
        c._set_state(LiveSessionState::CONNECTING);
    }
    bool auto_reconnect() { return c._auto_reconnect_enabled; }
    void accept(const utils::Json& mapping, const QString& sent_ticket_mode = QStringLiteral("none")) {
        // Passing the controller's current epoch makes the acceptance belong to the running
        // attempt; one from an abandoned attempt is ended as obsolete instead. The ticket mode is
        // what the request is taken to have carried, and it may differ from the mode in the
        // mapping's journaled parameters.
        c._on_start_accepted(c._live_attempt_epoch, online_service::OnlineLiveSessionInfo::from_mapping(mapping),
                             c._script_snapshot(), sent_ticket_mode);
    }
    QString last_ticket_mode() { return c._last_ticket_claim_mode; }
    QString producer_mode() { return c._producer_mode; }
    std::optional<utils::Json>& producer_state() { return c._producer_state; }
    std::optional<utils::Json>& last_unmasked() { return c._last_unmasked_display; }
};

}  // namespace tarvo::core::live

namespace {

using namespace tarvo;
using core::live::LiveScriptInfo;
using core::live::LiveSessionController;
using core::live::LiveSessionControllerProbe;
using core::live::LiveSessionState;
using core::live::TocSessionState;
using tarvo::testing::LogCapture;
using tarvo::testing::ScopedEnv;
using utils::Json;

// The defaults match what the online tests look for in requests: the title Hamlet, the id
// script-1, and zh-CN before en.
LiveScriptInfo script(const QString& id = QStringLiteral("script-1"), const QString& title = QStringLiteral("Hamlet"),
                      QStringList languages = {QStringLiteral("zh-CN"), QStringLiteral("en")}) {
    return LiveScriptInfo(id, title, std::move(languages), std::nullopt, QStringLiteral("fp-1"));
}

models::CueListPtr cue_list(int count) {
    auto cues = std::make_shared<models::CueList>();
    for (int i = 0; i < count; ++i) {
        auto cue = std::make_shared<models::Cue>(100 + i, std::nullopt, QStringLiteral("台词%1").arg(i));
        cue->translation.set(QStringLiteral("en"), QStringLiteral("line %1").arg(i));
        cues->push_back(cue);
    }
    return cues;
}

QStringList log_lines(const QSignalSpy& spy) {
    QStringList out;
    // Takes the first argument of each emission, so it fits signals whose first argument is the
    // text, such as the controller's log signal.
    for (const QList<QVariant>& args : spy) out << args.at(0).toString();
    return out;
}

// Chinese in force for the object's life, whatever an earlier test of the
// process switched to: the tests read the Chinese source texts.
class ChineseTexts {
public:
    ChineseTexts() {
        i18n::initialize(QCoreApplication::instance());
        // Read after initialize and before the switch, so that the destructor puts back the
        // language that was in force, even when a test changes it again in between.
        _previous = i18n::current_language();
        i18n::set_current_language_for_tests(QStringLiteral("zh"));
    }
    ~ChineseTexts() { i18n::set_current_language_for_tests(_previous); }

private:
    QString _previous;
};

// A session object without a worker: every request is refused at once.
class ControllerBasics : public tarvo::testing::SessionFixture {
protected:
    ChineseTexts chinese;
    std::unique_ptr<LiveSessionController> build() {
        // Makes a session whose worker is not started, and the controller gets a bare pointer to
        // it. A test that calls this twice has to drop the first controller before the session is
        // replaced.
        make(/*start=*/false);
        return std::make_unique<LiveSessionController>(core::live::ControllerOptions{.session = session.get()});
    }
};

// Each row gives the raw settings and the values the controller must end up with. Attempts are
// raised to at least 1, so 0 and -3 both give 1. Jitter is held between 0 and 0.5, so 0.9 becomes
// 0.5 and -0.2 becomes 0. Text that is no number leaves the defaults of 6 and 0.15.
TEST_F(ControllerBasics, SettingsFromEnvironment) {
    struct Row {
        const char* name;
        std::optional<QByteArray> attempts, jitter;
        int expect_attempts;
        double expect_jitter;
    } rows[] = {
        {"defaults", std::nullopt, std::nullopt, 6, 0.15},
        {"zero attempts and high jitter", "0", "0.9", 1, 0.5},
        {"negative attempts and jitter", "-3", "-0.2", 1, 0.0},
        {"unparsable values keep defaults", "many", "lots", 6, 0.15},
    };
    for (const Row& row : rows) {
        // The settings have to be in place before build, because the controller takes them when it
        // is constructed.
        ScopedEnv attempts("TARVO_TOC_OPEN_RETRY_ATTEMPTS", row.attempts);
        ScopedEnv jitter("TARVO_LIVE_START_RETRY_JITTER_PCT", row.jitter);
        ScopedEnv retry("TARVO_LIVE_RETRY_MS");
        ScopedEnv toc("TARVO_TOC_OPEN_RETRY_MS");
        auto controller = build();
        LiveSessionControllerProbe probe(*controller);
        EXPECT_EQ(probe.toc_max(), row.expect_attempts) << row.name;
        EXPECT_DOUBLE_EQ(probe.jitter(), row.expect_jitter) << row.name;
        EXPECT_EQ(probe.retry_timer()->interval(), 3000) << row.name;
        EXPECT_TRUE(probe.retry_timer()->isSingleShot()) << row.name;
        EXPECT_EQ(probe.toc_timer()->interval(), 5000) << row.name;
        EXPECT_FALSE(probe.toc_timer()->isSingleShot()) << row.name;
        // Building a controller must arm none of the three timers; they run only once a push, a
        // ticket open or a start needs them.
        EXPECT_FALSE(probe.retry_timer()->isActive() || probe.toc_timer()->isActive() ||
                     probe.start_timer()->isActive())
            << row.name;
        // The controller goes before the session it points to, and both are gone before the next
        // row builds a new pair under other settings.
        controller.reset();
        session.reset();
    }
}

// Checks the order in which the address is chosen: a non-empty argument, then the environment,
// then the built-in constant.
TEST_F(ControllerBasics, LiveBaseAddressPrecedence) {
    ScopedEnv env("TARVO_LIVE_BACKEND_BASE_URL", QByteArray("https://env.example/api/live"));
    make(false);
    LiveSessionController from_arg({.session = session.get(), .live_base_url = QStringLiteral("https://arg.example")});
    EXPECT_EQ(from_arg.live_base_url(), QStringLiteral("https://arg.example"));
    // An empty argument counts as not given, so the environment value is used rather than an empty
    // address.
    LiveSessionController empty_arg({.session = session.get(), .live_base_url = QString()});
    EXPECT_EQ(empty_arg.live_base_url(), QStringLiteral("https://env.example/api/live"));
    // A setter call with nothing but blanks is ignored and leaves the address as it was. The next
    // call shows that a real address is stored without its surrounding blanks.
    empty_arg.set_live_base_url(QStringLiteral("   "));
    EXPECT_EQ(empty_arg.live_base_url(), QStringLiteral("https://env.example/api/live"));
    empty_arg.set_live_base_url(QStringLiteral("  https://other.example/api/live  "));
    EXPECT_EQ(empty_arg.live_base_url(), QStringLiteral("https://other.example/api/live"));
    // With the variable gone and no argument given, only the built-in constant is left for a
    // controller built from here on.
    env.set(std::nullopt);
    LiveSessionController built_in({.session = session.get()});
    EXPECT_EQ(built_in.live_base_url(), QString::fromLatin1(comm::DEFAULT_LIVE_BACKEND_BASE_URL));
}

TEST_F(ControllerBasics, StateSettersAnnounceOnlyRealChanges) {
    auto controller = build();
    LiveSessionControllerProbe probe(*controller);
    QStringList events;
    QObject::connect(controller.get(), &LiveSessionController::stateChanged,
                     [&](LiveSessionState s) { events << QStringLiteral("state:") + core::live::state_value(s); });
    QObject::connect(controller.get(), &LiveSessionController::tocStateChanged,
                     [&](TocSessionState s) { events << QStringLiteral("toc:") + core::live::state_value(s); });
    QObject::connect(controller.get(), &LiveSessionController::activityChanged, [&] { events << "activity"; });
    QObject::connect(controller.get(), &LiveSessionController::log, [&](const QString& l) { events << l; });
    // Both machines are idle already, so setting idle again must not announce anything. Listeners
    // can therefore treat every announcement as a real change.
    probe.set_state(LiveSessionState::IDLE);
    probe.set_toc_state(TocSessionState::IDLE);
    EXPECT_TRUE(events.isEmpty());
    probe.set_state(LiveSessionState::CONNECTING);
    probe.set_toc_state(TocSessionState::OPEN);
    // The order is part of the contract: the state signal first, then the general activity signal,
    // then the log line. Both machines follow the same pattern, and each announces its own change.
    EXPECT_EQ(events, (QStringList{"state:connecting", "activity", "state -> connecting", "toc:open", "activity",
                                   "toc state -> open"}));
    EXPECT_TRUE(controller->is_busy());
    EXPECT_TRUE(controller->is_active());
    probe.set_state(LiveSessionState::IDLE);
    // Only tickets open: active (blocks account changes) but not busy.
    EXPECT_TRUE(controller->is_active());
    EXPECT_FALSE(controller->is_busy());
    EXPECT_TRUE(controller->is_toc_open());
}

TEST_F(ControllerBasics, StartRetryDelaySteps) {
    // Zero jitter makes the delays exact, so the steps can be compared as plain numbers.
    ScopedEnv jitter("TARVO_LIVE_START_RETRY_JITTER_PCT", QByteArray("0"));
    auto controller = build();
    LiveSessionControllerProbe probe(*controller);
    // Attempts count from 1 and walk through 1, 2, 5, 10 and 30 seconds. From the fifth on the
    // wait stays at 30 seconds, as for attempt 100, and anything below 1 is treated as the first
    // attempt.
    const std::pair<long long, int> rows[] = {{1, 1000},  {2, 2000},    {3, 5000}, {4, 10000}, {5, 30000},
                                              {6, 30000}, {100, 30000}, {0, 1000}, {-3, 1000}};
    for (const auto& [attempt, expected] : rows) EXPECT_EQ(probe.delay(attempt), expected) << attempt;
}

TEST_F(ControllerBasics, StartRetryDelayJitterStaysInBand) {
    auto controller = build();
    LiveSessionControllerProbe probe(*controller);
    bool varied = false;
    // One draw is kept to compare with the 200 that follow. A jitter fixed at construction would
    // stay inside the band but make them all equal.
    const int first = probe.delay(1);
    for (int i = 0; i < 200; ++i) {
        const int one = probe.delay(1);
        const int capped = probe.delay(9);
        // The default jitter is 15 percent either way: 1000 ms gives 850 to 1150. It is applied to
        // the capped step as well, so attempt 9 gives 25500 to 34500 and may pass the 30-second
        // step.
        EXPECT_GE(one, 850);
        EXPECT_LE(one, 1150);
        EXPECT_GE(capped, 25500);
        EXPECT_LE(capped, 34500);
        varied = varied || one != first;
    }
    EXPECT_TRUE(varied) << "the jitter is drawn anew at every call";
}

TEST(LiveSessionControllerStatics, NormalisedOptionsAndIntegers) {
    using P = std::pair<QString, QString>;
    // Blanks and letter case are dropped first, then subtitle_test is mapped to test. A test
    // session has no ticket claiming, so the requested open mode turns into none.
    EXPECT_EQ(LiveSessionControllerProbe::normalize(QStringLiteral(" Subtitle_Test "), QStringLiteral("open")),
              P("test", "none"));
    EXPECT_EQ(LiveSessionControllerProbe::normalize(std::nullopt, std::nullopt), P("production", "none"));
    EXPECT_EQ(LiveSessionControllerProbe::normalize(QStringLiteral("production"), QStringLiteral("PAUSED")),
              P("production", "paused"));
    // Unknown words fall back to production and none instead of being passed on to the server.
    EXPECT_EQ(LiveSessionControllerProbe::normalize(QStringLiteral("gala"), QStringLiteral("later")),
              P("production", "none"));
    EXPECT_EQ(LiveSessionControllerProbe::conflict(QStringLiteral("  CLOSE_AND_CREATE ")), "close_and_create");
    // An empty or unknown policy falls back to reusing the active session, the choice that closes
    // nothing. Only the exact word for closing, in any letter case, selects the other path.
    EXPECT_EQ(LiveSessionControllerProbe::conflict(QString()), "reuse_active");
    EXPECT_EQ(LiveSessionControllerProbe::conflict(QStringLiteral("replace")), "reuse_active");
    // Numbers are cut towards zero, so 3.9 gives 3 and -3.9 gives -3, and true counts as 1. A
    // string is trimmed and has to be a whole integer: \" 42 \" works, while \"4.5\" gives the
    // default of -1, as do null and an object.
    const std::pair<Json, long long> ints[] = {{Json(7), 7},    {Json(" 42 "), 42},  {Json("4.5"), -1},
                                               {Json(), -1},    {Json(3.9), 3},      {Json(-3.9), -3},
                                               {Json(true), 1}, {Json::object(), -1}};
    for (const auto& [value, expected] : ints)
        EXPECT_EQ(LiveSessionControllerProbe::coerce(value, -1), expected) << value.dump();
}

TEST_F(ControllerBasics, RevisionAllocation) {
    auto controller = build();
    LiveSessionControllerProbe probe(*controller);
    // The result is the larger of the confirmed revision plus one and the candidate. With 5 and 3
    // that is 6, so a candidate that fell behind cannot bring back a used number; with 5 and 9 it
    // is 9. The candidate then moves to one past the result.
    probe.set_revisions(5, 3);
    EXPECT_EQ(probe.allocate(), 6);
    EXPECT_EQ(probe.next_revision(), 7);
    probe.set_revisions(5, 9);
    EXPECT_EQ(probe.allocate(), 9);
    EXPECT_EQ(probe.next_revision(), 10);
    EXPECT_EQ(controller->revision(), 5) << "allocation never moves the confirmed revision";
}

TEST_F(ControllerBasics, StartRefusalsLeaveIdleOrGiveUpAtOnce) {
    auto controller = build();
    QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
    QSignalSpy states(controller.get(), &LiveSessionController::stateChanged);
    // No script loaded: refused before any state change.
    controller->start();
    // The refusal comes while start is still running, so the spies can be read without turning the
    // event loop.
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(0).toString(), QStringLiteral("未加载剧本（缺少 script_id），无法联机起播。"));
    EXPECT_EQ(states.count(), 0);
    // The gate's refusal text is shown unchanged.
    controller->set_script_info_provider([] { return script(); });
    // The gate is asked after the script check, which is why a script is supplied first. Its text
    // ends the start before any state change.
    controller->set_start_gate([] { return std::optional<QString>(QStringLiteral("请先更新")); });
    controller->start();
    EXPECT_EQ(status.last().at(0).toString(), QStringLiteral("请先更新"));
    EXPECT_EQ(status.last().at(1).toString(), QStringLiteral("error"));
    EXPECT_EQ(states.count(), 0);
    // Signed out: connecting, then idle at once with one error and no retry.
    controller->set_start_gate({});
    // With the gate removed the start gets as far as connecting. The session here was never signed
    // in and refuses at once, so both state changes are recorded before start returns.
    controller->start();
    ASSERT_EQ(states.count(), 2);
    EXPECT_EQ(states.at(0).at(0).value<LiveSessionState>(), LiveSessionState::CONNECTING);
    EXPECT_EQ(states.at(1).at(0).value<LiveSessionState>(), LiveSessionState::IDLE);
    EXPECT_EQ(status.last().at(0).toString(), QStringLiteral("尚未登录，无法联机起播。"));
    EXPECT_FALSE(LiveSessionControllerProbe(*controller).start_timer()->isActive());
}

TEST_F(ControllerBasics, GateAndColourProvidersNeverPropagateFailures) {
    auto controller = build();
    LiveSessionControllerProbe probe(*controller);
    LogCapture logs;
    // A gate that throws counts as no gate: starting a show must not depend on a broken check. The
    // failure is left in the log instead.
    controller->set_start_gate([]() -> std::optional<QString> { throw std::runtime_error("gate broke"); });
    EXPECT_FALSE(controller->start_refusal());
    EXPECT_EQ(logs.count_containing(QStringLiteral("start gate failed; not gating")), 1);
    // A refusal with an empty text would leave the operator without a reason, and it is treated as
    // no refusal.
    controller->set_start_gate([] { return std::optional<QString>(QString()); });
    EXPECT_FALSE(controller->start_refusal());
    auto cue = std::make_shared<models::Cue>(1, std::nullopt, QStringLiteral("x"));
    // Covers what a colour provider can give back: a padded value is trimmed, while a blank one,
    // no value and an exception all mean that the cue has no colour. A broken provider therefore
    // cannot stop a cue from being resolved.
    const std::pair<std::function<std::optional<QString>(const models::CuePtr&)>, std::optional<QString>> rows[] = {
        {[](const models::CuePtr&) { return std::optional<QString>(QStringLiteral("  #ff0000 ")); },
         QStringLiteral("#ff0000")},
        {[](const models::CuePtr&) { return std::optional<QString>(QStringLiteral("   ")); }, std::nullopt},
        {[](const models::CuePtr&) { return std::optional<QString>(); }, std::nullopt},
        {[](const models::CuePtr&) -> std::optional<QString> { throw std::runtime_error("no colour"); }, std::nullopt},
    };
    for (const auto& [provider, expected] : rows) {
        controller->set_cue_color_provider(provider);
        EXPECT_EQ(probe.cue_color(cue), expected);
    }
}

TEST_F(ControllerBasics, PlayerBinding) {
    auto controller = build();
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    core::SubtitlePlayer player(cue_list(3));
    controller->attach_player(&player);
    // Attaching the player that is already bound adds no second connection and no second log line.
    // A double connection would handle each page turn twice.
    controller->attach_player(&player);
    EXPECT_EQ(log_lines(logs), QStringList{QStringLiteral("player cueChanged bound: 翻页将自动推送 display-state")});
    QObject not_a_player;
    // The parameter accepts any QObject, so the wrong kind is found out at run time. The failed
    // bind also drops the player attached before.
    controller->attach_player(&not_a_player);
    ASSERT_EQ(logs.count(), 2);
    EXPECT_TRUE(logs.last().at(0).toString().startsWith(QStringLiteral("player bind failed: ")));
    // Nothing is attached any more: attaching the player again binds it anew.
    controller->attach_player(&player);
    EXPECT_EQ(logs.count(), 3);
    // Detaching twice and attaching null are quiet no-ops, so callers need not track whether a
    // player is bound.
    controller->detach_player();
    controller->detach_player();
    controller->attach_player(nullptr);
    EXPECT_EQ(logs.count(), 3);
}

TEST_F(ControllerBasics, ScriptSnapshot) {
    auto controller = build();
    LiveSessionControllerProbe probe(*controller);
    // Without a provider, or with one that has no script, the snapshot is an empty object. Start
    // treats that as no script loaded.
    EXPECT_EQ(probe.snapshot(), Json::object());
    controller->set_script_info_provider([] { return std::optional<LiveScriptInfo>(); });
    EXPECT_EQ(probe.snapshot(), Json::object());
    controller->set_script_info_provider(
        [] { return LiveScriptInfo(QStringLiteral("s-9"), QString(), {}, std::nullopt, std::nullopt); });
    // An empty title is replaced by the placeholder text. Comparing the dumps also checks that a
    // missing fingerprint is present as an explicit null and that missing languages give an empty
    // array.
    EXPECT_EQ(probe.snapshot().dump(), Json({{"title", "未命名剧本"},
                                             {"script_id", "s-9"},
                                             {"script_fingerprint", nullptr},
                                             {"available_languages", Json::array()}})
                                           .dump());
    LogCapture logs;
    controller->set_script_info_provider([]() -> std::optional<LiveScriptInfo> { throw std::runtime_error("x"); });
    EXPECT_EQ(probe.snapshot(), Json::object());
    EXPECT_EQ(logs.count_containing(QStringLiteral("script_info_provider 异常")), 1);
}

TEST_F(ControllerBasics, FailStartOutsideConnectingDoesNothing) {
    auto controller = build();
    LiveSessionControllerProbe probe(*controller);
    QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    // Covers the three states other than connecting. A failure that arrives late, after the start
    // was ended or accepted, must neither show an error nor arm a retry, even though a retry is
    // asked for here.
    for (LiveSessionState s : {LiveSessionState::IDLE, LiveSessionState::LIVE, LiveSessionState::ENDING}) {
        probe.set_state(s);
        // Entering the state writes a log line of its own, which would hide whether the failed
        // start wrote one.
        logs.clear();
        probe.fail_start(QStringLiteral("boom"), true);
        EXPECT_EQ(status.count(), 0);
        EXPECT_EQ(logs.count(), 0);
        EXPECT_FALSE(probe.start_timer()->isActive());
    }
}

TEST(LiveRejectionText, NoticesMessageFallbackAndContactSentence) {
    ChineseTexts chinese;
    core::Rejection with_notices;
    // The notice is added with empty texts and filled in place afterwards. The message is set too,
    // to show that notices win when both are present.
    with_notices.notices.push_back({"warning", {}});
    with_notices.notices.back().text.set(QStringLiteral("zh"), QStringLiteral("余额不足"));
    with_notices.message = QStringLiteral("ignored");
    EXPECT_EQ(core::live::rejection_text(with_notices), QStringLiteral("余额不足"));
    core::Rejection message_only;
    message_only.message = QStringLiteral("Account blocked");
    message_only.action = QStringLiteral("sign_in");
    EXPECT_EQ(core::live::rejection_text(message_only), QStringLiteral("Account blocked"));
    core::Rejection empty;
    // With neither notices nor a message a general sentence is used, so the operator is never
    // shown an empty refusal.
    EXPECT_EQ(core::live::rejection_text(empty), QStringLiteral("联机字幕暂不能开启。"));
    // The contact sentence is added for this action. The sign_in action above added nothing to its
    // message.
    empty.action = QStringLiteral("contact_support");
    EXPECT_EQ(core::live::rejection_text(empty),
              QStringLiteral("联机字幕暂不能开启。 如需帮助，请访问 www.pelsa.app 联系我们。"));
    // The same rejection gives English text after the switch, so the language is looked up at each
    // call and not stored in the rejection. The ChineseTexts object puts the earlier language back
    // at the end.
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    EXPECT_TRUE(
        core::live::rejection_text(empty).endsWith(QStringLiteral(" For help, visit www.pelsa.app to contact us.")));
}

// ---- over the scripted worker ----

Json started_session(const char* handle = "h-1", const char* live_id = "ls-1", int next_revision = 7) {
    // The revision the server expects next is 7 by default. An accepted start therefore counts 6
    // as confirmed, and the first push carries 7; the revision numbers in the tests below build on
    // this.
    return Json{{"session_handle", handle},       {"live_session_id", live_id},
                {"entry_code", "E-77"},           {"status", "live"},
                {"session_type", "production"},   {"ticket_claim_mode", "none"},
                {"next_revision", next_revision}, {"available_languages", Json::array({"zh-CN", "en"})}};
}

// Runs the controller against a scripted worker that answers each command with what the test last
// set. SetUp scripts a working path for channel, start, push, end and cancel, signs in and builds
// the controller, so a test overrides just the answers it is about. Answers arrive through the
// event loop, which is why tests spin until a condition holds.
class ControllerOnline : public tarvo::testing::SessionFixture {
protected:
    ChineseTexts chinese;
    void SetUp() override {
        SessionFixture::SetUp();
        // The entry code is padded on purpose: all later checks expect E-77 without the blanks.
        worker.set_result("ensure_live_channel", Json{{"live_channel", {{"entry_code", " E-77 "}}},
                                                      {"entry_token", {{"entry_url", "https://aud.example/e"}}}});
        worker.set_result("live_start", started_session());
        worker.set_result("live_push", Json{{"ok", true}});
        worker.set_result("live_end", Json{{"ok", true}, {"completed", true}});
        worker.set_result("live_start_cancel", Json{{"disposition", "cancelled"}, {"cleanup_pending", false}});
        make();
        sign_in();
        // Built after the sign-in, so the controller starts with an account. Tests that need other
        // timer settings drop this one and build their own after setting the environment.
        controller = std::make_unique<LiveSessionController>(core::live::ControllerOptions{.session = session.get()});
        controller->set_script_info_provider([] { return script(); });
    }
    void TearDown() override {
        // The controller points into the session that the base fixture takes down, so it has to go
        // first.
        controller.reset();
        SessionFixture::TearDown();
    }
    bool reaches(LiveSessionState state, int timeout_ms = 8000) {
        // Turns the event loop until the state is seen or the time runs out, and returns whether
        // it was reached. A state that is entered and left between two checks can be missed.
        return tarvo::testing::spin_until([&] { return controller->state() == state; }, timeout_ms);
    }
    // The worker records the started session on its journaled intent before
    // it answers; the scripted worker leaves that to the test.
    void record_started_intent(const char* live_session_id = "ls-1") {
        ASSERT_TRUE(ran("live_start"));
        // The intent id is made during the start, so it is read back from the latest recorded
        // request. A fatal assertion in this helper ends the helper alone; the test that called it
        // goes on.
        const QString intent_id = utils::json_text(worker.calls_of("live_start").back()["intent_id"]);
        core::online_service::LiveStartIntents(config()).update(
            intent_id, {.state = QStringLiteral("active"), .live_session_id = QString::fromLatin1(live_session_id)});
    }
    void go_live() {
        // The delay leaves 300 ms between the request reaching the worker and its answer. In that
        // gap record_started_intent writes the session to the journal, so the record is there when
        // the acceptance is handled.
        worker.set_result("live_start", started_session(), /*delay_ms=*/300);
        controller->start();
        record_started_intent();
        ASSERT_TRUE(reaches(LiveSessionState::LIVE)) << "the scripted start is accepted";
        // Later starts in the same test, such as a recovery, are answered without the delay.
        worker.set_result("live_start", started_session());
    }
    std::vector<Json> pushes() const { return worker.calls_of("live_push"); }

    std::unique_ptr<LiveSessionController> controller;
};

TEST_F(ControllerOnline, EnsureChannelStoresTheTrimmedEntryBeforeCallingBack) {
    QStringList order;
    QObject::connect(controller.get(), &LiveSessionController::entryReady,
                     [&](const QString& code, const QString& url) { order << "ready:" + code + "|" + url; });
    QObject::connect(controller.get(), &LiveSessionController::log, [&](const QString& line) {
        if (line.startsWith("ensure ok")) order << line;
    });
    // The callback has to find the entry stored and announced already. One shared list records the
    // signal, the log line and the callback, so their order can be compared as a whole.
    bool called = false;
    controller->ensure_channel({.on_ready = [&](const QString& code, const QString& url) {
        order << "on_ready:" + code + "|" + url;
        called = true;
    }});
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return called; }));
    EXPECT_EQ(order, (QStringList{"ready:E-77|https://aud.example/e",
                                  "ensure ok: entry_code=E-77 entry_url=https://aud.example/e",
                                  "on_ready:E-77|https://aud.example/e"}));
    EXPECT_EQ(controller->entry_code(), "E-77");
    const std::vector<Json> calls = worker.calls_of("ensure_live_channel");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["title"], "Hamlet");
    EXPECT_EQ(calls[0]["script_id"], "script-1");
    EXPECT_EQ(calls[0]["channel_name"], "默认观众入口");
    // The request names the script and the default channel name, and it asks for no code image to
    // be made.
    EXPECT_EQ(calls[0]["generate_qr_asset"], false);
}

TEST_F(ControllerOnline, SignedOutEnsureFailsAtOnceWithoutRequest) {
    // Drops the sign-in locally; the controller and its script provider stay as they were.
    session->_clear_local_session(true);
    bool failed = false;
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    controller->ensure_channel({.on_ready = [](const QString&, const QString&) { FAIL() << "no entry"; },
                                .on_error = [&](std::exception_ptr) { failed = true; }});
    EXPECT_TRUE(failed) << "refused before ensure_channel returns";
    EXPECT_EQ(logs.count(), 0);
    // Waits a little before looking, since a request sent by mistake would take a moment to reach
    // the worker.
    tarvo::testing::spin_for(100);
    EXPECT_TRUE(worker.calls_of("ensure_live_channel").empty());
}

TEST_F(ControllerOnline, StartGoesLiveAndPublishesTheCurrentCue) {
    core::SubtitlePlayer player(cue_list(3));
    // Moved while nothing is live, so this sends nothing. Acceptance then publishes the cue the
    // player stands on, without waiting for the next page turn.
    player.go(1);
    controller->attach_player(&player);
    QSignalSpy started(controller.get(), &LiveSessionController::sessionStarted);
    // Read at acceptance: the first push may already be under way when the
    // state is seen as live.
    long long revision_at_start = -1;
    QObject::connect(controller.get(), &LiveSessionController::sessionStarted, controller.get(),
                     [&] { revision_at_start = controller->revision(); });
    go_live();
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(controller->control_disposition, "CURRENT");
    // The server announced 7 as the next revision, so 6 counts as confirmed at this point. The
    // first push below carries 7.
    EXPECT_EQ(revision_at_start, 6);
    const std::vector<Json> starts = worker.calls_of("live_start");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return !pushes().empty(); }));
    const Json push = pushes().front();
    EXPECT_EQ(push["session_handle"], "h-1");
    EXPECT_EQ(push["revision"], 7);
    EXPECT_EQ(push["cue_id"], "101");
    EXPECT_EQ(push["cue_index"], 2);
    EXPECT_EQ(push["display_texts"].dump(), Json({{"zh-CN", "台词1"}, {"en", "line 1"}}).dump());
    // The confirmed revision moves when the worker has answered the push, not when it is sent.
    // That is why this is waited for separately from the push itself.
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return controller->revision() == 7; }));
    // A second start while live changes nothing and sends nothing.
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    controller->start();
    EXPECT_EQ(log_lines(logs), QStringList{"start ignored: live=live"});
}

TEST_F(ControllerOnline, BurstOfCuesSendsOnlyTheNewestAfterTheInFlightPush) {
    core::SubtitlePlayer player(cue_list(5));
    controller->attach_player(&player);
    go_live();
    // A slow answer keeps the first push in flight while the next three cues arrive.
    worker.set_result("live_push", Json{{"ok", true}}, /*delay_ms=*/400);
    player.go(0);
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return pushes().size() == 1; }));
    player.go(1);
    player.go(2);
    player.go(3);
    // The four page turns take the revisions 7, 8, 9 and 10. While 7 is in flight there is room
    // for one waiting state, and each new cue replaces it, so 8 and 9 are dropped and 10 goes out
    // next. The gap is fine because revisions have to rise, not to be consecutive.
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return controller->revision() == 10; }));
    tarvo::testing::spin_for(200);
    const std::vector<Json> sent = pushes();
    ASSERT_EQ(sent.size(), 2u) << "the two overtaken states are never sent";
    EXPECT_EQ(sent[0]["revision"], 7);
    EXPECT_EQ(sent[1]["revision"], 10);
    EXPECT_EQ(sent[1]["cue_id"], "103");
}

TEST_F(ControllerOnline, FailedPushIsResentWithTheSameRevision) {
    // The retry interval is read when the controller is built, so the one from SetUp is replaced
    // after the setting is in place.
    ScopedEnv retry("TARVO_LIVE_RETRY_MS", QByteArray("100"));
    controller.reset();
    controller = std::make_unique<LiveSessionController>(core::live::ControllerOptions{.session = session.get()});
    controller->set_script_info_provider([] { return script(); });
    core::SubtitlePlayer player(cue_list(3));
    controller->attach_player(&player);
    go_live();
    worker.set_error("live_push", Json{{"type", "OnlineServiceTimeout"}, {"message", "slow"}});
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    player.go(0);
    ASSERT_TRUE(tarvo::testing::spin_until(
        [&] { return log_lines(logs).filter("push failed, latest state kept pending: ").size() == 1; }));
    EXPECT_EQ(controller->control_disposition, "UNKNOWN");
    // Has to be in place before the 100 ms retry fires. Another failed push would make three
    // requests and break the count below.
    worker.set_result("live_push", Json{{"ok", true}});
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return controller->revision() == 7; }));
    const std::vector<Json> sent = pushes();
    ASSERT_EQ(sent.size(), 2u);
    // A timeout does not tell whether the server took the state. Sending it again under the same
    // number keeps it the same update instead of a newer one.
    EXPECT_EQ(sent[0]["revision"], sent[1]["revision"]);
    EXPECT_EQ(controller->control_disposition, "CURRENT");
}

TEST_F(ControllerOnline, LiveOnlyEndLeavesTicketsAndConfirmsRemoteEnd) {
    go_live();
    QSignalSpy ended(controller.get(), &LiveSessionController::sessionEnded);
    QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
    controller->end_live_subtitle();
    // An accepted session has something to end on the server, so the state stays at ending until
    // the worker answers.
    EXPECT_EQ(controller->state(), LiveSessionState::ENDING);
    ASSERT_TRUE(reaches(LiveSessionState::IDLE));
    EXPECT_EQ(ended.count(), 1);
    const std::vector<Json> ends = worker.calls_of("live_end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["session_handle"], "h-1");
    EXPECT_EQ(ends[0]["reason"], "operator_ended");
    // Local subtitles count as stopped first and the server's confirmation is reported apart from
    // that, so the operator never waits for the network to see the stop.
    EXPECT_EQ(status.first().at(0).toString(), "Local live stopped; remote cleanup pending");
    EXPECT_EQ(status.last().at(0).toString(), "Remote live end confirmed");
    EXPECT_FALSE(controller->session_info());
    EXPECT_EQ(controller->toc_state(), TocSessionState::IDLE);
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    // With nothing left to end, a repeated call is logged and has no other effect.
    controller->end_live_subtitle();
    EXPECT_EQ(log_lines(logs), QStringList{"live end ignored: no live subtitle activity"});
}

TEST_F(ControllerOnline, ShutdownHandsTheEndOverWithoutSignals) {
    go_live();
    QSignalSpy states(controller.get(), &LiveSessionController::stateChanged);
    QSignalSpy activity(controller.get(), &LiveSessionController::activityChanged);
    QSignalSpy ended(controller.get(), &LiveSessionController::sessionEnded);
    // Both machines are idle when the call returns. The state is cleared without signals, because
    // listeners may be going down as well when the application closes.
    controller->shutdown_blocking();
    EXPECT_EQ(controller->state(), LiveSessionState::IDLE);
    EXPECT_EQ(controller->toc_state(), TocSessionState::IDLE);
    EXPECT_FALSE(controller->session_info());
    // The end request still reaches the worker, although the controller has already forgotten its
    // session.
    ASSERT_TRUE(ran("live_end"));
    EXPECT_EQ(worker.calls_of("live_end")[0]["reason"], "app_closing");
    EXPECT_EQ(states.count() + activity.count() + ended.count(), 0);
}

TEST_F(ControllerOnline, TicketOpenRetriesThenPauses) {
    // Two attempts 30 ms apart let the whole retry run finish quickly. Both values are read at
    // construction, hence the rebuild.
    ScopedEnv attempts("TARVO_TOC_OPEN_RETRY_ATTEMPTS", QByteArray("2"));
    ScopedEnv every("TARVO_TOC_OPEN_RETRY_MS", QByteArray("30"));
    controller.reset();
    controller = std::make_unique<LiveSessionController>(core::live::ControllerOptions{.session = session.get()});
    controller->set_script_info_provider([] { return script(); });
    worker.set_error("open_toc_session", Json{{"type", "BackendError"}, {"status", 503}, {"message", "down"}});
    QStringList seen;
    QObject::connect(controller.get(), &LiveSessionController::tocStatusChanged,
                     [&](const QString& text, const QString& level) { seen << level + ":" + text; });
    controller->start_performance({.remote_subtitle = false, .ticket_claim = true});
    // Five messages are expected: one for the open itself, then a pending and a warning line for
    // each of the two attempts. The last warning says that retrying has paused.
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return seen.size() >= 5; }));
    // Five more intervals pass, so a third attempt would show up in the list or in the request
    // count.
    tarvo::testing::spin_for(150);
    EXPECT_EQ(seen,
              (QStringList{"pending:正在打开纯票根发放...", "pending:票根发放正在后台打开...(1/2)",
                           "warning:票根发放暂未打开，后台将自动重试...(1/2)", "pending:票根发放正在后台打开...(2/2)",
                           "warning:票根发放暂未打开，后台重试已暂停。"}));
    EXPECT_EQ(controller->toc_state(), TocSessionState::IDLE);
    EXPECT_EQ(worker.calls_of("open_toc_session").size(), 2u);
}

TEST_F(ControllerOnline, AccountChangeWhileConnectingAbandonsTheStart) {
    worker.set_result("live_start", started_session(), /*delay_ms=*/500);
    controller->start();
    ASSERT_TRUE(ran("live_start"));
    EXPECT_EQ(controller->state(), LiveSessionState::CONNECTING);
    QSignalSpy ready(controller.get(), &LiveSessionController::entryReady);
    // The sign-out is handled inside this call: the state and the entry are checked right after
    // it, without turning the event loop.
    session->_clear_local_session(true);
    EXPECT_EQ(controller->state(), LiveSessionState::IDLE);
    EXPECT_EQ(controller->entry_code(), QString());
    // Listeners get one announcement with an empty code, so a shown entry of the former account is
    // taken down.
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.at(0).at(0).toString(), QString());
    // The late acceptance belongs to the abandoned attempt: its session is ended.
    ASSERT_TRUE(ran("live_end"));
    // The start was accepted by the server 500 ms later, after the controller had given it up.
    // Ending that session keeps it from running on with nobody in control.
    EXPECT_EQ(worker.calls_of("live_end")[0]["reason"], "obsolete_start");
    EXPECT_EQ(controller->state(), LiveSessionState::IDLE);
}

TEST_F(ControllerOnline, WorkerCrashWhileLiveRecoversTheOriginalStart) {
    // The restarted worker still reports the signed-in account.
    worker.set_ready(Json{{"authenticated", true}, {"profile", {{"user_id", "u-1"}, {"nickname", "Ann"}}}});
    go_live();
    QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
    // Kills the worker while a session is held. The controller goes back to connecting rather than
    // idle, since the show on the server may still be running.
    host->force_terminate_for_test();
    ASSERT_TRUE(reaches(LiveSessionState::CONNECTING));
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return status.count() >= 1; }));
    EXPECT_EQ(status.first().at(0).toString(), "联机服务正在后台恢复；现场字幕不受影响。");
    EXPECT_EQ(status.first().at(1).toString(), "warning");
    // The longer limit leaves time for the worker process to restart before the recovery start is
    // answered.
    ASSERT_TRUE(reaches(LiveSessionState::LIVE, 15000)) << "the restarted worker accepts the recovery start";
    const std::vector<Json> starts = worker.calls_of("live_start");
    // Recovery may need more than one attempt, so just a minimum is checked. Comparing the first
    // and last intent id shows that no new show was started.
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts.front()["intent_id"], starts.back()["intent_id"]) << "only the original intent is recovered";
}

// ---- single steps over a held session ----

TEST_F(ControllerOnline, StaleRevisionBumpsAboveTheServerAndResends) {
    LiveSessionControllerProbe probe(*controller);
    // The stale-revision step is called directly, so a held session is enough. Its handle matches
    // the one in the failed state below.
    probe.hold_session(QStringLiteral("h-9"));
    const struct Row {
        const char* name;
        Json body;
        long long expect_revision, expect_sent;
    } rows[] = {
        {"top level", Json{{"current_revision", 57}}, 57, 58},
        {"details", Json{{"details", {{"current_revision", 57}}}}, 57, 58},
        {"error", Json{{"error", {{"current_revision", 57}}}}, 57, 58},
        {"error details", Json{{"error", {{"details", {{"current_revision", 57}}}}}}, 57, 58},
        {"first present wins", Json{{"current_revision", 50}, {"details", {{"current_revision", 57}}}}, 50, 51},
        {"lower than local", Json{{"current_revision", 30}}, 40, 45},
        {"not a number", Json{{"current_revision", "x"}, {"details", {{"current_revision", 57}}}}, 40, 45},
    };
    // The local pair is reset to 40 and 45 for each row. The confirmed revision becomes the larger
    // of 40 and the server's value, and the resend takes the larger of that plus one and the
    // candidate. A server at 57 gives 57 and 58; a server at 30 changes nothing, so 40 stays and
    // 45 is sent.
    for (const Row& row : rows) {
        probe.set_revisions(40, 45);
        probe.pending().reset();
        // The failed state carried 44. The same cue has to come back as pending under the new
        // number, so the audience still gets the line that was refused.
        const Json failed{{"revision", 44}, {"cue_id", "1"}, {"session_handle", "h-9"}};
        Json body = row.body;
        // The error is recognised by this code; the rows differ in where the revision is placed.
        // The search stops at the first place that has the field, even when the value is unusable,
        // so \"x\" at the top hides the 57 in the details.
        body["code"] = "STALE_REVISION";
        const auto error = std::make_exception_ptr(
            comm::LiveBackendConflictError(409, QStringLiteral("stale"), std::optional<Json>(body)));
        ASSERT_TRUE(probe.handle_stale(error, failed)) << row.name;
        EXPECT_EQ(controller->revision(), row.expect_revision) << row.name;
        ASSERT_TRUE(probe.pending()) << row.name;
        EXPECT_EQ((*probe.pending())["revision"], row.expect_sent) << row.name;
        EXPECT_EQ((*probe.pending())["cue_id"], "1") << row.name;
    }
    const auto other = std::make_exception_ptr(core::online_service::OnlineServiceTimeout("slow"));
    // A timeout says nothing about revisions and is left to the other failure steps.
    EXPECT_FALSE(probe.handle_stale(other, Json::object()));
}

TEST_F(ControllerOnline, RemoteEndAnswersAndConfirmations) {
    LiveSessionControllerProbe probe(*controller);
    // The answer itself names no intent, so the confirmed end is credited to the intent the
    // controller holds.
    probe.start_intent() = Json{{"intent_id", "i-1"}};
    const struct Row {
        const char* name;
        std::optional<Json> answer;
        bool complete;
    } rows[] = {
        {"ok only", Json{{"ok", true}}, true},
        {"completed wins over ok", Json{{"completed", false}, {"ok", true}}, false},
        {"truthy is not true", Json{{"ok", 1}}, false},
        {"no answer", std::nullopt, false},
    };
    for (const Row& row : rows) {
        // A confirmed end takes its intent out of the set, so the set is filled again for each
        // row.
        probe.pending_end_intents() = {QStringLiteral("i-1")};
        QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
        probe.report_remote_end(row.answer);
        EXPECT_EQ(controller->remote_cleanup_pending, !row.complete) << row.name;
        EXPECT_EQ(status.last().at(1).toString(), row.complete ? "success" : "pending") << row.name;
    }
    // An older intent still unconfirmed keeps the flag set after a confirmed end.
    probe.pending_end_intents() = {QStringLiteral("i-0"), QStringLiteral("i-1")};
    // Confirms i-1, the intent being held, and leaves i-0 open. The flag covers all unconfirmed
    // ends, not just the latest one.
    probe.report_remote_end(Json{{"completed", true}});
    EXPECT_TRUE(controller->remote_cleanup_pending);
    QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
    // A confirmation for an intent that is not waiting is dropped without a message.
    probe.remote_end_status(QStringLiteral("unknown"), true);
    EXPECT_EQ(status.count(), 0);
    probe.remote_end_status(QStringLiteral("i-0"), false);
    EXPECT_EQ(status.last().at(0).toString(), "Remote cleanup pending");
    // From here a new show is live. The late confirmation of the older end empties the set and
    // clears the flag, but a message about it would overwrite the status of the running show.
    probe.hold_session(QStringLiteral("h-1"));
    probe.remote_end_status(QStringLiteral("i-0"), true);
    EXPECT_EQ(status.count(), 1) << "silent while a session is live";
    EXPECT_FALSE(controller->remote_cleanup_pending);
}

TEST_F(ControllerOnline, ControlDispositionsEndTheStartOrFallThrough) {
    using core::online_service::LiveControlDispositionError;
    LiveSessionControllerProbe probe(*controller);
    const Json intent{{"intent_id", "i-1"}};
    struct Row {
        const char* name;
        std::exception_ptr error;
        bool handled;
        LiveSessionState state;
        QString disposition, status;
        int rejected;
    };
    // Carries an explicit retryable false together with a message and an action. It is the one row
    // whose error is passed on as a structured rejection, so startRejected is expected once there
    // and nowhere else.
    const Json expired_error{{"message", "请重新登录后再试"}, {"action", "sign_in"}, {"retryable", false}};
    // Handled means that no later failure step should look at the error, not that the start has
    // ended. A disposition of another intent is handled by ignoring it and leaves the start
    // running, while CURRENT is no final word and is passed on. The last two rows are ordinary
    // backend errors that are recognised by their codes.
    const Row rows[] = {
        {"superseded without server text", std::make_exception_ptr(LiveControlDispositionError("SUPERSEDED", "i-1")),
         true, LiveSessionState::IDLE, "SUPERSEDED", "控制权已被其他设备接管；如需恢复控制，请明确接管。", 0},
        {"expired with the server's message and action",
         std::make_exception_ptr(LiveControlDispositionError("EXPIRED", "i-1", Json(), Json(), expired_error)), true,
         LiveSessionState::IDLE, "EXPIRED", "请重新登录后再试", 1},
        {"a disposition of another intent is dropped",
         std::make_exception_ptr(LiveControlDispositionError("SUPERSEDED", "i-2")), true, LiveSessionState::CONNECTING,
         "PENDING", "", 0},
        {"a disposition outside the terminal set is not claimed",
         std::make_exception_ptr(LiveControlDispositionError("CURRENT", "i-1")), false, LiveSessionState::CONNECTING,
         "PENDING", "", 0},
        {"blocked account on any error",
         std::make_exception_ptr(comm::userbackend::BackendError(402, QStringLiteral("ORG_SUSPENDED"), "blocked")),
         true, LiveSessionState::IDLE, "PENDING", "余额不足或账户受限，暂不能开启联机字幕", 0},
        {"owner required is a control policy stop",
         std::make_exception_ptr(
             comm::userbackend::AuthRequiredError(401, QStringLiteral("LIVE_START_OWNER_REQUIRED"), "owner")),
         true, LiveSessionState::IDLE, "PENDING", "原控制会话不可恢复，请核对账号或更新服务后重新操作。", 0},
    };
    for (const Row& row : rows) {
        // Set before each row, so a row that must leave the disposition alone can be told from one
        // that changes it.
        controller->control_disposition = QStringLiteral("PENDING");
        probe.connecting(intent);
        QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
        QSignalSpy rejected(controller.get(), &LiveSessionController::startRejected);
        EXPECT_EQ(probe.accept_disposition(row.error), row.handled) << row.name;
        EXPECT_EQ(controller->state(), row.state) << row.name;
        EXPECT_EQ(controller->control_disposition, row.disposition) << row.name;
        // No message is expected for the dropped and the unclaimed row, and an empty spy is read
        // as an empty text so that all rows share one check.
        EXPECT_EQ(status.isEmpty() ? QString() : status.last().at(0).toString(), row.status) << row.name;
        EXPECT_EQ(rejected.count(), row.rejected) << row.name;
        // An ended start must also switch off automatic reconnecting; otherwise the next recovery
        // trigger would start it again.
        if (row.state == LiveSessionState::IDLE) {
            EXPECT_FALSE(probe.auto_reconnect()) << row.name;
        }
        probe.set_state(LiveSessionState::IDLE);
    }
}

TEST_F(ControllerOnline, QuotaEndFromADispositionEndsTheShowLocally) {
    using core::online_service::LiveControlDispositionError;
    LiveSessionControllerProbe probe(*controller);
    struct Row {
        const char* name;
        Json end_reason;
        bool billing;
    } rows[] = {{"beta quota", "beta_quota_exhausted", false}, {"billing limit", "billing_overdraft_limit", true}};
    // Both reasons end the show locally but use separate signals: the beta quota raises
    // betaQuotaExhausted, the billing limit raises billingStopped and a structured rejection as
    // well.
    for (const Row& row : rows) {
        probe.connecting(Json{{"intent_id", "i-1"}});
        QSignalSpy quota(controller.get(), &LiveSessionController::betaQuotaExhausted);
        QSignalSpy billing(controller.get(), &LiveSessionController::billingStopped);
        QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
        // The server's message is present in both rows. The status line still shows the
        // controller's own sentence, which also says that the local subtitles go on.
        const Json error{{"message", "余额不足"}, {"action", "contact_support"}};
        QSignalSpy rejected(controller.get(), &LiveSessionController::startRejected);
        EXPECT_TRUE(probe.accept_disposition(
            std::make_exception_ptr(LiveControlDispositionError("ENDED", "i-1", Json(), row.end_reason, error))));
        EXPECT_EQ(controller->state(), LiveSessionState::IDLE) << row.name;
        EXPECT_EQ(controller->control_disposition, "ENDED") << row.name;
        EXPECT_EQ(quota.count(), row.billing ? 0 : 1) << row.name;
        EXPECT_EQ(billing.count(), row.billing ? 1 : 0) << row.name;
        EXPECT_EQ(rejected.count(), row.billing ? 1 : 0) << row.name;
        EXPECT_EQ(status.last().at(0).toString(),
                  row.billing ? QStringLiteral("欠费已达上限，联机字幕已结束；本地字幕不受影响")
                              : QStringLiteral("公测时长已用完，联机字幕已结束；本地字幕不受影响"))
            << row.name;
    }
}

TEST_F(ControllerOnline, ExplicitRefusalStopsRetriesAndForgetsANeverSentIntent) {
    LiveSessionControllerProbe probe(*controller);
    probe.connecting(Json{{"intent_id", "i-1"}});
    QSignalSpy rejected(controller.get(), &LiveSessionController::startRejected);
    QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    // The refusal needs both parts: retryable false stops the retries, and never_sent says that no
    // start under this intent reached the server. Only then can the intent be forgotten without
    // losing track of a session.
    const Json payload{{"error", {{"message", "此版本过旧"}, {"retryable", false}}}, {"intent_refusal", "never_sent"}};
    EXPECT_TRUE(probe.accept_rejection(std::make_exception_ptr(
        comm::userbackend::BackendError(403, std::nullopt, "refused", std::optional<Json>(payload)))));
    EXPECT_EQ(controller->state(), LiveSessionState::IDLE);
    EXPECT_FALSE(probe.start_intent());
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(status.last().at(0).toString(), "此版本过旧");
    // The payload has neither a code nor an action, and a dash stands in for each missing part.
    EXPECT_TRUE(log_lines(logs).contains("live start rejected by server: code=- action=-"));
    // Without an explicit false the rejection is not claimed.
    probe.connecting(Json{{"intent_id", "i-2"}});
    const Json open_payload{{"error", {{"message", "稍后"}, {"retryable", true}}}};
    // The result is false and the start stays in connecting, so the usual background retry can
    // take the error over.
    EXPECT_FALSE(probe.accept_rejection(std::make_exception_ptr(
        comm::userbackend::BackendError(503, std::nullopt, "busy", std::optional<Json>(open_payload)))));
    EXPECT_EQ(controller->state(), LiveSessionState::CONNECTING);
}

TEST_F(ControllerOnline, PushFailuresOfAnEndedOrLostSession) {
    LiveSessionControllerProbe probe(*controller);
    probe.hold_session(QStringLiteral("h-5"));
    const Json pending{{"revision", 3}, {"session_handle", "h-5"}};
    QSignalSpy quota(controller.get(), &LiveSessionController::betaQuotaExhausted);
    // The reason for the end sits two levels down, in the detail of the error.
    const Json gone_body{{"error", {{"detail", {{"end_reason", "beta_quota_exhausted"}}}}}};
    // A gone session with a known end reason ends the show here: idle, one quota signal, and an
    // end request that repeats the server's reason.
    EXPECT_TRUE(probe.handle_expired(std::make_exception_ptr(comm::LiveBackendGoneError(
                                         410, QStringLiteral("gone"), std::optional<Json>(gone_body))),
                                     pending));
    EXPECT_EQ(controller->state(), LiveSessionState::IDLE);
    EXPECT_EQ(quota.count(), 1);
    ASSERT_TRUE(ran("live_end"));
    EXPECT_EQ(worker.calls_of("live_end")[0]["session_handle"], "h-5");
    EXPECT_EQ(worker.calls_of("live_end")[0]["reason"], "beta_quota_exhausted");
    // A 401 never takes the session over: only the original start is recovered.
    probe.hold_session(QStringLiteral("h-6"));
    // This waiting state is newer than the failed one, which carries revision 3. After the failure
    // the one kept for resuming has to be 8, or the audience would get an older line back.
    probe.pending() = Json{{"revision", 8}, {"session_handle", "h-6"}};
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    // The result is true because the step takes over the failure: the disposition becomes unknown
    // and the recovery starts. The log line has a blank after 401 because the error carries no
    // code.
    EXPECT_TRUE(probe.handle_expired(
        std::make_exception_ptr(comm::LiveBackendAuthError(401, QStringLiteral("expired"), std::nullopt)), pending));
    EXPECT_TRUE(log_lines(logs).contains("push failed (401 ); reconciling original controller lifetime"));
    EXPECT_TRUE(probe.recovering());
    EXPECT_EQ(controller->control_disposition, "UNKNOWN");
    ASSERT_TRUE(probe.resume());
    EXPECT_EQ((*probe.resume())["revision"], 8);
    // A rate limit says nothing about the session being lost, so it is left to the normal resend.
    EXPECT_FALSE(probe.handle_expired(
        std::make_exception_ptr(comm::LiveBackendRateLimitError(429, QStringLiteral("slow"), std::nullopt)), pending));
}

TEST_F(ControllerOnline, BlackoutBlanksAndRestoresTheAudienceDisplay) {
    core::SubtitlePlayer player(cue_list(3));
    controller->attach_player(&player);
    // A fixed colour shows that the provider's value travels with the pushed state.
    controller->set_cue_color_provider([](const models::CuePtr&) { return std::optional<QString>("#ffcc00"); });
    go_live();
    player.go(0);
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return controller->revision() == 7; }));
    // The blackout is a push of its own under revision 8. It keeps the cue id and both languages
    // and blanks the texts, so the audience page stays on the same cue.
    controller->set_blackout(true);
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return controller->revision() == 8; }));
    // Repeating the current value takes no revision. A push here would use up 9, and the restored
    // lines would need 10.
    controller->set_blackout(true);
    controller->set_blackout(false);
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return controller->revision() == 9; }));
    const std::vector<Json> sent = pushes();
    ASSERT_EQ(sent.size(), 3u);
    // The facade journals every start in the materialized mode: the blank
    // projection is sent while the producer state keeps the real lines.
    EXPECT_EQ(LiveSessionControllerProbe(*controller).producer_mode(), "materialized-full-state-v1");
    EXPECT_EQ(sent[1]["cue_id"], "100");
    EXPECT_EQ(sent[1]["display_texts"].dump(), Json({{"zh-CN", ""}, {"en", ""}}).dump());
    EXPECT_EQ(sent[1]["materialized_state"]["states"]["zh-CN"]["text"], "");
    EXPECT_EQ(sent[1]["materialized_state"]["states"]["en"]["text"], "");
    // The real lines come back without a page turn, since they were kept while the blank state was
    // shown.
    EXPECT_EQ(sent[2]["display_texts"].dump(), Json({{"zh-CN", "台词0"}, {"en", "line 0"}}).dump());
    EXPECT_EQ(sent[2]["materialized_state"]["states"]["en"]["text"], "line 0");
    EXPECT_EQ(sent[2]["text_color"], "#ffcc00");
}

TEST_F(ControllerOnline, LastCueIsReportedOncePerSession) {
    core::SubtitlePlayer player(cue_list(3));
    controller->attach_player(&player);
    QSignalSpy last(controller.get(), &LiveSessionController::lastCueReached);
    // Index 2 is the last of the three cues, but without a live session there is nobody to report
    // it to.
    player.go(2);
    EXPECT_EQ(last.count(), 0) << "nothing while idle";
    go_live();
    EXPECT_EQ(last.count(), 1) << "the current cue published at acceptance is the last one";
    player.go(1);
    // Returning to the last cue in the same session stays silent, so a listener that offers to end
    // the show is not called again for paging back and forth.
    player.go(2);
    EXPECT_EQ(last.count(), 1);
}

TEST_F(ControllerOnline, CombinedEndClosesTicketsAndLiveTogether) {
    // The ticket session id is padded as well, like the entry code in SetUp.
    worker.set_result("open_toc_session", Json{{"session", {{"id", " t-1 "}}}});
    worker.set_error("close_active_toc_session", Json{{"type", "BackendError"},
                                                      {"status", 409},
                                                      {"code", "TOC_EXACT_CLOSE_REQUIRED"},
                                                      {"message", "请确认具体票根批次后结束发放。"}});
    controller->start_performance({.remote_subtitle = true, .ticket_claim = true});
    ASSERT_TRUE(reaches(LiveSessionState::LIVE));
    // Tickets are waited for after the live state because the open request carries the live
    // session id, which is known once the start is accepted.
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return controller->toc_state() == TocSessionState::OPEN; }));
    const std::vector<Json> opens = worker.calls_of("open_toc_session");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["entry_code"], "E-77");
    EXPECT_EQ(opens[0]["linked_live_session_id"], "ls-1");
    QSignalSpy ended(controller.get(), &LiveSessionController::sessionEnded);
    controller->end();
    // Both machines leave their running state before end returns, so the operator cannot start
    // either of them again while the requests are under way.
    EXPECT_EQ(controller->state(), LiveSessionState::ENDING);
    EXPECT_EQ(controller->toc_state(), TocSessionState::CLOSING);
    // One signal covers both halves and comes when both have an outcome. The ticket close fails
    // here, and the end must still finish.
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return ended.count() == 1; }));
    EXPECT_EQ(controller->state(), LiveSessionState::IDLE);
    EXPECT_EQ(controller->toc_state(), TocSessionState::IDLE) << "a failed ticket close still settles the end";
    EXPECT_EQ(worker.calls_of("live_end").size(), 1u);
    EXPECT_EQ(worker.calls_of("close_active_toc_session").size(), 1u);
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    controller->end();
    EXPECT_EQ(log_lines(logs), QStringList{"end ignored: no remote activity"});
}

// A reason that cannot be sent (it holds an unpaired surrogate) fails while
// the end is sent; both ends settle instead of staying in ENDING.
TEST_F(ControllerOnline, AnEndThatCannotBeSentStillSettles) {
    for (const bool combined : {true, false}) {
        // Adds the variant to the failure messages. The second pass goes live again with the same
        // controller, which also shows that the first one settled fully.
        SCOPED_TRACE(combined ? "combined end" : "live-only end");
        go_live();
        QSignalSpy ended(controller.get(), &LiveSessionController::sessionEnded);
        QSignalSpy logs(controller.get(), &LiveSessionController::log);
        // A lone high surrogate has no valid encoding as text for a request, so the failure
        // happens on this side, before the worker is involved.
        const QString reason = QStringLiteral("closing") + QChar(0xD800);
        if (combined) controller->end({.reason = reason});
        else controller->end_live_subtitle({.reason = reason});
        ASSERT_TRUE(tarvo::testing::spin_until([&] { return ended.count() == 1; }));
        EXPECT_EQ(controller->state(), LiveSessionState::IDLE);
        const QString label = combined ? QStringLiteral("end outcome pending: ") : QStringLiteral("live-only end outcome pending: ");
        // Exactly one line is expected: the failure is reported once and not repeated as the end
        // settles.
        EXPECT_EQ(log_lines(logs).filter(label).size(), 1) << log_lines(logs).join("\n").toStdString();
    }
}

TEST_F(ControllerOnline, UnclaimedStartFailureRetriesSilentlyInTheBackground) {
    // Without jitter the first retry comes after exactly 1000 ms, which the message shows as 1.0
    // seconds.
    ScopedEnv jitter("TARVO_LIVE_START_RETRY_JITTER_PCT", QByteArray("0"));
    controller.reset();
    controller = std::make_unique<LiveSessionController>(core::live::ControllerOptions{.session = session.get()});
    controller->set_script_info_provider([] { return script(); });
    worker.set_error("live_start", Json{{"type", "OnlineServiceTimeout"}, {"message", "slow"}});
    QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    controller->start();
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return status.count() == 1; }));
    EXPECT_EQ(status.at(0).at(0).toString(),
              "联机暂不可用，将持续后台恢复（第 1 次，约 1.0 秒后重试）；现场字幕不受影响。");
    EXPECT_EQ(status.at(0).at(1).toString(), "pending");
    // A timeout leaves open whether the server started the session. The controller therefore stays
    // in connecting and shows a pending message rather than an error.
    EXPECT_EQ(controller->state(), LiveSessionState::CONNECTING);
    LiveSessionControllerProbe probe(*controller);
    EXPECT_TRUE(probe.start_timer()->isActive());
    EXPECT_EQ(probe.start_timer()->interval(), 1000);
    EXPECT_TRUE(log_lines(logs).contains("起播失败，后台将重试。")) << "the reason goes to the log only";
    // The retry replays the same journaled intent; once accepted the count resets.
    worker.set_result("live_start", started_session(), /*delay_ms=*/300);
    // Waits for the second request in all. The limit of 4 seconds covers the one-second back-off
    // with room to spare, and the delayed answer leaves time to write the journal record.
    ASSERT_TRUE(ran("live_start", 2, 4000));
    record_started_intent();
    ASSERT_TRUE(reaches(LiveSessionState::LIVE));
    const std::vector<Json> starts = worker.calls_of("live_start");
    // Using one intent id for both requests lets the server recognise the retry, so a start that
    // did get through is not made twice.
    EXPECT_EQ(starts[0]["intent_id"], starts[1]["intent_id"]);
}

TEST_F(ControllerOnline, LapsedSignInStopsTheStartWithoutRetry) {
    // A lapsed sign-in cannot be cured by waiting, so unlike the timeout above it ends the start
    // with an error and arms no timer.
    worker.set_error("live_start", Json{{"type", "AuthRequiredError"}, {"status", 401}, {"message", "expired"}});
    QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
    QSignalSpy rejected(controller.get(), &LiveSessionController::startRejected);
    controller->start();
    ASSERT_TRUE(reaches(LiveSessionState::IDLE));
    ASSERT_GE(status.count(), 1);
    EXPECT_EQ(status.last().at(0).toString(), "登录已失效，请重新登录。");
    EXPECT_EQ(status.last().at(1).toString(), "error");
    EXPECT_EQ(rejected.count(), 0) << "no structured rejection without retryable";
    EXPECT_FALSE(LiveSessionControllerProbe(*controller).start_timer()->isActive());
}

TEST_F(ControllerOnline, TicketOnlyEndWaitsForTheInFlightOpen) {
    // The slow open is still in flight when the end is asked for.
    worker.set_result("open_toc_session", Json{{"session", {{"id", "t-1"}}}}, /*delay_ms=*/300);
    worker.set_result("close_active_toc_session", Json{{"ok", true}});
    controller->start_performance({.remote_subtitle = false, .ticket_claim = true});
    ASSERT_TRUE(ran("open_toc_session"));
    QStringList seen;
    QObject::connect(controller.get(), &LiveSessionController::tocStatusChanged,
                     [&](const QString& text, const QString& level) { seen << level + ":" + text; });
    controller->end_ticketing();
    EXPECT_EQ(controller->toc_state(), TocSessionState::CLOSING);
    // A close sent now could overtake the open and leave a ticket session behind. The end is noted
    // at once, while its request waits for the answer to the open.
    EXPECT_TRUE(worker.calls_of("close_active_toc_session").empty()) << "nothing is closed before the open settles";
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return controller->toc_state() == TocSessionState::IDLE; }));
    const std::vector<Json> closes = worker.calls_of("close_active_toc_session");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0]["entry_code"], "E-77");
    EXPECT_EQ(closes[0]["reason"], "operator_ended");
    // The handler was connected after the open began, so the list holds the two lines of the end
    // alone.
    EXPECT_EQ(seen, (QStringList{"pending:正在结束票根发放…", "muted:票根发放已结束。"}));
    EXPECT_EQ(controller->state(), LiveSessionState::IDLE) << "the live subtitles were never touched";
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    controller->end_ticketing();
    EXPECT_EQ(log_lines(logs), QStringList{"ticket end ignored: no ticket activity"});
}

TEST_F(ControllerOnline, OperatorCloseOfALeftoverTicketSessionReportsTheRefusal) {
    worker.set_error("close_active_toc_session", Json{{"type", "BackendError"},
                                                      {"status", 409},
                                                      {"code", "TOC_EXACT_CLOSE_REQUIRED"},
                                                      {"message", "请确认具体票根批次后结束发放。"}});
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    // Closing works by the entry code, which is not known until a channel was ensured. Without it
    // the call is logged and nothing is sent.
    controller->close_active_ticketing();
    EXPECT_EQ(log_lines(logs), QStringList{"close active ticketing skipped: no entry_code"});
    bool ready = false;
    // Fetches the entry code without starting a show or tickets, as when a ticket session was left
    // over from an earlier run.
    controller->ensure_channel({.on_ready = [&](const QString&, const QString&) { ready = true; }});
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return ready; }));
    QStringList seen;
    QObject::connect(controller.get(), &LiveSessionController::tocStatusChanged,
                     [&](const QString& text, const QString& level) { seen << level + ":" + text; });
    controller->close_active_ticketing();
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0], "pending:正在关闭进行中的票根发放…");
    // The operator asked for this close, so its failure is shown as an error. In the combined end
    // the same refusal is absorbed.
    EXPECT_TRUE(seen[1].startsWith("error:关闭票根发放失败：")) << seen[1].toStdString();
    EXPECT_EQ(worker.calls_of("close_active_toc_session")[0]["reason"], "operator_closed");
    // The leftover session was not opened by this controller, so its own ticket state stays idle
    // throughout.
    EXPECT_EQ(controller->toc_state(), TocSessionState::IDLE);
}

TEST_F(ControllerOnline, EndWhileConnectingCancelsTheStartLocallyAtOnce) {
    worker.set_result("live_start", started_session(), /*delay_ms=*/400);
    controller->start();
    ASSERT_TRUE(ran("live_start"));
    QSignalSpy ended(controller.get(), &LiveSessionController::sessionEnded);
    QSignalSpy status(controller.get(), &LiveSessionController::liveStatusChanged);
    controller->end_live_subtitle();
    // With no accepted session there is no handle to wait on. The state and the ended signal are
    // therefore checked right after the call, without turning the event loop.
    EXPECT_EQ(controller->state(), LiveSessionState::IDLE) << "no accepted session: the end completes at once";
    EXPECT_EQ(ended.count(), 1);
    ASSERT_GE(status.count(), 1);
    EXPECT_EQ(status.first().at(0).toString(), "Local live stopped; remote cleanup pending");
    // The request had reached the worker, so a session may still come into being there. The flag
    // stays set until the server has confirmed otherwise.
    EXPECT_TRUE(controller->remote_cleanup_pending);
    // The stop asks the server to cancel the start, and the late acceptance
    // of the abandoned attempt is ended as obsolete.
    ASSERT_TRUE(ran("live_start_cancel"));
    // Cancelling alone is not enough: the start may be accepted before the cancel takes effect.
    // Both requests are expected here, one for the intent and one for the session that came of it.
    ASSERT_TRUE(ran("live_end"));
    EXPECT_EQ(worker.calls_of("live_end")[0]["reason"], "obsolete_start");
    EXPECT_EQ(controller->state(), LiveSessionState::IDLE);
}

TEST_F(ControllerOnline, AccountDropWhileLiveKeepsTheSessionButForgetsTheEntry) {
    go_live();
    ASSERT_EQ(controller->entry_code(), "E-77");
    // Filled beforehand, so that clearing it can be seen below.
    controller->control_observation = Json{{"seen", true}};
    QSignalSpy ready(controller.get(), &LiveSessionController::entryReady);
    session->_clear_local_session(true);
    // Unlike a start in progress, an accepted session survives the sign-out: the audience keeps
    // its subtitles. What belonged to the account, the entry and the observation, is dropped.
    EXPECT_EQ(controller->state(), LiveSessionState::LIVE);
    EXPECT_TRUE(controller->session_info());
    EXPECT_EQ(controller->control_disposition, "CURRENT");
    EXPECT_TRUE(controller->control_observation.is_null());
    // Counted before and after the getters are read, so that reading the entry cannot itself
    // announce the change a second time.
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(controller->entry_code(), QString());
    EXPECT_EQ(controller->entry_url(), QString());
    EXPECT_EQ(ready.count(), 1) << "a second read emits nothing";
}

TEST_F(ControllerOnline, AvailableWorkerGetsAnImmediateRecoveryAttempt) {
    LiveSessionControllerProbe probe(*controller);
    worker.set_error("live_start", Json{{"type", "OnlineServiceTimeout"}, {"message", "slow"}});
    controller->start();
    // The armed back-off timer shows that the first start has failed and that a retry is waiting.
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return probe.start_timer()->isActive(); }));
    const std::size_t before = worker.calls_of("live_start").size();
    // The session's signal is raised by hand, so availability can change without touching the
    // worker process.
    emit session->online_availability_changed(false);
    tarvo::testing::spin_for(100);
    EXPECT_EQ(worker.calls_of("live_start").size(), before) << "unavailable changes nothing";
    EXPECT_TRUE(probe.start_timer()->isActive());
    emit session->online_availability_changed(true);
    // Checked right after the signal, so the timer was stopped while it was handled. Left running,
    // it would send another start on top of the immediate one.
    EXPECT_FALSE(probe.start_timer()->isActive()) << "the back-off wait is cancelled";
    // The back-off timer is stopped: only the immediate attempt can run.
    ASSERT_TRUE(ran("live_start", before + 1));
}

TEST_F(ControllerOnline, AcceptanceTakesTheJournaledParametersAndRepublishes) {
    LiveSessionControllerProbe probe(*controller);
    // A full state as the journal keeps it, with ids and texts that no cue in these tests has.
    // Finding 55 in the pending state therefore proves where it came from.
    const Json saved_state{{"mode", "materialized-full-state-v1"},
                           {"cue_id", "55"},
                           {"cue_index", 4},
                           {"states",
                            {{"zh-CN", {{"text", "旧台词"}, {"meta", Json::object()}}},
                             {"en", {{"text", "old line"}, {"meta", Json::object()}}}}}};
    // Each row is an accepted answer with different journaled content. The mode is legacy unless
    // the display configuration names another. The confirmed revision is one below the next one,
    // so 7 gives 6, but it does not drop below 0 when the next one is 0.
    struct Row {
        const char* name;
        Json raw;
        int next_revision;
        QString mode;
        long long revision;
        TocSessionState toc;
    } rows[] = {
        {"no journaled parameters: legacy, revisions from 0", Json::object(), 0, "legacy", 0, TocSessionState::IDLE},
        {"a replayed intent claiming tickets opens them",
         Json{{"start_intent_parameters",
               {{"ticket_claim_mode", "open"},
                {"session_type", "production"},
                {"current_script_snapshot", {{"script_id", "script-1"}}}}}},
         7, "legacy", 6, TocSessionState::OPENING},
        {"the display configuration names the mode",
         Json{{"display_config", {{"display_state_mode", "materialized-full-state-v1"}}},
              {"producer_state", saved_state}},
         3, "materialized-full-state-v1", 2, TocSessionState::IDLE},
    };
    for (const Row& row : rows) {
        probe.connecting(Json{{"intent_id", "i-1"}});
        Json mapping = started_session("h-2", "ls-2", row.next_revision);
        // The journaled parameters travel under raw, apart from the fields the server answered.
        // They describe the start that was really sent, which may come from an earlier run.
        mapping["raw"] = row.raw;
        probe.accept(mapping);
        EXPECT_EQ(controller->state(), LiveSessionState::LIVE) << row.name;
        EXPECT_EQ(probe.producer_mode(), row.mode) << row.name;
        EXPECT_EQ(controller->toc_state(), row.toc) << row.name;
        EXPECT_EQ(controller->control_disposition, "CURRENT") << row.name;
        // The sent mode passed by accept is none, and the journaled open wins over it. Otherwise a
        // recovered start would lose the ticket claiming it was made with.
        if (row.toc == TocSessionState::OPENING) { EXPECT_EQ(probe.last_ticket_mode(), "open") << row.name; }
        if (row.raw.contains("producer_state")) {
            // No cue on a player: the saved state is published again as it was.
            ASSERT_TRUE(probe.pending()) << row.name;
            EXPECT_EQ((*probe.pending())["cue_id"], "55") << row.name;
            EXPECT_EQ((*probe.pending())["display_texts"].dump(),
                      Json({{"zh-CN", "旧台词"}, {"en", "old line"}}).dump())
                << row.name;
        } else {
            EXPECT_EQ(controller->revision(), row.revision) << row.name;
        }
        // Ends the row's session quietly, so the next one begins idle. The short spin afterwards
        // lets answers still on their way arrive before the next start.
        controller->shutdown_blocking();
        tarvo::testing::spin_for(50);
    }
}

TEST_F(ControllerOnline, ChannelNameSettingIsReadAtEveryRequest) {
    // Set but empty differs from not set: the empty name is sent, while an unset variable gives
    // the default name seen in the first channel test.
    ScopedEnv name("TARVO_LIVE_CHANNEL_NAME", QByteArray(""));
    controller->set_script_info_provider(
        [] { return LiveScriptInfo(QString(), QString(), {}, std::nullopt, std::nullopt); });
    int answers = 0;
    auto count = [&](const QString&, const QString&) { ++answers; };
    controller->ensure_channel({.on_ready = count});
    // Changed before the first request was answered. The first one still carries the empty name,
    // so the setting is read as the request is made and not when it is answered.
    name.set(QByteArray("大厅入口"));
    controller->ensure_channel({.on_ready = count});
    ASSERT_TRUE(tarvo::testing::spin_until([&] { return answers == 2; }));
    const std::vector<Json> calls = worker.calls_of("ensure_live_channel");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["channel_name"], "") << "set but empty is sent as it is";
    EXPECT_EQ(calls[1]["channel_name"], "大厅入口");
    EXPECT_EQ(calls[0]["title"], "未命名剧本");
    EXPECT_TRUE(calls[0]["script_id"].is_null()) << "an empty script id is sent as none";
}

TEST_F(ControllerOnline, PerformanceStartDispatch) {
    LiveSessionControllerProbe probe(*controller);
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    // With both parts off, the performance is purely local, and the log line is the only trace.
    controller->start_performance({.remote_subtitle = false, .ticket_claim = false});
    EXPECT_EQ(log_lines(logs), QStringList{"start performance: local-only, no remote session requested"});
    probe.set_toc_state(TocSessionState::OPEN);
    logs.clear();
    // The combined start is refused as a whole when tickets are active. The live half is not
    // started on its own, which the idle state below confirms.
    controller->start_performance({.remote_subtitle = true, .ticket_claim = true});
    EXPECT_EQ(log_lines(logs), QStringList{"combined start ignored: ticket lifecycle is already active"});
    EXPECT_EQ(controller->state(), LiveSessionState::IDLE);
    logs.clear();
    controller->start_performance({.remote_subtitle = false, .ticket_claim = true});
    EXPECT_EQ(log_lines(logs), QStringList{"ticket start ignored: toc=open"});
    // Remote subtitles alone never look at the ticket state.
    controller->start_performance({.remote_subtitle = true, .ticket_claim = false});
    // The ticket state is still open here, and the start for subtitles alone goes ahead
    // regardless.
    EXPECT_EQ(controller->state(), LiveSessionState::CONNECTING);
    ASSERT_TRUE(ran("live_start"));
    EXPECT_EQ(worker.calls_of("live_start").size(), 1u);
}

TEST_F(ControllerOnline, MeteringReportReconcilesTheRunningShowOnce) {
    go_live();
    QSignalSpy logs(controller.get(), &LiveSessionController::log);
    // An end that was merely requested may not have happened yet, and a report for another session
    // concerns an earlier or foreign show. Neither may disturb the running one.
    controller->handle_beta_quota_session_end(QStringLiteral("ls-1"), {.ended = false, .end_requested = true});
    controller->handle_beta_quota_session_end(QStringLiteral("other"), {.ended = true});
    EXPECT_EQ(logs.count(), 0) << "a requested end or another session changes nothing";
    EXPECT_EQ(controller->state(), LiveSessionState::LIVE);
    const std::size_t starts = worker.calls_of("live_start").size();
    // The meter's word is not taken as final. The controller replays its start intent and lets the
    // answer decide whether the show is over, so the disposition is unknown until then.
    controller->handle_beta_quota_session_end(QStringLiteral("ls-1"), {.ended = true, .end_requested = true});
    EXPECT_EQ(log_lines(logs).first(), "meter reports ls-1 ended; reconciling original start intent");
    EXPECT_EQ(controller->control_disposition, "UNKNOWN");
    // The running session answers the recovery start: live again, and a
    // repeated report for the same session is ignored.
    ASSERT_TRUE(ran("live_start", starts + 1));
    ASSERT_TRUE(reaches(LiveSessionState::LIVE));
    logs.clear();
    // The first report was already answered by the server with a running session. Acting on a
    // repeat would send the show through another recovery each time the meter reports.
    controller->handle_beta_quota_session_end(QStringLiteral("ls-1"), {.ended = true});
    EXPECT_EQ(logs.count(), 0);
    EXPECT_EQ(controller->state(), LiveSessionState::LIVE);
}

}  // namespace
