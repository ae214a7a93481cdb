// Document validation, item parsing, targeting and snapshots.
#include "app/core/announcements.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace tarvo::core {
namespace {

using Json = nlohmann::ordered_json;
const QStringList HOSTS{QStringLiteral(" WWW.Example.COM "), QStringLiteral("example.com")};

// The smallest item that parses. Tests start from it and change what they are about, so a required
// field added to the parser must be added here too, or the rows that expect success will fail.
// Optional keys are left out on purpose.
Json item(const char* id = "a1") {
    return Json{{"id", id}, {"level", "info"}, {"published_at", "2025-03-07T09:05:00Z"},
                {"title", {{"zh", "标题"}}}, {"body", {{"zh", "正文"}}}};
}

// Turns the outcome into one string, so a table row can state either an error text or success.
// Only the validation error is caught; another exception type would escape and fail the test.
std::string error_of(const Json& value) {
    try {
        parse_entry(value, HOSTS);
    } catch (const AnnouncementValidationError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(AnnouncementTimestamps, AcceptsOnlyTheUtcForm) {
    // These three fix the unit and the scaling of the fraction. One second is 1000000
    // microseconds; ".5" is read as a decimal fraction and gives 500000, not 5; ".000123" uses all
    // six digits and gives 123.
    EXPECT_EQ(parse_timestamp("1970-01-01T00:00:01Z").micros, 1000000);
    EXPECT_EQ(parse_timestamp("1970-01-01T00:00:00.5Z").micros, 500000);
    EXPECT_EQ(parse_timestamp("1970-01-01T00:00:00.000123Z").micros, 123);
    EXPECT_NO_THROW(parse_timestamp("2024-02-29T00:00:00Z"));
    // Each string breaks one rule. In order: seven fraction digits, a small z, a numeric offset, a
    // blank in place of T, a trailing newline, fullwidth digits, 29 February in a common year,
    // year zero, month 13, 31 April, hour 24 and second 60.
    const char* refused[] = {"2025-01-01T00:00:00.1234567Z", "2025-01-01T00:00:00z", "2025-01-01T00:00:00+00:00",
                             "2025-01-01 00:00:00Z", "2025-01-01T00:00:00Z\n", "２０２５-01-01T00:00:00Z",
                             "2023-02-29T00:00:00Z", "0000-01-01T00:00:00Z", "2025-13-01T00:00:00Z",
                             "2025-04-31T00:00:00Z", "2025-01-01T24:00:00Z", "2025-01-01T00:00:60Z"};
    for (const char* text : refused) EXPECT_THROW(parse_timestamp(text), AnnouncementValidationError) << text;
    try {
        parse_timestamp(5);
        // Without this, a call that wrongly returned would skip the handler and the test would
        // pass with nothing checked.
        ADD_FAILURE();
    } catch (const AnnouncementValidationError& error) {
        EXPECT_STREQ(error.what(), "timestamp must be a string");
    }
}

TEST(AnnouncementItems, FirstProblemIsReported) {
    struct Row {
        const char* name;
        // Applied to a fresh valid item just before it is parsed. A row that changes nothing is
        // the control: it shows that the starting item itself is accepted.
        std::function<void(Json&)> edit;
        std::string message;
    };
    // One over the limit of 120. The row's lambda holds this by reference, so it has to be
    // declared before the table and outlive the loop that runs it.
    const std::string long_title(121, 'x');
    const Row rows[] = {
        {"valid", [](Json&) {}, "accepted"},
        {"absent id", [](Json& j) { j.erase("id"); }, "invalid id None"},
        {"id with blank", [](Json& j) { j["id"] = "a b"; }, "invalid id 'a b'"},
        {"id of 65", [](Json& j) { j["id"] = std::string(65, 'a'); }, "invalid id '" + std::string(65, 'a') + "'"},
        {"id of 64", [](Json& j) { j["id"] = std::string(64, 'a'); }, "accepted"},
        {"level case", [](Json& j) { j["level"] = "Important"; }, "invalid level 'Important'"},
        {"null published", [](Json& j) { j["published_at"] = nullptr; }, "published_at is required"},
        {"numeric published", [](Json& j) { j["published_at"] = 5; }, "published_at: timestamp must be a string"},
        {"title without zh", [](Json& j) { j["title"] = {{"en", "t"}}; }, "title must contain 'zh'"},
        {"blank zh", [](Json& j) { j["title"]["zh"] = " \u3000"; }, "title.zh must be a non-empty string"},
        {"EN key", [](Json& j) { j["title"]["EN"] = "t"; }, "title has invalid language code 'EN'"},
        {"zh_TW key", [](Json& j) { j["title"]["zh_TW"] = "t"; }, "title has invalid language code 'zh_TW'"},
        {"121 code points", [&](Json& j) { j["title"]["zh"] = long_title; }, "title.zh exceeds 120 characters"},
        {"120 emoji", [](Json& j) {
             std::string s;
             // One emoji takes four UTF-8 bytes and two UTF-16 units, so 120 of them make 480
             // bytes and 240 units. The item must still pass, which shows that the limit counts
             // code points and not storage units.
             for (int i = 0; i < 120; ++i) s += "😀";
             j["title"]["zh"] = s;
         }, "accepted"},
        {"body not object", [](Json& j) { j["body"] = "x"; }, "body must be an object of language -> text"},
        {"equal window", [](Json& j) { j["start_at"] = j["end_at"] = "2025-01-01T00:00:00Z"; },
         "start_at must be earlier than end_at"},
        {"bad end", [](Json& j) { j["end_at"] = 3; }, "end_at: timestamp must be a string"},
        {"equal versions", [](Json& j) { j["min_version"] = "2.0"; j["max_version"] = "2.0.0"; }, "accepted"},
        {"inverted versions", [](Json& j) { j["min_version"] = "2.10"; j["max_version"] = "2.9"; },
         "min_version must not be greater than max_version"},
        {"numeric version", [](Json& j) { j["min_version"] = 2; }, "min_version must be a dotted numeric string: 2"},
        {"beta version", [](Json& j) { j["max_version"] = "1.2-beta"; },
         "max_version must be a dotted numeric string: '1.2-beta'"},
        {"platform string", [](Json& j) { j["platforms"] = "darwin"; }, "platforms must be null or a non-empty list"},
        {"platform empty", [](Json& j) { j["platforms"] = Json::array(); }, "platforms must be null or a non-empty list"},
        {"platform linux", [](Json& j) { j["platforms"] = {"darwin", "linux"}; },
         "platforms contains unsupported value 'linux'"},
        {"edition case", [](Json& j) { j["editions"] = {"Release"}; }, "editions contains unsupported value 'Release'"},
        {"link string", [](Json& j) { j["link"] = "https://example.com"; }, "link must be null or an object"},
        {"link empty", [](Json& j) { j["link"] = Json::object(); }, "link.url is not an allowed https link: None"},
        {"link http", [](Json& j) { j["link"] = {{"url", "http://example.com/"}}; },
         "link.url is not an allowed https link: 'http://example.com/'"},
        {"label no zh", [](Json& j) { j["link"] = {{"url", "https://example.com/"}, {"label", {{"en", "x"}}}}; },
         "link.label must contain 'zh'"},
        {"label of 41", [](Json& j) {
             // The label has its own limit of 40, lower than the title's 120, so 41 plain letters
             // are enough to break it. The error text carries the nested path link.label.zh.
             j["link"] = {{"url", "https://example.com/"}, {"label", {{"zh", std::string(41, 'x')}}}};
         }, "link.label.zh exceeds 40 characters"},
        {"unknown keys ignored", [](Json& j) { j["extra"] = 1; j["link"] = {{"url", "https://example.com/"}, {"x", 1}}; },
         "accepted"},
    };
    for (const Row& row : rows) {
        // Built anew in each round, because the edits erase and overwrite keys and would otherwise
        // pile up from row to row.
        Json value = item();
        row.edit(value);
        EXPECT_EQ(error_of(value), row.message) << row.name;
    }
    // When the value itself has the wrong type, that is what must be reported, and not a missing
    // id.
    EXPECT_EQ(error_of(Json::array()), "announcement must be an object");
}

TEST(AnnouncementItems, FieldsKeepThePublishedForm) {
    Json value = item();
    // The blanks around the Chinese title must survive parsing. Blanks matter when deciding
    // whether a title is empty, as the blank zh row above shows, but the stored text is not
    // trimmed.
    value["title"] = {{"zh", " 标题 "}, {"pt-BR", "t"}};
    // A repeated platform is no error. The field is a set, so the two equal names end up as one
    // element.
    value["platforms"] = {"darwin", "darwin"};
    value["link"] = {{"url", "https://example.com/x?y#z"}};
    const AnnouncementEntry entry = parse_entry(value, HOSTS);
    EXPECT_EQ(*entry.title.find(QStringLiteral("zh")), QStringLiteral(" 标题 "));
    EXPECT_EQ(entry.platforms, (IdSet{QStringLiteral("darwin")}));
    EXPECT_EQ(entry.link_url, QStringLiteral("https://example.com/x?y#z"));
    // The link has a url but no label, and the item names no start time or editions. Such absent
    // optional fields must stay unset and not turn into empty values.
    EXPECT_FALSE(entry.link_label);
    EXPECT_FALSE(entry.start_at);
    EXPECT_FALSE(entry.editions);
}

TEST(AnnouncementLinks, PolicyTable) {
    struct Row {
        const char* url;
        bool allowed;
    };
    const Row rows[] = {
        {"https://example.com", true},
        {"https://example.com/p?q=1#f", true},
        {"https://example.com:443/", true},
        {"https://example.com:0443/", true},
        {"https://example.com:0000000000443/", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"https://www.example.com/", true},
        {"http://example.com/", false},
        {"https://example.com:8443/", false},
        {"https://user@example.com/", false},
        {"https://@example.com/", false},
        {"https://example.com\\x", false},
        {"https://example.com/\tx", false},
        {"https://example.com/ ", false},
        {"https://evilexample.com/", false},
        {"https:example.com/", false},
        {"https://[::1]/", false},
        {"https://[127.0.0.1]/", false},
        {"https://exa\xef\xbc\x8f" "mple.com/", false},  // fullwidth solidus becomes "/" under NFKC
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(is_allowed_link_url(row.url, HOSTS), row.allowed) << row.url;
    // A value that is not a string gets the answer false. An exception here would fail the test,
    // so callers can pass any JSON value.
    EXPECT_FALSE(is_allowed_link_url(5, HOSTS));
}

TEST(AnnouncementDocuments, StructureIsCheckedAsAWhole) {
    struct Row {
        Json document;
        const char* message;
    };
    // The version must be the integer 1. The string "1", true and 1.0 are all refused, and since
    // JSON numbers 1 and 1.0 compare equal in this library, a check by value alone would let 1.0
    // pass. An absent key is reported as None.
    const Row rows[] = {
        {Json::array(), "Announcements document must be a JSON object"},
        {Json{{"schema_version", 2}, {"announcements", Json::array()}}, "Unsupported announcements schema_version 2"},
        {Json{{"schema_version", "1"}, {"announcements", Json::array()}}, "Unsupported announcements schema_version '1'"},
        {Json{{"schema_version", true}, {"announcements", Json::array()}}, "Unsupported announcements schema_version True"},
        {Json{{"schema_version", 1.0}, {"announcements", Json::array()}}, "Unsupported announcements schema_version 1.0"},
        {Json{{"announcements", Json::array()}}, "Unsupported announcements schema_version None"},
        {Json{{"schema_version", 1}}, "announcements must be a list"},
        {Json{{"schema_version", 1}, {"announcements", Json::array()}}, ""},
    };
    for (const Row& row : rows) {
        // Stays empty when nothing is thrown, which is why the last row gives an empty message to
        // mean that the document is accepted.
        std::string got;
        try {
            validate_document(row.document);
        } catch (const AnnouncementValidationError& error) {
            got = error.what();
        }
        EXPECT_EQ(got, row.message) << row.document.dump();
    }
}

TEST(AnnouncementDocuments, ItemsBeyondFiftyAndDuplicatesAreSkipped) {
    testing::LogCapture log;
    Json document{{"schema_version", 1}, {"announcements", Json::array()}};
    // One item more than the limit, with ids id0 to id50. The ids must differ, or the duplicate
    // rule would remove items and blur the count. The temporary string lives until the end of the
    // statement, long enough for item() to copy it.
    for (int i = 0; i < 51; ++i) document["announcements"].push_back(item(("id" + std::to_string(i)).c_str()));
    EXPECT_EQ(parse_entries(document, HOSTS).size(), 50u);
    // Checked before the next parse, which goes over the same 51 items and may log again.
    EXPECT_EQ(log.count_containing(QStringLiteral("has 51 items; only the first 50 are used")), 1);
    // Index 3 is the fourth item, and the log calls it #3, so positions count from zero. The
    // result drops from 50 to 49 because the limit applies to positions in the list, not to the
    // number of valid items.
    document["announcements"][3]["level"] = "x";
    EXPECT_EQ(parse_entries(document, HOSTS).size(), 49u);  // the 51st is still not examined
    EXPECT_EQ(log.count_containing(QStringLiteral("Skipping invalid announcement #3: invalid level 'x'")), 1);

    // Both elements are objects and not pairs that begin with a string, so the inner braces build
    // an array.
    Json dupes{{"schema_version", 1}, {"announcements", {item("x"), item("x")}}};
    // The two items share an id and differ in level, so the level that survives tells which of
    // them was kept.
    dupes["announcements"][1]["level"] = "important";
    std::vector<AnnouncementEntry> entries = parse_entries(dupes, HOSTS);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, QStringLiteral("info"));
    EXPECT_EQ(log.count_containing(QStringLiteral("Skipping announcement #1: duplicate id 'x'")), 1);
    dupes["announcements"][0]["level"] = "bad";  // an invalid first occurrence reserves nothing
    entries = parse_entries(dupes, HOSTS);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, QStringLiteral("important"));
}

// ---- targeting ----

config::AnnouncementSettings settings_with(const QString& version, const QString& edition, const QString& language) {
    config::AnnouncementSettings s;
    // The providers capture copies, so the settings stay usable after the arguments are gone.
    // Being functions, they can also be replaced one at a time, as the test with a throwing
    // version provider does.
    s.current_version_provider = [version] { return version; };
    s.edition_provider = [edition] { return edition; };
    s.language_provider = [language] { return language; };
    return s;
}

// Goes through parse_entry, so targeting is tested on entries in their parsed form. An edit that
// makes the item invalid throws here, before the test reaches its own checks. An empty function
// means no edit.
AnnouncementEntry entry(const char* id, std::function<void(Json&)> edit = {}) {
    Json value = item(id);
    if (edit) edit(value);
    return parse_entry(value, HOSTS);
}

// Keeps the order of the snapshot, so comparing the result checks both which entries are shown and
// how they are sorted.
std::vector<QString> ids_of(const AnnouncementSnapshot& s) {
    std::vector<QString> ids;
    for (const Announcement& a : s.items) ids.push_back(a.id);
    return ids;
}

TEST(AnnouncementTargeting, VisibilityRules) {
    // Equal to the start of one row's window and to the end of another's. The first is visible and
    // the second is not, so a window includes its start and excludes its end.
    const Instant now = parse_timestamp("2025-06-01T00:00:00Z");
    struct Row {
        const char* name;
        std::function<void(Json&)> edit;
        bool visible;
    };
    const Row rows[] = {
        {"window opens at start", [](Json& j) { j["start_at"] = "2025-06-01T00:00:00Z"; }, true},
        {"window closes at end", [](Json& j) { j["end_at"] = "2025-06-01T00:00:00Z"; }, false},
        {"min 1.2.0 equals 1.2", [](Json& j) { j["min_version"] = "1.2.0"; }, true},
        {"max 1.2", [](Json& j) { j["max_version"] = "1.2"; }, true},
        {"min 1.2.1", [](Json& j) { j["min_version"] = "1.2.1"; }, false},
        {"darwin only", [](Json& j) { j["platforms"] = {"darwin"}; }, true},
        {"win32 only", [](Json& j) { j["platforms"] = {"win32"}; }, false},
        {"internal only", [](Json& j) { j["editions"] = {"internal"}; }, false},
        {"release only", [](Json& j) { j["editions"] = {"release"}; }, true},
    };
    for (const Row& row : rows) {
        const AnnouncementEntry e = entry("x", row.edit);
        // The running version is 1.2. Missing parts count as zero, so a minimum of 1.2.0 admits
        // it, while 1.2.1 is higher and hides the entry. A maximum equal to the running version
        // still shows it.
        EXPECT_EQ(is_visible(e, now, QStringLiteral("1.2"), QStringLiteral("darwin"), QStringLiteral("release")), row.visible)
            << row.name;
    }
    // Linux names no contract platform: restricted entries hide, others show.
    const config::AnnouncementSettings s = settings_with(QStringLiteral("1.2"), QStringLiteral("release"), QStringLiteral("zh"));
    SnapshotInputs inputs;
    inputs.now = now;
    inputs.platform = normalize_platform(QStringLiteral("linux"));
    // Entry r lists both darwin and win32, so it would appear if linux were mapped to either of
    // them. Entry u has no platform list and must remain.
    const AnnouncementSnapshot snap = build_snapshot(
        {entry("r", [](Json& j) { j["platforms"] = {"darwin", "win32"}; }), entry("u")}, s, inputs);
    EXPECT_EQ(ids_of(snap), (std::vector<QString>{QStringLiteral("u")}));
}

TEST(AnnouncementTargeting, UnreadableVersionHidesOnlyBoundedEntries) {
    testing::LogCapture log;
    for (const QString& version : {QStringLiteral("1.2-beta"), QString()}) {
        config::AnnouncementSettings s = settings_with(version, QStringLiteral("release"), QStringLiteral("zh"));
        // In the second round the provider throws instead of returning text. Both kinds of trouble
        // must have the same effect: the entry with a version bound is hidden, the one without is
        // shown, and no exception leaves build_snapshot.
        if (version.isEmpty()) s.current_version_provider = []() -> QString { throw std::runtime_error("gone"); };
        SnapshotInputs inputs;
        inputs.now = parse_timestamp("2025-06-01T00:00:00Z");
        const AnnouncementSnapshot snap =
            build_snapshot({entry("bounded", [](Json& j) { j["min_version"] = "1.0"; }), entry("free")}, s, inputs);
        EXPECT_EQ(ids_of(snap), (std::vector<QString>{QStringLiteral("free")}));
    }
    // Each round meets one of the two problems, so each message is expected exactly once over the
    // whole loop.
    EXPECT_EQ(log.count_containing(QStringLiteral("current version '1.2-beta' is not numeric")), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("unable to read current version: gone")), 1);
}

TEST(AnnouncementTargeting, LanguageChoice) {
    LanguageMap map{{{QStringLiteral("zh"), QStringLiteral("中")}, {QStringLiteral("pt-BR"), QStringLiteral("br")},
                     {QStringLiteral("fr"), QStringLiteral("fr")}}};
    struct Row {
        std::optional<QString> language;
        const char* expected;
    };
    // Case and the underscore do not matter, so pt_BR and PT-br both find pt-BR. fr-CA has no
    // exact match and falls back to its base, fr. pt-PT has neither an exact match nor a plain pt
    // entry, and gets zh rather than the sibling pt-BR.
    const Row rows[] = {{QStringLiteral("pt_BR"), "br"}, {QStringLiteral("PT-br"), "br"}, {QStringLiteral("pt-PT"), "中"},
                        {QStringLiteral("fr-CA"), "fr"}, {QStringLiteral("  "), "中"},    {std::nullopt, "中"}};
    for (const Row& row : rows)
        EXPECT_EQ(select_localized(map, row.language), QString::fromUtf8(row.expected)) << row.language.value_or("none").toStdString();
    // With no match and no zh text to fall back on, the result is empty. Another language that
    // happens to be present, here en, is not used in its place.
    EXPECT_FALSE(select_localized(LanguageMap{}, QStringLiteral("zh")));
    EXPECT_FALSE(select_localized(LanguageMap{{{QStringLiteral("en"), QStringLiteral("x")}}}, QStringLiteral("de")));
}

TEST(AnnouncementSnapshots, OrderUnreadSetAndDerivedValues) {
    const config::AnnouncementSettings s = settings_with(QStringLiteral("1.0"), QStringLiteral("release"), QString());
    // The inner lambda keeps the bare pointer, which is fine for string literals because they live
    // for the whole program.
    const auto at = [](const char* t) { return [t](Json& j) { j["published_at"] = t; }; };
    // Given out of order on purpose. The important entries are older than both info ones but must
    // come first. They share a timestamp, so the id decides between them, and imp-b stands before
    // imp-a here to show that input order does not.
    std::vector<AnnouncementEntry> entries{
        entry("info-new", at("2025-05-03T00:00:00Z")),
        entry("imp-b", [](Json& j) { j["level"] = "important"; j["published_at"] = "2025-05-01T00:00:00Z"; }),
        entry("imp-a", [](Json& j) { j["level"] = "important"; j["published_at"] = "2025-05-01T00:00:00Z"; }),
        entry("info-old", at("2025-05-02T00:00:00Z")),
    };
    SnapshotInputs inputs;
    inputs.now = parse_timestamp("2025-06-01T00:00:00Z");
    // Read entries keep their place in the list and leave only the unread set. The id gone belongs
    // to no entry and must not disturb the count: four entries less two read ones gives 2.
    inputs.read_ids = {QStringLiteral("imp-a"), QStringLiteral("imp-b"), QStringLiteral("gone")};
    const AnnouncementSnapshot snap = build_snapshot(entries, s, inputs);
    EXPECT_EQ(ids_of(snap), (std::vector<QString>{QStringLiteral("imp-a"), QStringLiteral("imp-b"),
                                                  QStringLiteral("info-new"), QStringLiteral("info-old")}));
    EXPECT_EQ(snap.unread_ids, (IdSet{QStringLiteral("info-new"), QStringLiteral("info-old")}));
    EXPECT_EQ(snap.unread_count(), 2);
    EXPECT_FALSE(snap.has_unread_important());
    EXPECT_EQ(snap.items[0].title, QStringLiteral("标题"));  // blank language falls back to zh

    inputs.read_ids.clear();
    EXPECT_TRUE(build_snapshot(entries, s, inputs).has_unread_important());
    EXPECT_EQ(empty_snapshot().unread_count(), 0);
    EXPECT_FALSE(empty_snapshot().has_unread_important());
    AnnouncementSnapshot other = empty_snapshot();
    EXPECT_EQ(other, empty_snapshot());
    // A snapshot with the same items but another data_time counts as different.
    other.data_time = 1.0;
    EXPECT_FALSE(other == empty_snapshot());
    AnnouncementSnapshot reversed = snap;
    // The same four items in another order must also compare unequal, so order is part of a
    // snapshot's value.
    std::reverse(reversed.items.begin(), reversed.items.end());
    EXPECT_FALSE(reversed == snap);
    FetchOutcome usable;
    // Makes the list present but empty. That must differ from an outcome that has no list at all.
    usable.entries.emplace();
    EXPECT_FALSE(usable == FetchOutcome{});
}

TEST(AnnouncementSnapshots, NextBoundaryIsTheEarliestFutureEdge) {
    const Instant now = parse_timestamp("2025-06-01T00:00:00Z");
    const std::vector<AnnouncementEntry> entries{
        entry("a", [](Json& j) { j["end_at"] = "2025-06-01T00:00:00Z"; }),
        entry("b", [](Json& j) { j["start_at"] = "2025-06-03T00:00:00Z"; }),
        entry("c", [](Json& j) { j["start_at"] = "2025-05-01T00:00:00Z"; j["end_at"] = "2025-06-02T00:00:00Z"; }),
    };
    // Entry a ends exactly now, which is not in the future, and the start of c has passed. That
    // leaves 3 June from b and 2 June from c, and the earlier one wins.
    EXPECT_EQ(next_time_boundary(entries, now), parse_timestamp("2025-06-02T00:00:00Z"));
    // The edge of a is not later than now and d has no window, so there is no boundary to wait
    // for.
    EXPECT_FALSE(next_time_boundary({entries[0], entry("d")}, now));
}

}  // namespace
}  // namespace tarvo::core
