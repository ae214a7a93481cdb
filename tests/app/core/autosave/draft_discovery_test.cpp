/*
 * Checks how drafts are found for an open script and how the store is scanned for drafts that have
 * no up-to-date formal file. The fixture swaps the discovery services for lambdas that read its
 * own maps, so a test sets retirement, catalogue candidates and known paths by filling a map and
 * then calls the discovery function. The draft files themselves are real and lie in the script
 * store, with modification times set by hand because order and freshness depend on them. The
 * services are global, so they are set before a test and put back after it.
 */
#include "app/core/autosave/draft_discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "app/persistence/storage_paths.h"
#include "support/temp_home.h"
#include "tests/app/core/autosave/autosave_test_support.h"

using namespace tarvo::core::autosave;
using autosave_test::LogCapture;
using autosave_test::TempDir;
using autosave_test::write_file;
namespace fs = std::filesystem;

namespace {
// Starts with neither document nor path, the state in which no id can be derived. Cues and file
// identity are fixed to empty answers, and a new identity is ignored.
class Script final : public AutosaveScriptSource {
public:
    std::unique_ptr<tarvo::models::SubtitleDocument> doc;
    QString path;
    tarvo::models::SubtitleDocument* document() override { return doc.get(); }
    QString filepath() const override { return path; }
    tarvo::models::CueListPtr cues() const override { return nullptr; }
    std::optional<FileIdentityHint> last_file_identity() const override { return std::nullopt; }
    void set_last_file_identity(const FileIdentityHint&) override {}
};

// Scripts here are tiny JSON files {"doc_uuid": ..., "title": ...}.
struct DraftDiscovery : ::testing::Test {
    tarvo::testing::TempHome home;
    TempDir shows;
    std::map<QString, bool> retired;
    std::map<QString, QStringList> catalogue;
    std::map<QString, QStringList> known_paths;

    void SetUp() override {
        DraftDiscoveryServices s;
        // Parses just the two fields the tests need. A missing doc_uuid throws through at(), as
        // broken JSON does in parse(), so both count as unloadable; a missing title becomes an
        // empty one.
        s.load_script = [](const QString& path) {
            const std::string text = autosave_test::read_file(path.toStdString());
            const auto data = tarvo::utils::Json::parse(text);  // throws on a broken file
            LoadedScript loaded;
            loaded.document = std::make_shared<tarvo::models::SubtitleDocument>();
            loaded.document->doc_uuid = QString::fromStdString(data.at("doc_uuid").get<std::string>());
            loaded.document->meta.title = QString::fromStdString(data.value("title", std::string()));
            loaded.identity = FileIdentityHint::capture(path);
            return loaded;
        };
        // operator[] adds a default entry for an unknown id, so a script that a test never
        // mentions is not retired and has no candidates or paths.
        s.has_recovery_retirement = [this](const QString& id) { return retired[id]; };
        s.find_catalog_draft_candidates = [this](const QString& id) { return catalogue[id]; };
        s.read_script_paths = [this](const QString& id) { return known_paths[id]; };
        s.is_internal_store_path = [](const QString& id, const QString& p) {
            return p.startsWith(tarvo::persistence::get_script_store_dir(id));
        };
        set_draft_discovery_services(s);
    }
    // The lambdas hold a pointer to this fixture and would dangle in the global services once it
    // is gone.
    void TearDown() override { set_draft_discovery_services(default_draft_discovery_services()); }

    static QString store(const QString& id, const QString& name) {
        return tarvo::persistence::get_script_store_dir(id) + u'/' + name;
    }
    // Writes the file first and ages it afterwards, since writing resets the time. The title is
    // padded with blanks on purpose: \"Alpha\" is stored as \"  Alpha \" and the orphan scan must
    // report it trimmed.
    static void script_file(const QString& path, const QString& id, int age_s, const char* title = "T") {
        write_file(path.toStdString(), "{\"doc_uuid\": \"" + id.toStdString() + "\", \"title\": \"  " + title + " \"}");
        fs::last_write_time(path.toStdString(), fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    }
};
}  // namespace

// The document's uuid wins over the path. Without a document the file name serves, less its last
// suffix only: show.autosave.qivs gives show.autosave. With neither there is no id and hence no
// drafts.
TEST_F(DraftDiscovery, DocIdFromUuidThenFileStem) {
    Script s;
    EXPECT_FALSE(_get_doc_id(s));
    EXPECT_TRUE(_find_drafts_for_script(s, QString()).isEmpty());
    s.path = QStringLiteral("/shows/show.autosave.qivs");
    EXPECT_EQ(_get_doc_id(s), QStringLiteral("show.autosave"));
    s.doc = std::make_unique<tarvo::models::SubtitleDocument>();
    s.doc->doc_uuid = QStringLiteral("u1");
    EXPECT_EQ(_get_doc_id(s), QStringLiteral("u1"));
}

TEST_F(DraftDiscovery, DraftsOfAScriptNewestFirstAndRetirementRule) {
    Script s;
    s.path = shows.q("Hamlet.qivs");
    const QString own = store("Hamlet", "draft.autosave.qivs");
    const QString legacy = store("Hamlet", "draft.json");
    script_file(own, "Hamlet", 10);
    script_file(legacy, "Hamlet", 10);
    // Two separate calls of script_file read the clock twice, so the times are made equal here. On
    // this tie the current draft name must come before the old draft.json.
    fs::last_write_time(legacy.toStdString(), fs::last_write_time(own.toStdString()));
    const QString recovered = shows.q("recovered.autosave.qivs");
    script_file(recovered, "Hamlet", 1);
    // The same path twice in the catalogue must yield one entry. At 1 s old it is also the newest,
    // so it leads the two store drafts of 10 s.
    catalogue["Hamlet"] = {recovered, recovered};
    EXPECT_EQ(_find_drafts_for_script(s, s.path), (QStringList{recovered, own, legacy}));

    // After a retirement the drafts in the store no longer count, while the one the catalogue
    // names is still offered.
    retired["Hamlet"] = true;
    EXPECT_EQ(_find_drafts_for_script(s, s.path), QStringList{recovered});

    // Services with nothing filled in make the lookup fail; the caller must get an empty list and
    // a single warning, not an exception.
    DraftDiscoveryServices broken;
    set_draft_discovery_services(broken);
    LogCapture log("app.core.autosave.recovery_dialog");
    EXPECT_TRUE(_find_drafts_for_script(s, s.path).isEmpty());
    EXPECT_EQ(log.count(QtWarningMsg), 1);
}

// Goes through the refusals one by one before the success: a file that is not the store's draft,
// no id, and a new name already taken. The old draft must survive each of them; once the blocking
// file is removed, the same call renames it.
TEST_F(DraftDiscovery, LegacyDraftIsRenamedOnlyWhenTheNewNameIsFree) {
    const QString legacy = store("d1", "draft.json");
    script_file(legacy, "d1", 5);
    _migrate_legacy_draft_naming(shows.q("other.json"), QStringLiteral("d1"));
    _migrate_legacy_draft_naming(legacy, std::nullopt);
    EXPECT_TRUE(fs::exists(legacy.toStdString()));
    write_file(store("d1", "draft.autosave.qivs").toStdString(), "{}");
    _migrate_legacy_draft_naming(legacy, QStringLiteral("d1"));
    EXPECT_TRUE(fs::exists(legacy.toStdString()));
    fs::remove(store("d1", "draft.autosave.qivs").toStdString());
    _migrate_legacy_draft_naming(legacy, QStringLiteral("d1"));
    EXPECT_FALSE(fs::exists(legacy.toStdString()));
    EXPECT_TRUE(fs::exists(store("d1", "draft.autosave.qivs").toStdString()));
}

TEST_F(DraftDiscovery, OrphanScan) {
    EXPECT_TRUE(find_orphan_drafts().empty());  // no store yet

    // a: never saved formally -> orphan. b: formal file newer -> not.
    // c: formal file exactly as old as the draft -> not. d: foreign uuid -> rejected.
    // e: broken newer draft next to a valid old-named one -> the old one.
    script_file(store("a", "draft.autosave.qivs"), "a", 30, "Alpha");
    script_file(store("b", "draft.autosave.qivs"), "b", 30);
    script_file(shows.q("b.qivs"), "b", 5);
    known_paths["b"] = {shows.q("b.qivs")};
    script_file(store("c", "draft.autosave.qivs"), "c", 40);
    script_file(shows.q("c.qivs"), "c", 0);
    // Copies the draft's time exactly, to test the boundary: equal times count as saved, so only a
    // strictly newer draft would be an orphan.
    fs::last_write_time(shows.q("c.qivs").toStdString(), fs::last_write_time(store("c", "draft.autosave.qivs").toStdString()));
    known_paths["c"] = {shows.q("c.qivs"), store("c", "history/c_backup_1.qivs")};
    // The folder says d but the file says someone-else, so the draft must be refused and the
    // mismatch logged.
    script_file(store("d", "draft.autosave.qivs"), "someone-else", 20);
    write_file(store("e", "draft.autosave.qivs").toStdString(), "{broken");
    script_file(store("e", "draft.json"), "e", 50);
    // A plain file among the script folders must not disturb the scan.
    write_file((fs::path(tarvo::persistence::get_script_store_root().toStdString()) / "stray.txt"), "x");

    LogCapture log("app.core.autosave.recovery_dialog");
    const auto orphans = find_orphan_drafts();
    // Of the five folders only a and e remain; a, 30 s old, comes before e, 50 s old.
    ASSERT_EQ(orphans.size(), 2u);
    EXPECT_EQ(orphans[0].doc_id, QStringLiteral("a"));
    EXPECT_EQ(orphans[0].title, QStringLiteral("Alpha"));
    EXPECT_EQ(orphans[0].file_size, static_cast<std::int64_t>(fs::file_size(store("a", "draft.autosave.qivs").toStdString())));
    EXPECT_EQ(orphans[1].doc_id, QStringLiteral("e"));
    EXPECT_TRUE(orphans[1].draft_path.endsWith(QStringLiteral("/e/draft.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("foreign doc_uuid 'someone-else' (expected 'd')")));
    EXPECT_TRUE(log.contains(QStringLiteral("skipping unloadable draft")));
    const auto keys = orphans[0].to_dict();
    std::vector<std::string> names;
    for (auto it = keys.begin(); it != keys.end(); ++it) names.push_back(it.key());
    // The comparison covers the order of the keys as well as their names.
    EXPECT_EQ(names, (std::vector<std::string>{"doc_id", "draft_path", "mtime", "title", "file_size", "file_mtime_ns"}));

    // Excluded and, after a retirement, unauthorised drafts are skipped.
    const auto without_a = find_orphan_drafts({store("a", "./draft.autosave.qivs")});
    // The excluded path was spelled with a \"./\" in it and still matched, so paths are not
    // compared as raw text.
    ASSERT_EQ(without_a.size(), 1u);
    EXPECT_EQ(without_a[0].doc_id, QStringLiteral("e"));
    // With a excluded, e is the only candidate left, and its retirement empties the result.
    retired["e"] = true;
    EXPECT_EQ(find_orphan_drafts({store("a", "draft.autosave.qivs")}).size(), 0u);
}
