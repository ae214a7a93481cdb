// The announcement card and the announcement centre window.
#include "app/views/announcement_dialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <time.h>

#include "app/core/announcements.h"
#include "app/i18n/i18n.h"
#include "tests/support/chinese_interface.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

namespace tarvo::views {
namespace {

using core::Announcement;
using core::AnnouncementSnapshot;

// Records what would have gone to the system browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The slot is looked up by its name, so `open` must remain a slot of a Q_OBJECT class. Only
    // https is redirected here; an http address would not show up in `opened`.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // Qt keeps the registered object until it is told otherwise, so the handler has to go together
    // with the catcher.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Two suites with one set-up between them; the Chinese texts expected below rely on the language
// that ChineseInterfaceTest puts in force.
class AnnouncementCard : public testing::ChineseInterfaceTest {};
class AnnouncementCenter : public testing::ChineseInterfaceTest {};

// The title carries markup so that a label which interpreted it would be noticed. The publication
// time ends in 59 seconds, so rounding to the nearest minute would give a different text from
// cutting the seconds off.
Announcement item(const char* id, const char* level = "info") {
    Announcement a;
    a.id = QString::fromLatin1(id);
    a.level = QString::fromLatin1(level);
    a.title = QStringLiteral("<b>标题</b>");
    a.body = QStringLiteral("正文");
    a.published_at = core::Instant::from_datetime(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 59), QTimeZone::utc()));
    return a;
}

// Marks each item as unread and leaves source, error and data time at their defaults. The ids are
// taken from s.items because the parameter has been moved from by then.
AnnouncementSnapshot snapshot_of(std::vector<Announcement> items) {
    AnnouncementSnapshot s;
    s.items = std::move(items);
    for (const Announcement& a : s.items) s.unread_ids.insert(a.id);
    return s;
}

TEST(AnnouncementTimes, FormattersGiveLocalMinutesOrNothing) {
    const QDateTime utc(QDate(2025, 3, 7), QTime(9, 5, 59), QTimeZone::utc());
    EXPECT_EQ(format_announcement_time(utc), utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // Noon at an offset of five hours east is 07:00 UTC; the formatter has to convert from the
    // value's own offset to local time, not reuse its clock fields.
    const QDateTime other(QDate(2025, 3, 7), QTime(12, 0), QTimeZone(3600 * 5));
    EXPECT_EQ(format_announcement_time(other), other.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // Without zone information the fields count as UTC; shown in local time.
    testing::ScopedEnv zone("TZ", QByteArray("UTC-8"));
    // In a POSIX TZ value the sign counts westward, so "UTC-8" lies eight hours east of UTC and
    // 12:00 UTC reads 20:00. The C library picks up the changed variable through tzset.
    tzset();
    EXPECT_EQ(format_announcement_time(QDateTime(QDate(2025, 3, 7), QTime(12, 0))), QStringLiteral("2025-03-07 20:00"));
    EXPECT_EQ(format_announcement_time(QDateTime(QDate(2025, 3, 7), QTime(12, 0))),
              format_announcement_time(QDateTime(QDate(2025, 3, 7), QTime(12, 0), QTimeZone::utc())));
    // The variable changes again here, so tzset has to follow once more; without it the C library
    // could go on using the eight-hour offset for the checks below.
    zone.set(std::nullopt);
    tzset();
    EXPECT_EQ(format_announcement_time(std::nullopt), QString());
    EXPECT_EQ(format_announcement_time(QDateTime()), QString());
    // The fraction is cut, not rounded: 1741338359 is 09:05:59 UTC, so rounding .9 up would move
    // the shown minute to 09:06.
    EXPECT_EQ(format_data_time(1741338359.9), QDateTime::fromSecsSinceEpoch(1741338359).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // Zero counts as no time at all, and 1e300 is finite but far beyond a 64-bit count of seconds,
    // so a check for infinity and NaN alone would not be enough.
    for (double bad : {0.0, std::numeric_limits<double>::infinity(), std::nan(""), 1e300})
        EXPECT_FALSE(format_data_time(bad)) << bad;
    EXPECT_FALSE(format_data_time(std::nullopt));
}

// Server text must reach the labels as plain text, so the tags in the title are shown as typed.
// The row mark and the tag label depend on the level, and a card without a link has a null
// link_button, which callers must check.
TEST_F(AnnouncementCard, ShowsServerTextsPlainlyAndMarksImportantRows) {
    Announcement important = item("a", "important");
    AnnouncementItemCard card(important);
    EXPECT_EQ(card.objectName(), QStringLiteral("announcementCard"));
    EXPECT_EQ(card.announcement_id, QStringLiteral("a"));
    EXPECT_TRUE(card.property("important").toBool());
    ASSERT_NE(card.important_tag, nullptr);
    EXPECT_EQ(card.important_tag->text(), QStringLiteral("重要"));
    EXPECT_EQ(card.title_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(card.title_label->text(), QStringLiteral("<b>标题</b>"));
    EXPECT_EQ(card.time_label->text(), format_announcement_time(important.published_at.to_datetime()));
    EXPECT_EQ(card.link_button, nullptr);

    // The level is compared exactly: a capital letter or a leading space makes it an ordinary row,
    // with no tag label created.
    for (const char* level : {"Important", " important", "info"}) {
        AnnouncementItemCard plain(item("b", level));
        EXPECT_FALSE(plain.property("important").toBool()) << level;
        EXPECT_EQ(plain.important_tag, nullptr) << level;
    }
    // A link that is present but empty is treated like a missing one: the card's own link_url ends
    // up without a value and no button is made.
    Announcement empty_link = item("c");
    empty_link.link_url = QString();
    AnnouncementItemCard no_link(empty_link);
    EXPECT_FALSE(no_link.link_url);
    EXPECT_EQ(no_link.link_button, nullptr);
}

// The button is created for refused addresses too; the check happens on the click, which then logs
// a refusal and opens nothing. Each refused row departs from the accepted one in a single respect:
// scheme, embedded credentials, port or host.
TEST_F(AnnouncementCard, LinksOpenOnlyWhenTheDownloadAllowListAcceptsThem) {
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    UrlCatcher catcher;
    struct Row {
        const char* url;
        bool opens;
    };
    const Row rows[] = {{"https://www.pelsa.app/news", true},      {"http://www.pelsa.app/news", false},
                        {"https://u:p@www.pelsa.app/news", false}, {"https://www.pelsa.app:8443/news", false},
                        {"https://evil.example/news", false}};
    for (const Row& row : rows) {
        // A new capture for each row, so the refusal count starts from zero and can be compared
        // with exactly one or none.
        testing::LogCapture log;
        Announcement a = item("l");
        a.link_url = QString::fromLatin1(row.url);
        AnnouncementItemCard card(a);
        ASSERT_NE(card.link_button, nullptr);
        EXPECT_EQ(card.link_button->text(), QStringLiteral("View details"));
        // The catcher is shared by the rows, so the address opened by an earlier one must be
        // dropped before the click.
        catcher.opened.clear();
        card.link_button->click();
        EXPECT_EQ(catcher.opened.size(), row.opens ? 1 : 0) << row.url;
        EXPECT_EQ(log.count_containing(QStringLiteral("Refusing to open an announcement link that is not allowed")),
                  row.opens ? 0 : 1) << row.url;
    }
    Announcement labelled = item("m");
    labelled.link_url = QStringLiteral("https://www.pelsa.app/");
    labelled.link_label = QStringLiteral("Read");
    // A label sent by the server replaces the default wording, which the rows above checked in
    // English.
    EXPECT_EQ(AnnouncementItemCard(labelled).link_button->text(), QStringLiteral("Read"));
}

// Without a controller the window must still build and close. The checks use isHidden, which
// reports the widget's own flag; isVisible would be false for each child here because the dialog
// is never shown.
TEST_F(AnnouncementCenter, EmptyWithoutControllerOrSnapshot) {
    AnnouncementCenterDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("通知"));
    EXPECT_FALSE(dialog.isModal());
    EXPECT_FALSE(dialog.empty_label->isHidden());
    EXPECT_TRUE(dialog.scroll_area->isHidden());
    EXPECT_TRUE(dialog.banner_label->isHidden());
    EXPECT_TRUE(dialog.displayed_ids().isEmpty());
    dialog.request_refresh();  // no controller: nothing happens
    EXPECT_TRUE(dialog.refresh_button->isEnabled());
    dialog.reject();
}

TEST_F(AnnouncementCenter, ImportantFirstAndNoRebuildForReadStateAlone) {
    // The ordinary item comes first in the input, so the expected x1, x2, i1 shows that important
    // items move up while x1 and x2 keep their order.
    AnnouncementSnapshot s = snapshot_of({item("i1"), item("x1", "important"), item("x2", "important")});
    AnnouncementCenterDialog dialog(nullptr, s);
    EXPECT_EQ(dialog.displayed_ids(), (QStringList{"x1", "x2", "i1"}));
    ASSERT_EQ(dialog.cards.size(), 3u);
    // Only the top card carries the "first" property, so it depends on the position after sorting,
    // not on the input order.
    EXPECT_TRUE(dialog.cards[0]->property("first").toBool());
    EXPECT_FALSE(dialog.cards[1]->property("first").toBool());
    EXPECT_TRUE(dialog.empty_label->isHidden());
    EXPECT_FALSE(dialog.scroll_area->isHidden());

    const std::vector<AnnouncementItemCard*> before = dialog.cards;
    // Changes only what the cards don't show: read state, source and data time. render_snapshot
    // then returns false and keeps the very same card objects, while the banner is updated all the
    // same.
    AnnouncementSnapshot read = s;
    read.unread_ids.clear();
    read.source = QStringLiteral("fallback");
    read.data_time = 1741338359.0;
    EXPECT_FALSE(dialog.render_snapshot(read));
    EXPECT_EQ(dialog.cards, before);
    EXPECT_FALSE(dialog.banner_label->isHidden());  // the banner still follows

    // A changed title counts as a change of the list, so the cards are built anew. `before` may
    // then point to cards that are gone: it may be compared, but not dereferenced.
    AnnouncementSnapshot changed = read;
    changed.items[0].title = QStringLiteral("new");
    EXPECT_TRUE(dialog.render_snapshot(changed));
    EXPECT_NE(dialog.cards, before);
}

// The wording depends on what there is to show. A fallback with items and a known time names that
// time; a fallback or an error with no items asks the user to try later. An error that is present
// but empty doesn't count as an error, so the last row has no banner.
TEST_F(AnnouncementCenter, BannerTable) {
    struct Row {
        const char* name;
        std::optional<QString> source;
        std::optional<QString> error;
        std::optional<double> data_time;
        bool items;
        std::optional<QString> text;  // nullopt: hidden
    };
    // Can be dereferenced without a check because a positive, finite number of seconds yields a
    // text; zero would not.
    const QString time = *format_data_time(1741338359.0);
    const Row rows[] = {
        {"fresh cache", QStringLiteral("cache"), std::nullopt, 1741338359.0, true, std::nullopt},
        {"fallback with time", QStringLiteral("fallback"), QStringLiteral("down"), 1741338359.0, true,
         QStringLiteral("暂时无法连接服务器，显示的是 %1 的内容").arg(time)},
        {"fallback no items", QStringLiteral("fallback"), std::nullopt, 1741338359.0, false,
         QStringLiteral("暂时无法连接服务器，请稍后再试。")},
        {"error only", std::nullopt, QStringLiteral("down"), std::nullopt, false, QStringLiteral("暂时无法连接服务器，请稍后再试。")},
        {"empty error", QStringLiteral("network"), QString(), std::nullopt, true, std::nullopt},
    };
    for (const Row& row : rows) {
        AnnouncementSnapshot s = row.items ? snapshot_of({item("a")}) : AnnouncementSnapshot{};
        s.source = row.source;
        s.network_error = row.error;
        s.data_time = row.data_time;
        AnnouncementCenterDialog dialog(nullptr, s);
        EXPECT_EQ(dialog.banner_label->isHidden(), !row.text) << row.name;
        if (row.text) {
            EXPECT_EQ(dialog.banner_label->text(), *row.text) << row.name;
        }
    }
}

// Gives each test its own cache and state files in a temporary directory, so nothing read or saved
// by one test reaches another. Controllers receive a pointer to `settings`, so declare this object
// before them. `dir` is the first member and is therefore destroyed last.
struct ControllerEnv {
    QTemporaryDir dir;
    config::AnnouncementSettings settings;
    ControllerEnv() {
        settings.endpoint_url = QStringLiteral("http://127.0.0.1:9/none");  // nothing listens
        settings.cache_file_path = dir.filePath(QStringLiteral("c.json"));
        settings.state_file_path = dir.filePath(QStringLiteral("s.json"));
        // Bounds an attempt that hangs instead of being refused, well inside the 5000 ms that the
        // refresh test waits.
        settings.request_timeout_seconds = 0.5;
    }
};

TEST_F(AnnouncementCenter, RefreshButtonFollowsTheController) {
    ControllerEnv env;
    // A copy, so switching the feature off here doesn't affect the second controller, which uses
    // env.settings.
    config::AnnouncementSettings off = env.settings;
    off.enabled = false;
    core::AnnouncementController disabled(&off);
    AnnouncementCenterDialog idle(&disabled);
    // A disabled controller starts no refresh, so the button must not enter the refreshing state:
    // no publication would come to end it.
    idle.request_refresh();
    EXPECT_TRUE(idle.refresh_button->isEnabled());
    EXPECT_EQ(idle.refresh_button->text(), QStringLiteral("刷新"));

    core::AnnouncementController controller(&env.settings);
    AnnouncementCenterDialog dialog(&controller);
    // Shown because a hidden window never reports displayed items; only for a visible one does the
    // count of zero below say anything about the list.
    dialog.show();
    QSignalSpy displayed(&dialog, &AnnouncementCenterDialog::items_displayed);
    dialog.request_refresh();
    // Checked straight after the request, before events are processed: the button, its text and
    // the guard change within request_refresh itself.
    EXPECT_FALSE(dialog.refresh_button->isEnabled());
    EXPECT_EQ(dialog.refresh_button->text(), QStringLiteral("正在刷新…"));
    EXPECT_TRUE(dialog._refresh_guard->isActive());
    // The failed fetch still publishes; that ends the refreshing state.
    ASSERT_TRUE(testing::wait_until([&] { return dialog.refresh_button->isEnabled(); }, 5000));
    EXPECT_EQ(dialog.refresh_button->text(), QStringLiteral("刷新"));
    EXPECT_FALSE(dialog.banner_label->isHidden());
    EXPECT_EQ(displayed.count(), 0);  // still no items: the list did not change

    dialog.reject();  // finished: the window stops listening
    // mark_read makes the controller publish, which is how the next test feeds its window. After
    // reject that publication must not wake the guard again.
    controller.mark_read({QStringLiteral("x")});
    EXPECT_FALSE(dialog._refresh_guard->isActive());
}

TEST_F(AnnouncementCenter, LiveUpdatesReportDisplayedIdsOnlyWhenVisibleAndRebuilt) {
    ControllerEnv env;
    // Supplies one entry without a network or cache file. Its texts are keyed by language, and
    // "zh" matches the language the suite puts in force.
    env.settings.built_in_entries_provider = [] {
        return config::AnnouncementEntries{nlohmann::ordered_json{{"id", "b1"}, {"level", "info"},
                                                                  {"published_at", "2025-01-01T00:00:00Z"},
                                                                  {"title", {{"zh", "t"}}}, {"body", {{"zh", "b"}}}}};
    };
    core::AnnouncementController controller(&env.settings);
    // Created without a snapshot, so the window starts empty and takes its first list from the
    // first publication.
    AnnouncementCenterDialog dialog(&controller);
    QSignalSpy displayed(&dialog, &AnnouncementCenterDialog::items_displayed);
    // The id belongs to no item; the call serves only to make the controller publish.
    controller.mark_read({QStringLiteral("zz")});  // hidden window: rebuilt, nothing reported
    EXPECT_EQ(dialog.displayed_ids(), QStringList{QStringLiteral("b1")});
    EXPECT_EQ(displayed.count(), 0);
    dialog.show();
    // The id is on display this time, but only its read state changes. The window is visible now,
    // so the missing report comes from the missing rebuild.
    controller.mark_read({QStringLiteral("b1")});  // same items: no rebuild, nothing reported
    EXPECT_EQ(displayed.count(), 0);
}

}  // namespace
}  // namespace tarvo::views

#include "announcement_dialog_test.moc"
