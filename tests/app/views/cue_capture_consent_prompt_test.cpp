// The consent texts, the one-time card and the offer that decides between
// the card and the built-in notice, with real consents on a scratch store.
#include "app/views/cue_capture_consent_prompt.h"

#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/cue_capture/cue_capture_consent.h"
#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"
#include "app/integrations/privacy_policy.h"
#include "app/views/privacy_policy_link.h"
#include "app/core/user_session.h"
#include "support/scripted_online_worker.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace cc = tarvo::core::cue_capture;
using tarvo::views::CueCaptureConsentPrompt;

namespace {

// A QObject with a show-state signal of its own.
class ShowSource : public QObject {
    Q_OBJECT
signals:
    void stateChanged(const QString& state);
};

class ConsentCard : public ::testing::Test {
protected:
    // The directory is declared before the store because the store's path comes from it, and
    // members are destroyed in reverse, so the store is gone before its directory is removed.
    QTemporaryDir dir;
    QSettings store{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    QWidget host;
    bool busy = false;
    void SetUp() override {
        tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
        tarvo::i18n::refresh();
        host.resize(800, 600);
    }
    // The returned function reads the member at each call, so a test can set busy after the card
    // was built and the card sees the new value.
    tarvo::views::BusyTest busy_test() {
        return [this] { return busy; };
    }
    QString stored_choice() { return store.value(QStringLiteral("capture/consent_choice")).toString(); }
    // Looks at direct children only and keeps their order, so the result can be compared as a list
    // with the consent paragraphs. Labels with another role, such as the title, are left out.
    QStringList hint_texts(QWidget* parent) {
        QStringList out;
        for (QLabel* l : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (l->property("role").toString() == QLatin1String("hint")) out << l->text();
        return out;
    }
};

}  // namespace

// Each row blocks the card for one reason: an answer exists, the card was shown before, a show is
// running, or the show state cannot be read. In each case the call must return null, add no child
// to the host and write nothing to the store.
TEST_F(ConsentCard, NothingIsOfferedWhenTheQuestionIsNotDue) {
    struct Row {
        const char* name;
        std::function<void(cc::CueCaptureConsent&)> before;
        std::function<bool()> busy;
    };
    const Row rows[] = {
        {"agreed already", [](cc::CueCaptureConsent& c) { c.choose(true); }, [] { return false; }},
        {"card shown once", [](cc::CueCaptureConsent& c) { c.mark_prompt_shown(); }, [] { return false; }},
        {"show running", [](cc::CueCaptureConsent&) {}, [] { return true; }},
        {"show test fails", [](cc::CueCaptureConsent&) {}, []() -> bool { throw std::runtime_error("x"); }},
    };
    for (const Row& row : rows) {
        // The rows share one store, so the answer recorded by the first row would otherwise still
        // be there for the later ones.
        store.clear();
        cc::CueCaptureConsent consent(&store, nullptr, false);
        row.before(consent);
        // Taken after the row's preparation, so keys written by choose() or mark_prompt_shown()
        // are not counted as changes made by the offer.
        const QStringList keys_before = store.allKeys();
        tarvo::testing::LogCapture log;
        EXPECT_EQ(tarvo::views::maybe_show_consent_prompt(&host, &consent, row.busy), nullptr) << row.name;
        EXPECT_TRUE(host.findChildren<CueCaptureConsentPrompt*>().isEmpty()) << row.name;
        EXPECT_EQ(store.allKeys(), keys_before) << row.name;  // a busy run leaves the question to the next
        // A busy test that throws counts as a running show and is logged once. The other rows must
        // log nothing, which shows that they were refused for their own reason.
        EXPECT_EQ(log.count_containing(QStringLiteral("Reading the show state failed; treating it as running")),
                  std::string(row.name) == "show test fails" ? 1 : 0)
            << row.name;
    }
    EXPECT_EQ(tarvo::views::maybe_show_consent_prompt(&host, nullptr, busy_test()), nullptr);
}

// The store is empty and nothing is running, so the last constructor argument is the only thing
// that differs from the cases where the card does open.
TEST_F(ConsentCard, DefaultOnConsentNeverGetsTheCard) {
    cc::CueCaptureConsent consent(&store, nullptr, true);
    EXPECT_EQ(tarvo::views::maybe_show_consent_prompt(&host, &consent, busy_test()), nullptr);
    EXPECT_TRUE(host.findChildren<CueCaptureConsentPrompt*>().isEmpty());
}

// Showing the card is enough to use up the question: prompt_due() turns false at once, while no
// choice is stored. A second consent object on the same store plays the next run and must read
// that state back.
TEST_F(ConsentCard, OpeningUsesUpTheQuestionWithoutAnAnswer) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    host.show();
    CueCaptureConsentPrompt* card = tarvo::views::maybe_show_consent_prompt(&host, &consent, busy_test());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->parentWidget(), &host);
    EXPECT_EQ(card->objectName(), QStringLiteral("cueCaptureConsentPrompt"));
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(consent.prompt_due());
    EXPECT_FALSE(store.contains(QStringLiteral("capture/consent_choice")));
    // A later run (quitting counts as no answer) does not ask again.
    cc::CueCaptureConsent next_run(&store, nullptr, false);
    // Both must be false: the question is not asked twice, and silence does not count as
    // agreement.
    EXPECT_FALSE(next_run.prompt_due());
    EXPECT_FALSE(next_run.granted());
    EXPECT_EQ(tarvo::views::maybe_show_consent_prompt(&host, &next_run, busy_test()), nullptr);
}

TEST_F(ConsentCard, LayoutTextsAndClickOnlyButtons) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    // Built directly instead of through the offer, so it stays hidden and can live on the stack.
    // It is destroyed before the host, which therefore never deletes it as a child.
    CueCaptureConsentPrompt card(&host, &consent, busy_test());
    EXPECT_TRUE(card.isHidden());  // created hidden
    QStringList expected;
    for (const auto& p : tarvo::views::CONSENT_PARAGRAPHS()) expected << p.render();
    // Pins the number of paragraphs, so the comparison below cannot pass with two empty lists.
    ASSERT_EQ(expected.size(), 6);
    EXPECT_EQ(hint_texts(&card), expected);
    EXPECT_EQ(card.decline_button->text(), QStringLiteral("不用了"));
    EXPECT_EQ(card.accept_button->text(), QStringLiteral("开启"));
    EXPECT_EQ(card.close_button->toolTip(), QStringLiteral("关闭"));
    EXPECT_EQ(card.close_button->accessibleName(), QStringLiteral("关闭"));
    // With click focus a button cannot be reached with the Tab key, so a key pressed while working
    // in the host does not answer the question by accident.
    for (QWidget* b : {static_cast<QWidget*>(card.close_button), static_cast<QWidget*>(card.decline_button),
                       static_cast<QWidget*>(card.accept_button)})
        EXPECT_EQ(b->focusPolicy(), Qt::ClickFocus);
    bool has_title = false;
    for (QLabel* l : card.findChildren<QLabel*>())
        has_title |= l->property("role").toString() == QLatin1String("section") && l->text() == QStringLiteral("帮助改进字幕追踪");
    EXPECT_TRUE(has_title);
    EXPECT_TRUE(card.styleSheet().contains(QStringLiteral("QFrame#cueCaptureConsentPrompt {")));
    // A leftover placeholder would mean that the theme colours were not filled into the style
    // sheet.
    EXPECT_FALSE(card.styleSheet().contains(QStringLiteral("$surface")));
}

// Closing with the corner button is a real answer and stores "declined", just like the decline
// button. This differs from a card put away by a starting show, which stores nothing.
TEST_F(ConsentCard, EachAnswerPutsTheCardAwayThenRecords) {
    struct Row {
        const char* name;
        std::function<void(CueCaptureConsentPrompt*)> press;
        const char* choice;
        bool granted;
    };
    const Row rows[] = {
        {"turn on", [](CueCaptureConsentPrompt* c) { QTest::mouseClick(c->accept_button, Qt::LeftButton); }, "granted", true},
        {"no thanks", [](CueCaptureConsentPrompt* c) { QTest::mouseClick(c->decline_button, Qt::LeftButton); }, "declined", false},
        {"close", [](CueCaptureConsentPrompt* c) { QTest::mouseClick(c->close_button, Qt::LeftButton); }, "declined", false},
    };
    host.show();
    for (const Row& row : rows) {
        store.clear();
        cc::CueCaptureConsent consent(&store, nullptr, false);
        // The guarded pointer becomes null when the card is deleted, which the last check of the
        // loop relies on.
        QPointer<CueCaptureConsentPrompt> card = tarvo::views::maybe_show_consent_prompt(&host, &consent, busy_test());
        ASSERT_TRUE(card) << row.name;
        bool closed_when_recorded = false;
        // Samples the card at the moment the consent reports its change. If the answer were
        // recorded before the card closed, the flag would stay false.
        QObject::connect(&consent, &cc::CueCaptureConsent::changed, [&] { closed_when_recorded = card && card->is_closed(); });
        row.press(card);
        EXPECT_TRUE(card->is_closed()) << row.name;
        EXPECT_FALSE(card->isVisible()) << row.name;
        EXPECT_EQ(stored_choice(), QString::fromLatin1(row.choice)) << row.name;
        EXPECT_EQ(consent.granted(), row.granted) << row.name;
        // Checked for the granting row only: declining leaves granted() at false, so no change is
        // signalled and the flag is never set.
        if (row.granted) { EXPECT_TRUE(closed_when_recorded) << row.name; }
        // deleteLater() only posts an event, and no event loop runs here to deliver it, so the
        // deferred deletions are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(card) << row.name;  // deletion was scheduled
    }
}

// A signal from the show makes the card ask the busy test again. The first signal arrives with
// busy false and the card stays; the second arrives with busy true and the card closes, leaving
// the question unanswered.
TEST_F(ConsentCard, AShowStartingPutsItAwayWithoutAnAnswer) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    ShowSource source;
    CueCaptureConsentPrompt* card = tarvo::views::maybe_show_consent_prompt(
        &host, &consent, busy_test(), {tarvo::views::show_signal(&source, &ShowSource::stateChanged)});
    ASSERT_NE(card, nullptr);
    emit source.stateChanged(QStringLiteral("connecting"));  // not running yet
    EXPECT_FALSE(card->is_closed());
    busy = true;
    emit source.stateChanged(QStringLiteral("live"));
    EXPECT_TRUE(card->is_closed());
    EXPECT_FALSE(store.contains(QStringLiteral("capture/consent_choice")));
    EXPECT_FALSE(consent.granted());
}

TEST_F(ConsentCard, AChoiceMadeElsewhereRemovesTheCardOnlyWhenItChanges) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    CueCaptureConsentPrompt* card = tarvo::views::maybe_show_consent_prompt(&host, &consent, busy_test());
    ASSERT_NE(card, nullptr);
    // Nothing was granted before, so false changes nothing for listeners and the card stays open.
    // The next call goes from false to true and does signal.
    consent.choose(false);  // the state already held: no change signal
    EXPECT_FALSE(card->is_closed());
    consent.choose(true);
    EXPECT_TRUE(card->is_closed());
    card->put_away();  // safe again
    EXPECT_TRUE(card->is_closed());
}

TEST_F(ConsentCard, PlacementInTheHostsBottomRightCorner) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    host.show();
    CueCaptureConsentPrompt* card = tarvo::views::maybe_show_consent_prompt(&host, &consent, busy_test());
    ASSERT_NE(card, nullptr);
    // The height depends on the width because the paragraphs wrap, so expected positions are
    // worked out from the card itself and not from fixed numbers that vary with the font.
    const int natural = card->heightForWidth(440);
    ASSERT_GT(natural, 100);
    struct Row {
        QSize host;
        QRect expected;
    };
    // The card is 440 px wide with a 20 px margin, so at a host width of 800 its left edge is 800
    // - 440 - 20 = 340. A host of 300 leaves 300 - 2 * 20 = 260 for the card. In the last row the
    // bottom margin would put the top at 30 - 20 = 10, so it is held at 20 and only 10 px remain
    // below.
    const Row rows[] = {
        {{800, 900}, {800 - 440 - 20, 900 - natural - 20, 440, natural}},
        {{300, 2000}, {20, 2000 - card->heightForWidth(260) - 20, 260, card->heightForWidth(260)}},
        {{800, natural + 30}, {340, 20, 440, natural}},  // too low: the top stays 20 px in
    };
    for (const Row& row : rows) {
        host.resize(row.host);  // a resize of the host re-places the card
        QCoreApplication::processEvents();
        EXPECT_EQ(card->geometry(), row.expected) << row.host.width() << "x" << row.host.height();
    }
}

TEST_F(ConsentCard, LanguageSwitchReachesTextsAndTheLink) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    CueCaptureConsentPrompt card(&host, &consent, busy_test());
    EXPECT_TRUE(card.privacy_link->text().contains(QStringLiteral("隐私政策")));
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("en"));
    tarvo::i18n::refresh();
    bool title_english = false;
    for (QLabel* l : card.findChildren<QLabel*>()) title_english |= l->text() == QStringLiteral("Help improve surtitle tracking");
    EXPECT_TRUE(title_english);
    // The third paragraph is compared with the translation of its source text. The next check
    // makes sure that it really was translated, since an untranslated text would equal itself.
    EXPECT_EQ(hint_texts(&card)[2], tarvo::i18n::render_message(QStringLiteral("不会记录：台词、角色名、剧本名、账号信息。"), {}));
    EXPECT_FALSE(hint_texts(&card)[2].contains(QStringLiteral("台词")));
    // The link word is rich text: it follows at the language event.
    EXPECT_TRUE(card.privacy_link->text().contains(QStringLiteral("隐私政策")));
    // Neither the language setter nor refresh() updated the link, as the check above shows, so the
    // event is emitted by hand.
    emit tarvo::i18n::events()->changed(QStringLiteral("en"));
    EXPECT_TRUE(card.privacy_link->text().contains(QStringLiteral(">Privacy Policy</a>")));
    // The tests below that do not use the fixture set no language of their own, so Chinese is put
    // back for them.
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
    tarvo::i18n::refresh();
}

TEST(ConsentTexts, TwoParentsGetIndependentSets) {
    auto first = std::make_unique<QWidget>();
    QWidget second;
    auto* a = new QVBoxLayout(first.get());
    auto* b = new QVBoxLayout(&second);
    tarvo::views::add_consent_text(a, first.get());
    tarvo::views::add_consent_text(b, &second);
    EXPECT_EQ(a->count(), 6);
    EXPECT_EQ(b->count(), 6);
    // Deleting the first parent takes its labels with it. The second set must remain complete,
    // which would fail if the two layouts shared any label.
    first.reset();
    const QList<QLabel*> left = second.findChildren<QLabel*>();
    ASSERT_EQ(left.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(left[i]->text(), tarvo::views::CONSENT_PARAGRAPHS()[i].render());
        EXPECT_TRUE(left[i]->wordWrap());
    }
}

namespace {

// The process's facade takes one public configuration from the scripted worker.
void apply_session_privacy_url(tarvo::testing::ScriptedSession& scripted, const tarvo::utils::Json& value) {
    // The value is JSON so that a caller can pass an address or null, the latter to withdraw an
    // address set earlier.
    scripted.worker.set_result("fetch_public_config", {{"public_config", {{"privacy_policy_url", value}}}});
    bool done = false;
    // Both callbacks set the flag, so the wait also ends when the fetch fails; the callers' own
    // checks on the links then show whether the address arrived.
    tarvo::core::get_user_session()->fetch_public_config([&] { done = true; }, [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return done; }, 8000));
}

}  // namespace

TEST(ConsentTexts, PrivacyLinkIgnoresTheServersAddress) {
    tarvo::testing::ScriptedSession scripted(/*as_process_session=*/true);
    const QString elsewhere = QStringLiteral("https://pelsa.cn/elsewhere");
    apply_session_privacy_url(scripted, elsewhere.toStdString());
    QWidget parent;
    tarvo::views::PrivacyPolicyLink ordinary(&parent);
    tarvo::views::PrivacyPolicyLink* consent_link = tarvo::views::consent_privacy_link(&parent);
    // Without this check the test could pass although the server's address never took effect.
    EXPECT_EQ(ordinary.url(), elsewhere);  // the session's page is in force for other links
    EXPECT_EQ(consent_link->url(), QString::fromLatin1(tarvo::integrations::PRIVACY_POLICY_FALLBACK_URL));
    EXPECT_FALSE(consent_link->isHidden());
    // Null takes the address out of force again, and the same ordinary link follows without being
    // rebuilt.
    apply_session_privacy_url(scripted, nullptr);
    EXPECT_NE(ordinary.url(), elsewhere);
}

#include "cue_capture_consent_prompt_test.moc"
