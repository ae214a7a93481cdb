// The built-in notice that capture is on by default: its one entry, its
// texts, and its place in the announcement snapshots.
#include "app/core/cue_capture/cue_capture_notice.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/announcements.h"
#include "app/edition/edition.h"
#include "app/integrations/privacy_policy.h"

namespace cc = tarvo::core::cue_capture;
using tarvo::config::AnnouncementSettings;

TEST(CueCaptureNotice, EntryValidatesWithItsFields) {
    // Passing the entry through the general parser shows that it meets the rules for
    // announcements: an entry the parser dropped would leave the list empty, and the assertion
    // stops the test before entries[0] is read.
    const std::vector<tarvo::core::AnnouncementEntry> entries = tarvo::core::entries_from_dicts({cc::notice_entry()});
    ASSERT_EQ(entries.size(), 1u);
    const tarvo::core::AnnouncementEntry& e = entries[0];
    EXPECT_EQ(e.id, QStringLiteral("cue-capture-default-on-1"));
    EXPECT_EQ(e.level, QStringLiteral("important"));
    EXPECT_EQ(e.published_at.to_datetime(), QDateTime(QDate(2026, 11, 6), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(e.link_url, QString::fromLatin1(tarvo::integrations::PRIVACY_POLICY_FALLBACK_URL));
    // None of the optional limits is set, so the entry itself carries no time window, version
    // range, platform list or edition list that could narrow where it appears.
    EXPECT_FALSE(e.start_at || e.end_at || e.min_version || e.max_version || e.platforms || e.editions);
    const std::pair<const char*, const char*> titles[] = {
        {"zh", "「帮助改进字幕追踪」已默认开启"},
        {"en", "“Help improve surtitle tracking” is on by default"},
        {"fr", "« Aider à améliorer le suivi des surtitres » est activé par défaut"}};
    const std::pair<const char*, const char*> labels[] = {
        {"zh", "隐私政策"}, {"en", "Privacy Policy"}, {"fr", "Politique de confidentialité"}};
    for (const auto& [code, text] : titles) EXPECT_EQ(*e.title.find(code), QString::fromUtf8(text)) << code;
    // The label is optional, so its presence is asserted before the loop below dereferences it.
    ASSERT_TRUE(e.link_label);
    for (const auto& [code, text] : labels) EXPECT_EQ(*e.link_label->find(code), QString::fromUtf8(text)) << code;
}

TEST(CueCaptureNotice, EachBodyIsThreeParagraphs) {
    const std::pair<const char*, const char*> last_paragraph[] = {
        {"zh", "可以随时在「设置」中关闭。"},
        {"en", "You can turn this off at any time in Settings."},
        {"fr", "Vous pouvez désactiver cette fonction à tout moment dans les Réglages."}};
    for (const auto& [code, last] : last_paragraph) {
        const QString body = QString::fromStdString(cc::notice_entry()["body"][code].get<std::string>());
        // Three paragraphs need two blank lines, which makes 2 x 2 = 4 line breaks. Together with
        // the split into three parts, this rules out a single line break inside a paragraph.
        EXPECT_EQ(body.count(QStringLiteral("\n")), 4) << code;
        const QStringList parts = body.split(QStringLiteral("\n\n"));
        ASSERT_EQ(parts.size(), 3) << code;
        // A run of three line breaks would still split, but would leave one at the edge of a part,
        // which is caught here.
        for (const QString& p : parts) EXPECT_TRUE(!p.isEmpty() && !p.startsWith('\n') && !p.endsWith('\n')) << code;
        EXPECT_EQ(parts[2], QString::fromUtf8(last)) << code;
    }
    const QString fr = QString::fromStdString(cc::notice_entry()["body"]["fr"].get<std::string>());
    // Guards the French typography: the curly apostrophe and the space before the colon are easily
    // lost when the text is edited.
    EXPECT_TRUE(fr.contains(QString::fromUtf8("l’envoie")) && fr.contains(QStringLiteral(" : aucun")));
}

TEST(CueCaptureNotice, OfferedExactlyWhereCaptureIsOnByDefault) {
    const tarvo::config::AnnouncementEntries entries = cc::built_in_entries();
    // The expected list depends on the edition being built, so either branch may run; the notice
    // must be absent where capture is off by default.
    if (tarvo::edition::cue_capture_default_on()) {
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], cc::notice_entry());
    } else {
        EXPECT_TRUE(entries.empty());
    }
    // The same object on every call.
    EXPECT_EQ(&cc::notice_entry(), &cc::notice_entry());
}

TEST(CueCaptureNotice, OfflineTheCentreHoldsOnlyTheNotice) {
    ASSERT_TRUE(tarvo::edition::cue_capture_default_on()) << "this build captures by default";
    // Registration comes before the provider is fetched from the shared settings below, so that
    // the controller under test can be given the notice.
    cc::register_built_in_notice();
    QTemporaryDir dir;
    AnnouncementSettings settings;
    settings.endpoint_url = QString();
    // State and cache live in the temporary directory, which keeps the run apart from real user
    // files and lets both controllers share one state file.
    settings.state_file_path = dir.filePath(QStringLiteral("state.json"));
    settings.cache_file_path = dir.filePath(QStringLiteral("cache.json"));
    settings.built_in_entries_provider = tarvo::config::get_announcement_settings().built_in_entries_provider;
    {
        // The inner scope destroys this controller before the next one is built, so the second can
        // know of the reading only through what was saved.
        tarvo::core::AnnouncementController controller(&settings);
        controller.start(600000);
        const tarvo::core::AnnouncementSnapshot snapshot = controller.snapshot();
        ASSERT_EQ(snapshot.items.size(), 1u);
        EXPECT_EQ(snapshot.items[0].id, QString::fromLatin1(cc::NOTICE_ID));
        EXPECT_EQ(snapshot.unread_ids, tarvo::core::IdSet{QString::fromLatin1(cc::NOTICE_ID)});
        controller.mark_read({QString::fromLatin1(cc::NOTICE_ID)});
    }
    // Read once, read for good: the id does not change between runs.
    tarvo::core::AnnouncementController next(&settings);
    next.start(600000);
    EXPECT_EQ(next.snapshot().items.size(), 1u);
    // The notice is still listed but no longer unread, which shows that the read mark is kept by
    // id and does not remove the item.
    EXPECT_TRUE(next.snapshot().unread_ids.empty());
    // The source is static and would outlive this test, so it is reset to keep the notice out of
    // other tests in the same process.
    AnnouncementSettings::set_shipped_entries_source({});
}
