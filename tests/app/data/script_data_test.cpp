// The controller's state, cue numbering, style merge and the older helpers.
#include "app/data/script_data.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <filesystem>

#include "app/models/script_contract.h"
#include "tests/support/log_capture.h"

using namespace tarvo::data;
using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::models::ScriptAnchor;
using tarvo::models::SubtitleDocument;

namespace {

// std::nullopt means the cue has no character at all, while QString() is a character that is
// present but empty. The numbering tests use both.
std::shared_ptr<Cue> cue(qint64 id, std::optional<QString> who, const QString& line = QStringLiteral("x")) {
    return std::make_shared<Cue>(id, std::move(who), line);
}

// Takes its own handle on the cue list before the document is moved away, then hands that same
// list to set_cues. Document and controller therefore start out sharing one list, as the pointer
// comparisons in the tests expect.
void open_document(ScriptData& data, std::vector<std::shared_ptr<Cue>> cues) {
    SubtitleDocument doc;
    doc.cues->assign(cues.begin(), cues.end());
    auto list = doc.cues;
    data.set_document(std::move(doc));
    data.set_cues(list);
}

// Flattens the list to its ids so a whole renumbering can be compared in one assertion.
std::vector<qint64> ids(const CueList& cues) {
    std::vector<qint64> out;
    for (const auto& c : cues) out.push_back(c->id);
    return out;
}

}  // namespace

// A fresh controller already has a cue list that is empty but not null, so callers may dereference
// cues() before anything is loaded. The list pointers of a and b must differ, otherwise an edit in
// one controller would show up in the other.
TEST(ScriptDataState, NewControllerIsEmptyAndInstancesShareNothing) {
    ScriptData a;
    ScriptData b;
    QSignalSpy spy(&a, &ScriptData::cueStructureChanged);
    EXPECT_TRUE(a.filepath().isEmpty());
    EXPECT_EQ(a.document(), nullptr);
    EXPECT_FALSE(a.last_file_identity().has_value());
    EXPECT_FALSE(a.last_save_result().has_value());
    ASSERT_NE(a.cues(), nullptr);
    EXPECT_TRUE(a.cues()->empty());
    EXPECT_NE(a.cues(), b.cues());
    EXPECT_TRUE(a.load_report().is_object() && a.load_report().empty());
    EXPECT_EQ(spy.count(), 0);
}

// The observed pair is filled in when a written file is recorded and its first member is true.
// {false, 5, 6} gives two empty values even though numbers are there, while {true, 0, 77} gives
// (0, 77): a zero is a value here, not a missing one.
TEST(ScriptDataState, ObservedStatNeedsAnExistingWrittenFile) {
    SaveResult r;
    EXPECT_EQ(_observed_from_save_result(r), ObservedStat(std::nullopt, std::nullopt));
    r.written_file = FileIdentityHint{false, 5, 6};
    EXPECT_EQ(_observed_from_save_result(r), ObservedStat(std::nullopt, std::nullopt));
    r.written_file = FileIdentityHint{true, 0, 77};
    EXPECT_EQ(_observed_from_save_result(r), ObservedStat(0, 77));
}

TEST(ScriptDataState, PendingListenersAreKeptOnceAndAFailingOneDoesNotStopTheOthers) {
    ScriptData data;
    int first = 0, second = 0;
    data.add_pending_save_listener(QStringLiteral("console"), [&](const SaveResult&) { ++first; });
    // Second registration under the same key: one settled save must raise first to 1, not 2.
    data.add_pending_save_listener(QStringLiteral("console"), [&](const SaveResult&) { ++first; });
    // Registered between the two counting listeners, so second reaching 1 shows that the throw did
    // not end the round. The exception text "x" has to turn up once in the log.
    data.add_pending_save_listener(QStringLiteral("boom"), [&](const SaveResult&) { throw std::runtime_error("x"); });
    data.add_pending_save_listener(QStringLiteral("other"), [&](const SaveResult&) { ++second; });
    tarvo::testing::LogCapture log;
    data._notify_pending_save_settled(SaveResult{});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("pending 保存结果监听器执行失败: x")), 1);
}

// ---- cue structure ----

TEST(ScriptDataCues, RenumbersInListOrderAndAnnouncesOnlyIdentifierChanges) {
    // Ids 5, 6, 7 become 1, 2, 3 by position. The call returns true and emits the signal once for
    // the whole list, not once per cue, and document and controller still point to the same list
    // afterwards.
    ScriptData data;
    open_document(data, {cue(5, QStringLiteral("A")), cue(6, QStringLiteral("B")), cue(7, QStringLiteral("A"))});
    QSignalSpy spy(&data, &ScriptData::cueStructureChanged);
    EXPECT_TRUE(data.normalize_cue_structure());
    EXPECT_EQ(ids(*data.cues()), (std::vector<qint64>{1, 2, 3}));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(data.document()->cues, data.cues());

    // Per-character numbers alone never announce anything.
    (*data.cues())[2]->character_cue_index = 9;
    // The ids are already 1, 2, 3, so the call returns false and stays silent, yet the wrong 9 is
    // still repaired. The third cue is the second one spoken by "A", hence 2.
    EXPECT_FALSE(data.normalize_cue_structure());
    EXPECT_EQ((*data.cues())[2]->character_cue_index, 2);
    EXPECT_EQ(spy.count(), 1);
}

// Each character has its own counter, starting at 1. In the first row " A " counts as the second
// "A", and the empty name gets -1. Names made of blanks, including the ideographic space, count as
// no name, and "a" and "A" are different characters. The stage info role is numbered like any
// other name.
TEST(ScriptDataCues, CharacterNumbersCountTrimmedNames) {
    struct Case {
        std::vector<std::optional<QString>> characters;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral(" A "), QString()}, {1, 1, 2, -1}},
        {{QStringLiteral("   "), QStringLiteral("\u3000\u3000"), std::nullopt}, {-1, -1, -1}},
        {{QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("a")}, {1, 1, 2}},
        {{SYSTEM_STAGE_INFO_ROLE, QStringLiteral("A"), SYSTEM_STAGE_INFO_ROLE}, {1, 1, 2}},
    };
    for (const Case& c : cases) {
        ScriptData data;
        std::vector<std::shared_ptr<Cue>> cues;
        // The cues all get id 1 on purpose: the per-character numbers come from list order and
        // name, so duplicate ids must not disturb them.
        for (const auto& who : c.characters) cues.push_back(cue(1, who));
        open_document(data, cues);
        data.normalize_cue_structure();
        std::vector<int> got;
        for (const auto& x : *data.cues()) got.push_back(x->character_cue_index);
        EXPECT_EQ(got, c.expected);
        // The counting key is trimmed; the character text itself is not.
        for (std::size_t i = 0; i < c.characters.size(); ++i)
            EXPECT_EQ((*data.cues())[i]->character, c.characters[i]);
    }
}

// Anchors refer to cues by id text, so renumbering has to rewrite them. Old id 8 belongs to one
// cue, now the third, so its anchor moves to "3" and is marked relocated. Old id 4 belonged to two
// cues, so the target can't be decided and the anchor is marked for review with a reason. An
// anchor already marked broken keeps that status.
TEST(ScriptDataCues, AnchorsFollowTheRenumberingOrAreMarked) {
    ScriptData data;
    open_document(data, {cue(4, QStringLiteral("A")), cue(4, QStringLiteral("B")), cue(8, QStringLiteral("C"))});
    const auto anchor = [](const char* id, const char* line) {
        ScriptAnchor a;
        a.anchor_id = QString::fromLatin1(id);
        a.line_id = QString::fromLatin1(line);
        return a;
    };
    ScriptAnchor moved = anchor("m", "8");
    ScriptAnchor shared = anchor("s", "4");
    ScriptAnchor broken = anchor("b", "4");
    broken.status = QStringLiteral("broken");
    data.document()->anchors = {moved, shared, broken};
    EXPECT_TRUE(data.normalize_cue_structure());
    // Read again through the document after the call, because the assignment above copied the
    // three local anchors and those never change.
    const auto& a = data.document()->anchors;
    EXPECT_EQ(a[0].line_id, QStringLiteral("3"));
    EXPECT_EQ(a[0].status, QStringLiteral("relocated"));
    EXPECT_EQ(a[1].status, QStringLiteral("needs_review"));
    EXPECT_EQ(a[1].status_reason, QStringLiteral("ambiguous_reindex"));
    EXPECT_EQ(a[2].status, QStringLiteral("broken"));
}

// Renumbering works on the controller's list and does not depend on a document. Two cues with id 3
// become 1 and 2, the second "A" gets character number 2, and no document is created along the
// way.
TEST(ScriptDataCues, WithoutDocumentStillNumbersTheWorkingList) {
    ScriptData data;
    auto list = std::make_shared<CueList>(CueList{cue(3, QStringLiteral("A")), cue(3, QStringLiteral("A"))});
    data.set_cues(list);
    EXPECT_TRUE(data.normalize_cue_structure());
    EXPECT_EQ(ids(*list), (std::vector<qint64>{1, 2}));
    EXPECT_EQ((*list)[1]->character_cue_index, 2);
    EXPECT_EQ(data.document(), nullptr);
}

// With no cues there is no id to change, so the result is false and no signal is sent. The call
// must still leave document and controller on one list, or cues added later through one would be
// missing from the other.
TEST(ScriptDataCues, EmptyListRelinksTheDocumentWithoutSignal) {
    ScriptData data;
    SubtitleDocument doc;
    data.set_document(std::move(doc));
    QSignalSpy spy(&data, &ScriptData::cueStructureChanged);
    EXPECT_FALSE(data.normalize_cue_structure());
    EXPECT_EQ(data.document()->cues, data.cues());
    EXPECT_EQ(spy.count(), 0);
}

// ---- style ----

namespace {
// Copies the colours into a vector of pairs, so that comparing two results also compares their
// order.
std::vector<std::pair<QString, QString>> colours(const tarvo::models::Style& s) {
    return {s.color.begin(), s.color.end()};
}
}  // namespace

// Named characters come from the document, in its order; "default" and "highlight" come from the
// view and follow them. In the second row the view's "Ann" is ignored and its "Zed" is not added.
// The document's blank name, its empty colour for "Cat" and its own two reserved colours are
// dropped. A "default" that is missing or empty in the view becomes #FFFFFF, so the result has a
// usable default in each row.
TEST(ScriptDataStyle, ColourMergeKeepsDocumentCharactersAndViewReservedColours) {
    using P = std::vector<std::pair<QString, QString>>;
    struct Case {
        const char* view;
        P expected;
    };
    const Case cases[] = {
        {R"({"color": {"highlight": "#FF0000"}})",
         {{"Ann", "#111111"}, {"Bob", "#222222"}, {"highlight", "#FF0000"}, {"default", "#FFFFFF"}}},
        {R"({"color": {"default": "", "Ann": "#999999", "Zed": "#333333"}})",
         {{"Ann", "#111111"}, {"Bob", "#222222"}, {"default", "#FFFFFF"}}},
        {R"({"color": {"default": "#EEEEEE", "highlight": "#00FF00"}})",
         {{"Ann", "#111111"}, {"Bob", "#222222"}, {"default", "#EEEEEE"}, {"highlight", "#00FF00"}}},
        {R"({})", {{"Ann", "#111111"}, {"Bob", "#222222"}, {"default", "#FFFFFF"}}},
    };
    for (const Case& c : cases) {
        ScriptData data;
        SubtitleDocument doc;
        doc.style.color = tarvo::models::TextMap{{"default", "#123456"}, {"Ann", "#111111"}, {"  ", "#444444"},
                                                 {"Cat", ""},          {"highlight", "#ABCDEF"}, {"Bob", "#222222"}};
        data.set_document(std::move(doc));
        data.sync_style_from_dict(Json::parse(c.view));
        EXPECT_EQ(colours(data.document()->style), c.expected) << c.view;
    }
}

// The mapping is a full replacement, not a patch. An absent size goes back to 42 instead of
// keeping the document's 10, while a font that is present but empty is copied as empty. The
// language selection is the exception: it survives a mapping that doesn't mention it.
TEST(ScriptDataStyle, MissingKeysTakeDefaultsAndPresentOnesAreCopied) {
    ScriptData data;
    SubtitleDocument doc;
    doc.style.font = QStringLiteral("Song");
    doc.style.size = 10;
    doc.style.selected_languages = {QStringLiteral("original"), QStringLiteral("en")};
    data.set_document(std::move(doc));
    data.sync_style_from_dict(Json::parse(R"({"font": "", "alignment": "left", "vertical_margin": 7,
                                              "primary_language": "en"})"));
    // A reference into the document's style, so the checks after the later syncs read the updated
    // values without fetching it again.
    const auto& s = data.document()->style;
    EXPECT_EQ(s.font, QString());
    EXPECT_EQ(s.size, 42);
    EXPECT_EQ(s.alignment, QStringLiteral("left"));
    EXPECT_EQ(s.vertical_margin, 7);
    EXPECT_EQ(s.horizontal_margin, 40);
    EXPECT_DOUBLE_EQ(s.line_height, 1.2);
    EXPECT_EQ(s.selected_languages, (QStringList{"original", "en"}));

    // An empty language list means "no choice given" and leaves the selection as it was. A list
    // with entries, as in the next call, replaces it completely.
    data.sync_style_from_dict(Json::object(), QStringList{});
    EXPECT_EQ(s.selected_languages, (QStringList{"original", "en"}));
    data.sync_style_from_dict(Json::object(), QStringList{"zh"});
    EXPECT_EQ(s.selected_languages, (QStringList{"zh"}));
}

TEST(ScriptDataStyle, ABadMappingChangesNothingAndNoDocumentIsQuiet) {
    ScriptData empty;
    // Without a document there is nothing to write to, so even a mapping with a bad colour member
    // returns quietly instead of throwing.
    EXPECT_NO_THROW(empty.sync_style_from_dict(Json::parse(R"({"color": 3})")));

    ScriptData data;
    SubtitleDocument doc;
    doc.style.font = QStringLiteral("Song");
    data.set_document(std::move(doc));
    // The good font stands before the bad colour, and the last check still finds "Song". A mapping
    // has to be checked as a whole before any of it is written, so a caller that catches the
    // exception still has the old style intact.
    EXPECT_THROW(data.sync_style_from_dict(Json::parse(R"({"font": "X", "color": [1]})")), std::invalid_argument);
    EXPECT_THROW(data.sync_style_from_dict(Json::parse(R"({"font": "X", "size": "big"})")), std::invalid_argument);
    EXPECT_EQ(data.document()->style.font, QStringLiteral("Song"));
}

// Accepts three kinds of input: null gives the defaults, a mapping passes through unchanged
// without defaults being added, and a Style is written out in the older shape, which has no
// horizontal_margin.
TEST(ScriptDataStyle, OlderStyleShape) {
    const Json defaults = ScriptData::_serialize_style(Json(nullptr));
    std::vector<std::string> keys;
    for (auto it = defaults.begin(); it != defaults.end(); ++it) keys.push_back(it.key());
    // The order is part of the check, so adding a key or moving one in the older shape fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"font", "size", "color", "position", "background_color",
                                              "background_alpha", "selected_languages", "line_height",
                                              "language_spacing", "alignment"}));
    EXPECT_EQ(defaults["selected_languages"], Json::array({"original"}));
    const Json mapping = Json::parse(R"({"font": "F"})");
    EXPECT_EQ(ScriptData::_serialize_style(mapping), mapping);
    tarvo::models::Style style;
    style.font = QStringLiteral("Song");
    EXPECT_EQ(ScriptData::_serialize_style(style)["font"], "Song");
    EXPECT_FALSE(ScriptData::_serialize_style(style).contains("horizontal_margin"));
    // A name without a style stays in the result as null instead of disappearing. Input that is
    // not an object, as in the last check, gives an empty object.
    const Json styles = ScriptData::_serialize_styles({{QStringLiteral("main"), style}, {QStringLiteral("none"), std::nullopt}});
    EXPECT_EQ(styles["main"]["font"], "Song");
    EXPECT_TRUE(styles["none"].is_null());
    EXPECT_EQ(ScriptData::_serialize_styles(Json("x")), Json::object());
}

// ---- older helpers ----

TEST(ScriptDataCompat, FileHashBackupsAndOneShotReader) {
    QTemporaryDir dir;
    ScriptData data;
    const QString empty = dir.filePath("empty.qivs");
    QFile(empty).open(QIODevice::WriteOnly);
    // An empty file still has a digest. A missing path and a folder give an empty string instead
    // of an exception, so callers can tell the cases apart.
    EXPECT_EQ(data._calculate_file_hash(empty), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(data._calculate_file_hash(dir.filePath("missing")), QString());
    EXPECT_EQ(data._calculate_file_hash(dir.path()), QString());

    const QString list = dir.filePath("list.json");
    {
        QFile f(list);
        f.open(QIODevice::WriteOnly);
        f.write("[1, 2]");
    }
    tarvo::testing::LogCapture log;
    // Valid JSON whose root is an array is refused without a log line, whereas a missing file is
    // refused and logged once. The capture starts before both calls so the first can be shown to
    // be silent.
    EXPECT_FALSE(data._read_original_file(list).has_value());
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(data._read_original_file(dir.filePath("nope.json")).has_value());
    EXPECT_EQ(log.count_containing(QStringLiteral("目标文件不存在: ")), 1);

    // A file that does not exist yet has nothing to back up, and that counts as success, so a
    // first save is not held up by it.
    EXPECT_TRUE(data._create_backup(dir.filePath("absent.qivs")));
    // The controller has no document here: the save reports false and must not leave an empty file
    // behind.
    EXPECT_FALSE(data._save_enhanced_format(dir.filePath("x.qivs")));
    EXPECT_FALSE(QFile::exists(dir.filePath("x.qivs")));
}

// With 21 backups the limit of twenty removes exactly one, the oldest by modification time. Number
// 0 is dated 100 minutes back and number 20 is dated 80 minutes back, so number 0 goes and number
// 1 stays.
TEST(ScriptDataCompat, PruningKeepsTheNewestTwenty) {
    QTemporaryDir dir;
    namespace fs = std::filesystem;
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 21; ++i) {
        const std::string p = dir.filePath(QStringLiteral("s_backup_%1.qivs").arg(i)).toStdString();
        QFile f(QString::fromStdString(p));
        f.open(QIODevice::WriteOnly);
        f.close();
        // Set after the file is closed, so that closing can't overwrite the time. Files created in
        // one quick loop could otherwise share a timestamp and have no clear oldest.
        fs::last_write_time(p, now - std::chrono::minutes(100 - i));
    }
    // Doesn't carry the backup name, so it must neither be deleted nor take up one of the twenty
    // places.
    QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);
    ScriptData data;
    data._cleanup_old_backups(dir.path());
    EXPECT_FALSE(QFile::exists(dir.filePath("s_backup_0.qivs")));
    EXPECT_TRUE(QFile::exists(dir.filePath("s_backup_1.qivs")));
    EXPECT_TRUE(QFile::exists(dir.filePath("notes.txt")));
    tarvo::testing::LogCapture log;
    data._cleanup_old_backups(dir.filePath("no-such-folder"));
    EXPECT_TRUE(log.lines().isEmpty());
}

// Readers of the older shape expect the full set of keys, so a value that was never set, such as
// line_hash, is written as null instead of being left out.
TEST(ScriptDataCompat, OlderCueShapeHasSixteenKeys) {
    Cue c(3, QStringLiteral("A"), QStringLiteral("line"));
    c.set_translation("en", "L");
    const Json d = ScriptData::_cue_to_dict(c);
    EXPECT_EQ(d.size(), 16u);
    EXPECT_EQ(d["id"], 3);
    EXPECT_TRUE(d["line_hash"].is_null());
    EXPECT_EQ(d["translation"]["en"], "L");
    EXPECT_EQ(d["color"], "default");
}

TEST(ScriptDataCompat, BasicLoaderSkipsIncompleteRecords) {
    QTemporaryDir dir;
    const QString p = dir.filePath("old.json");
    {
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        // The first record has its id as text and is read as 2. The second has no line, so it is
        // skipped with one log entry. The third has no character, which is allowed, so two cues
        // remain.
        f.write(R"({"cues": [{"id": "2", "line": "a", "character": "A"}, {"id": 3}, {"id": 4, "line": "b"}]})");
    }
    ScriptData data;
    tarvo::testing::LogCapture log;
    EXPECT_TRUE(data._load_from_file_basic(p));
    ASSERT_EQ(data.cues()->size(), 2u);
    EXPECT_EQ((*data.cues())[0]->id, 2);
    EXPECT_EQ((*data.cues())[1]->color, QStringLiteral("default"));
    EXPECT_EQ(log.count_containing(QStringLiteral("Field missing 'line'")), 1);

    const QString bad = dir.filePath("bad.json");
    {
        QFile f(bad);
        f.open(QIODevice::WriteOnly);
        f.write("not json");
    }
    EXPECT_FALSE(data._load_from_file_basic(bad));
    // A failed load does not bring back the two cues read before: the list is empty and the path
    // already names the bad file. Callers must go by the return value.
    EXPECT_TRUE(data.cues()->empty());
    EXPECT_EQ(data.filepath(), bad);
}
