// The checkout hand-off: outcomes, completion and the secret fragment kept
// out of Qt's messages.
#include "app/views/billing_dialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QSignalBlocker>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/billing_purchase_routes.h"
#include "app/core/billing_state.h"
#include "app/edition/edition.h"
#include "support/scoped_env.h"
#include "tests/app/views/account_windows_test_support.h"
#include "tests/support/chinese_interface.h"

namespace tarvo::views {
namespace {

using core::AccountScope;
using core::AccountSessionPort;
using core::BillingState;
using utils::Json;

// The first allowed root domain, used for both the checkout page and the API address, so the two
// belong together and the checkout address is within the allow list.
const std::string DOMAIN = core::ALLOWED_ROOT_DOMAINS[0];
// Made only of letters, digits, underscore and hyphen, which need no escaping in a fragment, so
// the tests can search for the code literally in addresses and messages.
const std::string CODE = "abcdefghijklmnopqrstuvwxyz_-0123";

Json entry_config(bool handoff) {
    return Json{{"billing_entry_enabled", true},
                {"billing_checkout_handoff_enabled", handoff},
                {"billing_checkout_url", "https://pay." + DOMAIN + "/checkout"}};
}

// Runs the checkout functions against a BillingState with a hand-made session port, without a
// worker or a window. A test chooses signed in or out through port(), applies a configuration, and
// plays the server's part itself by calling `handoff`.
class CheckoutPageTest : public testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        // The address goes into a Qt warning on each call, even when the open is reported as
        // successful. That gives the redaction tests a message containing the complete address,
        // fragment included, sent from inside the opener.
        set_url_opener_for_tests([this](const QString& address) {
            opened << address;
            qWarning("could not open %s", qPrintable(address));  // as Qt reports a failed open
            return browser_works;
        });
    }
    void TearDown() override {
        // The opener captured `this`, so it must not stay installed after the test.
        set_url_opener_for_tests({});
        ChineseInterfaceTest::TearDown();
    }
    // signed_in is copied into the port, but the hand-off request captures the fixture, so a state
    // built on it must not outlive the test. The success callback is stored and not called, which
    // lets a test look at the waiting phase; the error callback is dropped.
    AccountSessionPort port(bool signed_in) {
        AccountSessionPort s;
        s.is_authenticated = [signed_in] { return signed_in; };
        s.account_scope = [] { return AccountScope{QString::fromStdString("https://api." + DOMAIN), "alice", 1}; };
        s.checkout_handoff_request = [this](core::JsonCallback ok, core::ErrorCallback) { handoff = std::move(ok); };
        return s;
    }
    testing::ScopedEnv entry_env{core::ENTRY_ENV}, url_env{core::CHECKOUT_URL_ENV}, handoff_env{core::HANDOFF_ENV};
    QStringList opened;
    bool browser_works = true;
    core::JsonCallback handoff;
};

TEST_F(CheckoutPageTest, NoBillingStateIsUnavailableWithoutCompletion) {
    int calls = 0;
    EXPECT_EQ(open_checkout_page(nullptr, [&](std::optional<bool>) { ++calls; }), QStringLiteral("unavailable"));
    // This state exists but has had no configuration applied, and it gets the same answer as a
    // null pointer. In neither case does the completion run, so a caller has to act on the
    // returned word.
    BillingState closed(port(false));
    EXPECT_EQ(open_checkout_page(&closed, [&](std::optional<bool>) { ++calls; }), QStringLiteral("unavailable"));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(opened.isEmpty());
}

// With the hand-off disabled there is nothing to wait for: the browser is called and the
// completion runs before the function returns. A browser that fails still gives "started", and the
// failure arrives only as false in the completion.
TEST_F(CheckoutPageTest, PlainAddressOpensBeforeReturning) {
    if (edition::is_mas()) GTEST_SKIP() << "the app-store build has no purchase entry";
    for (const bool works : {true, false}) {
        browser_works = works;
        opened.clear();
        // A new state for each pass, so nothing from the first attempt carries over into the
        // second.
        BillingState state(port(false));
        state.apply_public_config(entry_config(false), true);
        std::vector<std::optional<bool>> results;
        EXPECT_EQ(open_checkout_page(&state, [&](std::optional<bool> o) { results.push_back(o); }),
                  QStringLiteral("started"));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], works);
        ASSERT_EQ(opened.size(), 1);
        // No fragment may be present, because no sign-in code was requested.
        EXPECT_FALSE(opened[0].contains(QLatin1Char('#')));
    }
}

TEST_F(CheckoutPageTest, SignInCodeStaysOutOfQtMessages) {
    if (edition::is_mas()) GTEST_SKIP();
    // Static because a message handler is a plain function pointer, so the lambda below can't
    // capture anything. It is cleared because it would survive a repeated run of the test in one
    // process.
    static QStringList seen;
    seen.clear();
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { seen << message; });
    BillingState state(port(true));
    // Signed in and with the hand-off enabled, so a code is requested before any address is
    // opened.
    state.apply_public_config(entry_config(true), true);
    std::vector<std::optional<bool>> results;
    EXPECT_EQ(open_checkout_page(&state, [&](std::optional<bool> o) { results.push_back(o); }), QStringLiteral("started"));
    // The request has gone out and its callback is held by the fixture; until that is called, no
    // result may be reported.
    ASSERT_TRUE(handoff);
    EXPECT_TRUE(results.empty());
    // A second click during the wait gets "pending" and starts no second request. Its completion
    // is dropped, which is why `results` holds one entry at the end, not two.
    EXPECT_EQ(open_checkout_page(&state, [&](std::optional<bool> o) { results.push_back(o); }), QStringLiteral("pending"));
    // The browser opens inside this call, so the opener's warning is sent while the recording
    // handler is still installed. Only afterwards is the previous handler put back.
    handoff(Json{{"code", CODE}});
    qInstallMessageHandler(previous);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], true);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith(QString::fromStdString("#handoff=" + CODE)));
    // Without this check the loop below would also pass if no message had been recorded at all.
    ASSERT_FALSE(seen.isEmpty());
    for (const QString& message : seen) EXPECT_FALSE(message.contains(QString::fromStdString(CODE))) << message.toStdString();
    // The marker proves that the message was rewritten and passed on, not swallowed.
    EXPECT_TRUE(seen.last().contains(QStringLiteral("<redacted>")));
}

TEST_F(CheckoutPageTest, Sentences) {
    EXPECT_EQ(checkout_opened_text(true), QStringLiteral("收银页已打开。完成后请返回此处刷新余额。"));
    EXPECT_EQ(checkout_opened_text(false), QStringLiteral("无法打开浏览器，请稍后重试。"));
    // A missing outcome gets the same sentence as a failed open.
    EXPECT_EQ(checkout_opened_text(std::nullopt), QStringLiteral("无法打开浏览器，请稍后重试。"));
}

// Kept in a function-level static so that capture_message can reach it. Unlike a lambda, that
// function has a name, so the tests can compare the installed handler with it. Entries stay
// between tests, so each test clears the list first.
QStringList& captured_messages() {
    static QStringList seen;
    return seen;
}
void capture_message(QtMsgType, const QMessageLogContext&, const QString& message) { captured_messages() << message; }

TEST_F(CheckoutPageTest, NestedFiltersRemoveEverySecretAndRestoreInReverse) {
    captured_messages().clear();
    const QtMessageHandler previous = qInstallMessageHandler(&capture_message);
    {
        // Each filter takes out its own text and hands the message to the handler it found on
        // construction. With both alive, a message passes the inner one, then the outer one, then
        // the recorder. The scopes must end in reverse order, as they do here, for each filter to
        // put back the right handler.
        _redacted_qt_messages outer(QStringLiteral("s1cret"));
        {
            _redacted_qt_messages inner(QStringLiteral("s2cret"));
            qWarning("a s1cret b s2cret c s1cret");
        }
        // The inner filter has ended, so its text comes through again while the outer one still
        // works.
        qWarning("a s1cret b s2cret");
    }
    qWarning("a s1cret");
    // qInstallMessageHandler returns the handler it replaces, so this one call both restores the
    // earlier handler and shows that the filters left the recorder in place.
    EXPECT_EQ(qInstallMessageHandler(previous), &capture_message) << "the handler in place before is back";
    ASSERT_EQ(captured_messages().size(), 3);
    // The first text occurs twice in the message, and both occurrences are replaced.
    EXPECT_EQ(captured_messages()[0], QStringLiteral("a <redacted> b <redacted> c <redacted>"));
    EXPECT_EQ(captured_messages()[1], QStringLiteral("a <redacted> b s2cret"));
    EXPECT_EQ(captured_messages()[2], QStringLiteral("a s1cret"));
}

TEST_F(CheckoutPageTest, AddressWithoutFragmentInstallsNoFilter) {
    captured_messages().clear();
    const QtMessageHandler previous = qInstallMessageHandler(&capture_message);
    // A trailing hash sign with nothing after it counts as no fragment. Filtering for an empty
    // text would have nothing to look for, so the message must pass unchanged, hash sign included.
    for (const char* address : {"https://pay.example/checkout/?lang=zh", "https://pay.example/checkout/?lang=zh#"}) {
        EXPECT_TRUE(_open_url(QString::fromLatin1(address)));
        EXPECT_EQ(captured_messages().last(), QStringLiteral("could not open ") + QString::fromLatin1(address))
            << "passed unchanged";
    }
    // The fragment starts at the first hash sign, so all of "handoff=abc#abc" is hidden. Splitting
    // at the last one would leave "handoff=abc" in the message.
    EXPECT_TRUE(_open_url(QStringLiteral("https://pay.example/checkout/?lang=zh#handoff=abc#abc")));
    EXPECT_EQ(captured_messages().last(), QStringLiteral("could not open https://pay.example/checkout/?lang=zh#<redacted>"));
    EXPECT_EQ(qInstallMessageHandler(previous), &capture_message);
}

// ---- wallet balance line ----

core::WalletView view_of(std::optional<const char*> state, std::optional<Json> payload,
                         std::optional<double> fetched_at = std::nullopt) {
    // Fields that are not given stay unset, and an unset state is how the table below describes a
    // wallet that has not been read yet.
    core::WalletView view;
    if (state) view.state = QString::fromLatin1(*state);
    view.payload = std::move(payload);
    view.fetched_at = fetched_at;
    return view;
}

// Built from local clock time because the balance line shows local time as well, so "09:05" is
// expected whatever zone the machine is in. Only hour and minute appear in the line; the date is
// arbitrary.
double local_seconds(int hour, int minute) {
    return static_cast<double>(QDateTime(QDate(2026, 3, 4), QTime(hour, minute)).toSecsSinceEpoch());
}

// Three outcomes are possible. No view, no wallet or no access hides the line. A view without a
// usable summary reads as not fetched, even if a read time is known. Otherwise the numbers are
// shown, and the time is added only when the state is not "present" and a time exists: the same
// summary read at 09:05 gets the suffix as "unavailable" but not as "present".
TEST_F(CheckoutPageTest, WalletBalanceLine) {
    const Json balance = testing::wallet_summary(120, 0, 30);
    const Json negative = testing::wallet_summary(-15, 15, 0);
    struct Case {
        const char* name;
        std::optional<core::WalletView> view;
        std::optional<const char*> text;  // none: the line is hidden
    } cases[] = {
        {"no view", std::nullopt, std::nullopt},
        {"no wallet", view_of("none", std::nullopt), std::nullopt},
        {"no access", view_of("forbidden", std::nullopt), std::nullopt},
        {"before the first read", view_of(std::nullopt, std::nullopt), "余额：未获取"},
        {"summary that does not parse", view_of("unknown", Json{{"available", "many"}}, local_seconds(9, 5)), "余额：未获取"},
        {"present", view_of("present", balance, local_seconds(9, 5)), "可用 120 分钟 · 欠费 0 分钟 · 退款冻结 30 分钟"},
        {"negative available", view_of("present", negative, local_seconds(9, 5)), "可用 -15 分钟 · 欠费 15 分钟 · 退款冻结 0 分钟"},
        {"kept after an unavailable read", view_of("unavailable", balance, local_seconds(9, 5)),
         "可用 120 分钟 · 欠费 0 分钟 · 退款冻结 30 分钟 · 更新于 09:05"},
        {"kept after an expired sign-in", view_of("auth", balance, local_seconds(21, 40)),
         "可用 120 分钟 · 欠费 0 分钟 · 退款冻结 30 分钟 · 更新于 21:40"},
        {"kept after a throttled read", view_of("rate_limited", balance, local_seconds(0, 3)),
         "可用 120 分钟 · 欠费 0 分钟 · 退款冻结 30 分钟 · 更新于 00:03"},
        {"kept without a time", view_of("unknown", balance), "可用 120 分钟 · 欠费 0 分钟 · 退款冻结 30 分钟"},
    };
    for (const Case& c : cases) {
        const std::optional<i18n::LocalizedText> text = wallet_balance_text(c.view);
        // Fatal, because a text that is present only on one side would make the comparison below
        // dereference an empty optional.
        ASSERT_EQ(text.has_value(), c.text.has_value()) << c.name;
        if (text) { EXPECT_EQ(text->content(), QString::fromUtf8(*c.text)) << c.name; }
    }
}

// The result keeps its parts, not finished wording, so one object can be rendered in several
// languages. The numbers and the read time are fixed when it is made; a language switch needs no
// new wallet view.
TEST_F(CheckoutPageTest, WalletBalanceLineFollowsALanguageSwitchAndKeepsItsTime) {
    const i18n::LocalizedText text =
        *wallet_balance_text(view_of("unknown", testing::wallet_summary(120, 0, 30), local_seconds(9, 5)));
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    EXPECT_EQ(text.render(), QStringLiteral("Available: 120 min · Owed: 0 min · Reserved for refund: 30 min · Updated 09:05"));
    i18n::set_current_language_for_tests(QStringLiteral("fr"));
    EXPECT_EQ(text.render(),
              QStringLiteral("Disponibles : 120 min · Dues : 0 min · Réservées au remboursement : 30 min · Mis à jour à 09:05"));
}

// ---- wallet window ----

class WalletWindowTest : public testing::AccountWindowFixture {
protected:
    // The skip returns from SetUp before `owner` exists. TearDown still runs after a skip, so it
    // has to cope with a null owner, which reset() does.
    void SetUp() override {
        AccountWindowFixture::SetUp();
        if (edition::is_mas()) GTEST_SKIP() << "the app-store build has no purchase entry";
        sign_in_as("u-1");
        set_entry(true);
        worker.set_result("billing_summary", summary());
        worker.set_result("billing_statements", Json{{"items", Json::array()}});
        owner = std::make_unique<QWidget>();
    }
    void TearDown() override {
        // The windows are children of the owner and use the session, so they have to go before the
        // base class takes the session down.
        owner.reset();
        // Windows closed during the test are deleted by a posted event; this delivers it here
        // instead of leaving it for a later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AccountWindowFixture::TearDown();
    }
    // Opens the owner's window and waits for its first wallet read to settle.
    BillingDialog* open() {
        // Returns as soon as the window exists, while its first wallet read may still be under
        // way. Tests that need the result spin until a text or the refresh button shows it.
        show_billing_window(owner.get(), session.get());
        BillingDialog* window = billing_window_of(owner.get());
        EXPECT_TRUE(window);
        return window;
    }
    // Asks for the widget's own hidden flag, so the answer doesn't depend on whether a parent is
    // on screen.
    static bool shown(QWidget* widget) { return !widget->isHidden(); }
    // Closing only schedules the deletion; this carries it out, so that a QPointer to the window
    // turns null.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::unique_ptr<QWidget> owner;
};

TEST_F(WalletWindowTest, FreshWindowReadsAtOnceAndShowsBalanceNoticeAndCharges) {
    // The checks before the spin describe the window while this reply is outstanding: no balance
    // yet, no notice and a disabled refresh button.
    worker.set_result("billing_summary", summary(), 200);
    worker.set_result("billing_statements",
                      Json{{"items", Json::array({Json{{"live_session_id", "ls-1"}, {"charged_minutes", 12}}})}});
    BillingDialog* window = open();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    // settle() relies on this attribute: without it a closed window would stay alive as a child of
    // the owner.
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("直播时长"));
    EXPECT_EQ(window->balance->text(), QStringLiteral("余额：未获取"));
    EXPECT_EQ(window->usage->text(), QString());
    EXPECT_FALSE(shown(window->notice));
    EXPECT_EQ(window->hint->text(), QStringLiteral("购买在浏览器中完成，请使用同一账户登录。"));
    EXPECT_TRUE(shown(window->purchase_button));
    EXPECT_TRUE(window->timer->isActive());
    // One minute, in milliseconds. That is long compared with this test, so the counts of one call
    // at the end are not disturbed by the periodic read.
    EXPECT_EQ(window->timer->interval(), 60000);
    EXPECT_FALSE(window->refresh_button->isEnabled()) << "the first read runs";

    // The charges arrive last, since statements are requested only once the wallet has changed.
    // When they are shown, the balance, notice and button can be checked without another wait.
    ASSERT_TRUE(testing::spin_until([&] { return window->usage->text() == QStringLiteral("场次 ls-1 · 已扣 12 分钟"); }));
    EXPECT_EQ(window->balance->text(), QStringLiteral("可用 120 分钟 · 欠费 0 分钟 · 退款冻结 30 分钟"));
    EXPECT_TRUE(shown(window->notice));
    EXPECT_EQ(window->notice->text(), QStringLiteral("余额偏低"));
    EXPECT_TRUE(window->refresh_button->isEnabled());
    EXPECT_EQ(worker.calls_of("billing_summary").size(), 1u);
    EXPECT_EQ(worker.calls_of("billing_statements").size(), 1u);
}

// Hands replies straight to the window's handler, so each shape can be tried without a round trip
// through the worker. A failed read, a wrong shape and a superseded reply share one sentence,
// while a valid empty list has its own.
TEST_F(WalletWindowTest, ChargeListFromStatementsReplies) {
    auto entry = [](const std::string& id, int minutes) { return Json{{"live_session_id", id}, {"charged_minutes", minutes}}; };
    Json seven = Json::array();
    for (int i = 1; i <= 7; ++i) seven.push_back(entry("s" + std::to_string(i), i));
    Json gaps = seven;
    // Replaces the second and the fourth entry. The list is cut to five before the odd entries are
    // skipped, so s1, s3 and s5 remain and s6 is not pulled in to fill the gaps.
    gaps[1] = "text";
    gaps[3] = Json::array();
    struct Case {
        const char* name;
        std::optional<Json> reply;
        const char* usage;
    } cases[] = {
        {"failed read", std::nullopt, "用量：未获取"},
        {"not an object", Json::array(), "用量：未获取"},
        {"no items", Json::object(), "用量：未获取"},
        {"items not a list", Json{{"items", "none"}}, "用量：未获取"},
        {"superseded", Json{{"superseded", true}}, "用量：未获取"},
        {"empty list", Json{{"items", Json::array()}}, "暂无计费记录"},
        {"first five of seven", Json{{"items", seven}},
         "场次 s1 · 已扣 1 分钟\n场次 s2 · 已扣 2 分钟\n场次 s3 · 已扣 3 分钟\n场次 s4 · 已扣 4 分钟\n场次 s5 · 已扣 5 分钟"},
        {"non-objects skipped, not replaced", Json{{"items", gaps}},
         "场次 s1 · 已扣 1 分钟\n场次 s3 · 已扣 3 分钟\n场次 s5 · 已扣 5 分钟"},
        {"long id cut to 12", Json{{"items", Json::array({entry("abcdefghijklmnopqrst", 3)})}}, "场次 abcdefghijkl · 已扣 3 分钟"},
        {"missing fields", Json{{"items", Json::array({Json::object()})}}, "场次  · 已扣 0 分钟"},
        {"fractional minutes as sent", Json{{"items", Json::array({Json{{"live_session_id", 42}, {"charged_minutes", 2.5}}})}},
         "场次 42 · 已扣 2.5 分钟"},
        {"only non-objects", Json{{"items", Json::array({1, 2})}}, ""},
    };
    BillingDialog* window = open();
    ASSERT_TRUE(window);
    // The last rows fix how odd fields are shown: a 20-letter id is cut to "abcdefghijkl", a
    // numeric id 42 is shown as text, and missing fields become an empty id and 0 minutes. A list
    // holding only non-objects leaves the text empty and doesn't claim that there are no records.
    for (const Case& c : cases) {
        // The handler accepts only the newest number, so each case claims a new one. This also
        // makes the answer to the window's own first request outdated, should it arrive later.
        const int request = ++window->sequence;
        window->_statements(request, c.reply);
        EXPECT_EQ(window->usage->text(), QString::fromUtf8(c.usage)) << c.name;
    }
}

TEST_F(WalletWindowTest, OnlyTheNewestStatementsRequestIsApplied) {
    BillingDialog* window = open();
    // Waits for the opening read to finish, so that from here on the sequence moves only through
    // the calls below.
    ASSERT_TRUE(testing::spin_until([&] { return window->usage->text() == QStringLiteral("暂无计费记录"); }));
    // Two wallet changes of a present wallet: two statements requests.
    worker.set_result("billing_statements", Json{{"items", Json::array({Json{{"live_session_id", "fast"}}})}});
    const core::WalletView view = session->billing_state()->wallet();
    // Feeds the same wallet in twice. The state is "present" both times, and each call has to
    // request the statements afresh even though the numbers are equal.
    window->_wallet_changed(view);
    const int first = window->sequence;
    window->_wallet_changed(view);
    EXPECT_EQ(window->sequence, first + 1);
    // The reply has no charged_minutes, hence the 0 in the text. Seeing it means that the newest
    // request was answered before the old number is tried.
    ASSERT_TRUE(testing::spin_until([&] { return window->usage->text() == QStringLiteral("场次 fast · 已扣 0 分钟"); }));
    // The first request's answer arriving now is dropped.
    window->_statements(first, Json{{"items", Json::array({Json{{"live_session_id", "stale"}}})}});
    EXPECT_EQ(window->usage->text(), QStringLiteral("场次 fast · 已扣 0 分钟"));
}

TEST_F(WalletWindowTest, OpeningKeepsOneWindowPerOwner) {
    BillingDialog* window = open();
    ASSERT_TRUE(window);
    // Asking again while a window is open must reuse it: the pointer stays the same and the owner
    // still has one child window.
    show_billing_window(owner.get(), session.get());
    EXPECT_EQ(billing_window_of(owner.get()), window);
    EXPECT_EQ(owner->findChildren<BillingDialog*>().size(), 1);

    // A closed entry or a signed-out account opens nothing and leaves the window be.
    set_entry(false);
    show_billing_window(owner.get(), session.get());
    EXPECT_EQ(owner->findChildren<BillingDialog*>().size(), 1);
    EXPECT_TRUE(window->isVisible()) << "the window stays open when the entry closes";
    // The purchase controls follow the entry, while the window and its balance remain available.
    EXPECT_FALSE(shown(window->purchase_button));
    EXPECT_FALSE(shown(window->hint));

    QPointer<BillingDialog> closed(window);
    window->close();
    // The object still exists at this point, because its deletion is only scheduled. The lookup
    // must pass over it already, or a quick reopening would get a window that is about to vanish.
    EXPECT_EQ(billing_window_of(owner.get()), nullptr) << "a closing window no longer counts";
    settle();
    EXPECT_FALSE(closed);
    set_entry(true);
    BillingDialog* next = open();
    ASSERT_TRUE(next);
    EXPECT_EQ(owner->findChildren<BillingDialog*>().size(), 1);

    next->close();
    settle();
    bool signed_out = false;
    worker.set_result("logout", Json{{"logged_out", true}});
    session->logout([&] { signed_out = true; });
    // The wait also keeps the captured flag alive until the callback has run.
    ASSERT_TRUE(testing::spin_until([&] { return signed_out; }));
    show_billing_window(owner.get(), session.get());
    EXPECT_EQ(billing_window_of(owner.get()), nullptr);
    EXPECT_TRUE(owner->findChildren<BillingDialog*>().isEmpty());
}

TEST_F(WalletWindowTest, AccountChangesCloseTheWindowButAProfileRefreshDoesNot) {
    QPointer<BillingDialog> window(open());
    // Same user id with another nickname, so the profile changes but the account doesn't.
    worker.set_result("refresh_profile", profile("u-1", "Ann B"));
    bool refreshed = false;
    session->refresh_profile([&](const core::UserProfile&) { refreshed = true; });
    ASSERT_TRUE(testing::spin_until([&] { return refreshed; }));
    settle();
    // Checked after settle(), which would have deleted the window if the refresh had closed it.
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->active);

    // Signs in over the existing session, without a logout in between, so it is the different user
    // id that must close the window.
    sign_in_as("u-2");  // another account
    settle();
    EXPECT_FALSE(window);

    window = open();
    worker.set_result("logout", Json{{"logged_out", true}});
    // There is no wait before the next check: the window must be inactive by the time logout
    // returns. It is not yet deleted, so late replies can still be handed to it below.
    session->logout();
    EXPECT_FALSE(window->active) << "closed on logged_out";
    // A reply that arrives after closing changes nothing.
    const QString usage = window->usage->text();
    // Uses the current sequence number, so the number check alone would let this reply through;
    // being closed is what must stop it. An accepted reply would have changed the usage text to
    // the sentence for no records.
    window->_statements(window->sequence, Json{{"items", Json::array()}});
    // On an active window this would replace the hint with the sentence about the opened checkout
    // page.
    window->_checkout_done(true);
    EXPECT_EQ(window->usage->text(), usage);
    EXPECT_EQ(window->hint->text(), QStringLiteral("购买在浏览器中完成，请使用同一账户登录。"));
    settle();
    EXPECT_FALSE(window);
}

TEST_F(WalletWindowTest, RefreshDuringAnotherReadIsReleasedAtOnce) {
    BillingDialog* window = open();
    // The enabled button shows that the opening read is over, so the next read can be started by
    // someone else.
    ASSERT_TRUE(testing::spin_until([&] { return window->refresh_button->isEnabled(); }));
    worker.set_result("billing_summary", summary(90), 300);
    // True means that this call started a read. The click below finds it running and starts none,
    // so the window must release its button at once instead of waiting for a read that isn't its
    // own.
    EXPECT_TRUE(session->billing_state()->refresh_wallet(QStringLiteral("account")));  // another part's read
    window->refresh_button->click();
    EXPECT_TRUE(window->refresh_button->isEnabled()) << "no read started";
    ASSERT_TRUE(testing::spin_until([&] { return window->balance->text().startsWith(QStringLiteral("可用 90 ")); }));
    // One read from opening and one from the other caller; the click added none. The window still
    // shows the new 90 minutes, because the balance follows the shared state whoever asked.
    EXPECT_EQ(worker.calls_of("billing_summary").size(), 2u);

    // Nothing else is reading now, so this click starts a read and the button stays disabled until
    // that read ends.
    window->refresh_button->click();
    EXPECT_FALSE(window->refresh_button->isEnabled()) << "its own read holds the button";
    ASSERT_TRUE(testing::spin_until([&] { return window->refresh_button->isEnabled(); }));
}

// With the hand-off off, the page opens within the click, so the results can be checked without a
// wait. Either outcome changes the hint and leaves the button ready for another try.
TEST_F(WalletWindowTest, PurchaseOpensTheCheckoutPageAndWordsTheOutcome) {
    BillingDialog* window = open();
    for (const bool works : {true, false}) {
        browser_works = works;
        opened.clear();
        window->purchase_button->click();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_TRUE(opened[0].startsWith(QString::fromStdString(checkout_address())));
        EXPECT_FALSE(opened[0].contains(QLatin1Char('#')));
        EXPECT_EQ(window->hint->text(), works ? QStringLiteral("收银页已打开。完成后请返回此处刷新余额。")
                                              : QStringLiteral("无法打开浏览器，请稍后重试。"));
        EXPECT_TRUE(window->purchase_button->isEnabled());
    }

    // The address went away just before the click: nothing opens, button and hint go.
    opened.clear();
    {
        // Keeps the state from announcing the change, so the window still shows a button whose
        // address is gone. The blocker ends with this scope, before the click; the click itself
        // then has to notice and hide the button and the hint.
        const QSignalBlocker unannounced(session->billing_state());
        set_entry(false);
    }
    ASSERT_TRUE(shown(window->purchase_button));
    window->purchase_button->click();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(shown(window->purchase_button));
    EXPECT_FALSE(shown(window->hint));
}

TEST_F(WalletWindowTest, CheckoutWaitStartedElsewhereShowsInTheWindow) {
    set_entry(true, /*handoff=*/true);
    // The scripted failure makes the request end without a code, so the wait can be seen first and
    // then the fallback.
    worker.set_error("billing_checkout_handoff", {{"type", "RuntimeError"}, {"message", "no code"}}, 300);
    BillingDialog* window = open();
    window->_entry_changed();
    // The console's own purchase entry asks through the same state.
    std::optional<std::optional<bool>> console_result;
    // The outer optional tells whether the completion has run and the inner one holds the outcome,
    // so a completion without an outcome would still end the wait below.
    EXPECT_EQ(open_checkout_page(session->billing_state(), [&](std::optional<bool> o) { console_result = o; }),
              QStringLiteral("started"));
    // The window didn't make this request; it learns of the wait from the shared state. Its button
    // is blocked meanwhile, as a second request would only be answered with "pending".
    EXPECT_FALSE(window->purchase_button->isEnabled());
    EXPECT_EQ(window->hint->text(), QStringLiteral("正在打开收银页…"));
    ASSERT_TRUE(testing::spin_until([&] { return console_result.has_value(); }));
    EXPECT_TRUE(window->purchase_button->isEnabled());
    EXPECT_EQ(window->hint->text(), QStringLiteral("购买在浏览器中完成，请使用同一账户登录。"))
        << "the outcome sentence belongs to the console";
    // A failed code request doesn't stop the purchase: the page opens once, just without the
    // fragment that would carry the sign-in.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_FALSE(opened[0].contains(QLatin1Char('#'))) << "no code: the plain address";
}

}  // namespace
}  // namespace tarvo::views
