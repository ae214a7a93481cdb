/*
 * Runs the recovery check made when a script is opened, against real files in a temporary home.
 * SetUp saves a formal script aged 60 s, loads it and attaches an AutosaveManager; a test then
 * puts drafts into the store of u-1 and calls check_recovery_on_load with a scripted prompt in
 * place of the dialog. The prompt records what it was asked and in which order draft and file were
 * said to stand. The outcome is read from the returned path, the document now held by the script
 * and the files left on disk. Teardown stops the manager and the coordinator before flushing the
 * catalogue and shadow queues.
 */
#include "app/core/autosave/draft_recovery.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/core/autosave/draft_discovery.h"
#include "app/core/autosave/history_snapshots.h"
#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/persistence/catalog_queue.h"
#include "app/persistence/signature_shadow.h"
#include "app/persistence/storage_paths.h"
#include "support/temp_home.h"
#include "tests/app/core/autosave/autosave_test_support.h"

using namespace tarvo::core::autosave;
using autosave_test::TempDir;
namespace fs = std::filesystem;

namespace {
// Stores whatever recovery hands over, so the tests can inspect it: the document, the identity,
// the load report and how often normalisation ran.
class Script final : public RecoverableScript {
public:
    std::unique_ptr<tarvo::models::SubtitleDocument> doc;
    QString path;
    std::optional<FileIdentityHint> identity;
    tarvo::utils::Json report;
    int normalized = 0;
    tarvo::models::SubtitleDocument* document() override { return doc.get(); }
    QString filepath() const override { return path; }
    tarvo::models::CueListPtr cues() const override { return doc ? doc->cues : nullptr; }
    std::optional<FileIdentityHint> last_file_identity() const override { return identity; }
    void set_last_file_identity(const FileIdentityHint& id) override { identity = id; }
    void set_document(tarvo::models::SubtitleDocument d) override {
        doc = std::make_unique<tarvo::models::SubtitleDocument>(std::move(d));
    }
    void set_filepath(const QString& p) override { path = p; }
    // Only counts the call; false is the fixed answer, whatever the cues look like.
    bool normalize_cue_structure() override {
        ++normalized;
        return false;
    }
    void set_load_report(const tarvo::utils::Json& r) override { report = r; }
};

// Builds a new document on each call, so two scripts written from it share a uuid but neither
// descends from the other.
tarvo::models::SubtitleDocument play(const QString& uuid, const QString& line) {
    tarvo::models::SubtitleDocument d;
    d.doc_uuid = uuid;
    d.meta.title = QStringLiteral("Play");
    d.cues->push_back(std::make_shared<tarvo::models::Cue>(1, QStringLiteral("A"), line));
    return d;
}

void write_script(const QString& path, const QString& uuid, const QString& line, int age_s) {
    fs::create_directories(fs::path(path.toStdString()).parent_path());
    auto d = play(uuid, line);
    // The .json target must be allowed explicitly, for the drafts under the old name draft.json.
    tarvo::data::save_script(d, path, /*allow_legacy_json_target=*/path.endsWith(QStringLiteral(".json")));
    // Must follow the save, which gives the file the current time.
    fs::last_write_time(path.toStdString(), fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
}

struct DraftRecovery : ::testing::Test {
    tarvo::testing::TempHome home;
    TempDir shows;
    SaveCoordinator coordinator;
    Script script;
    std::unique_ptr<AutosaveManager> manager;
    QStringList prompts;
    std::vector<DraftOrder> orders;

    void SetUp() override {
        // Unlike the discovery tests these use the default services, so the real store and loader
        // take part.
        set_draft_discovery_services(default_draft_discovery_services());
        script.path = shows.q("Show.qivs");
        write_script(script.path, QStringLiteral("u-1"), QStringLiteral("formal"), 60);
        script.set_document(tarvo::data::load_script(script.path));
        // The identity of the formal file at load time; the restore test compares against it
        // later.
        script.identity = FileIdentityHint::capture(script.path);
        AutosaveManager::Options o;
        o.coordinator = &coordinator;
        // A full minute of debounce, so that a pending autosave does not fire in the middle of a
        // short test.
        o.debounce_ms = 60000;
        manager = std::make_unique<AutosaveManager>(&script, o);
    }
    void TearDown() override {
        // The manager was given a pointer to the coordinator, so it goes first. The queues are
        // flushed last, while the temporary home still exists for whatever they write.
        manager.reset();
        coordinator.shutdown();
        tarvo::persistence::flush_catalog_queue(5.0);
        tarvo::persistence::flush_shadow_events(5.0);
    }
    RecoveryPrompt answer(QStringList choices) {
        // Takes its answers from the front of its own copy of the list, one per prompt, and says
        // \"keep\" once they run out. So an empty list still survives an unexpected prompt, which
        // then shows up in prompts and orders.
        return [this, choices](const QString& original, const QString&, QWidget*, const DiscardCallback& discard,
                               DraftOrder order) mutable {
            prompts << original;
            orders.push_back(order);
            QString choice = choices.isEmpty() ? QStringLiteral("keep") : choices.takeFirst();
            // \"discard\" runs the callback given by the recovery code. If that returns true the
            // prompt ends with \"keep\", otherwise \"discard\" itself is handed back.
            if (choice == QStringLiteral("discard") && discard()) return QStringLiteral("keep");
            return choice;
        };
    }
    static QString draft(const char* name) {
        return tarvo::persistence::get_script_store_dir(QStringLiteral("u-1")) + u'/' + QString::fromUtf8(name);
    }
};
}  // namespace

TEST_F(DraftRecovery, NothingNewerMeansNoDialog) {
    // The draft is 120 s old and the file 60 s, so there is nothing to offer and the prompt must
    // stay unused.
    write_script(draft("draft.autosave.qivs"), QStringLiteral("u-1"), QStringLiteral("old draft"), 120);
    EXPECT_FALSE(check_recovery_on_load(script, *manager, nullptr, answer({})));
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(DraftRecovery, RestoreAdoptsTheDraftButKeepsTheFormalBaseline) {
    write_script(draft("draft.autosave.qivs"), QStringLiteral("u-1"), QStringLiteral("draft text"), 5);
    // Taken before the restore, to show that adopting the draft's text leaves the identity at the
    // formal file. The text is then not what that file holds, which is why the manager must report
    // unsaved changes.
    const auto formal_identity = script.identity;
    const auto result = check_recovery_on_load(script, *manager, nullptr, answer({QStringLiteral("restore")}));
    ASSERT_EQ(result, script.path);
    EXPECT_EQ(script.doc->cues->at(0)->line, QStringLiteral("draft text"));
    EXPECT_EQ(script.identity, formal_identity);
    EXPECT_EQ(script.normalized, 1);
    EXPECT_EQ(script.report["identity_resolution"]["status"], "recovery");
    EXPECT_TRUE(manager->is_dirty());
}

// The draft is chosen by time alone; the formal version it replaces is kept.
TEST_F(DraftRecovery, RestoreKeepsTheReplacedFormalVersionInHistory) {
    write_script(draft("draft.autosave.qivs"), QStringLiteral("u-1"), QStringLiteral("draft text"), 5);
    // Read before the restore, so the history copy is compared with the exact bytes the file had.
    const std::string formal_bytes = autosave_test::read_file(fs::path(script.path.toStdString()));
    const fs::path history(tarvo::persistence::get_script_history_dir(QStringLiteral("u-1")).toStdString());
    ASSERT_EQ(check_recovery_on_load(script, *manager, nullptr, answer({QStringLiteral("restore")})), script.path);
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(history))
        if (is_history_snapshot_name(QString::fromStdString(e.path().filename().string())))
            copies.push_back(autosave_test::read_file(e.path()));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], formal_bytes);

    // No copy, no restore: the open document stays the formal one.
    script.set_document(tarvo::data::load_script(script.path));
    // A plain file in place of the history folder makes the copy impossible. The document was
    // reloaded just before, as the first restore had left the draft's text in it.
    fs::remove_all(history);
    autosave_test::write_file(history, "a file where the folder should be");
    EXPECT_FALSE(check_recovery_on_load(script, *manager, nullptr, answer({QStringLiteral("restore")})));
    EXPECT_EQ(script.doc->cues->at(0)->line, QStringLiteral("formal"));
}

// The draft is newer by time and the prompt would answer \"restore\", so only the differing uuid
// can stop it.
TEST_F(DraftRecovery, ForeignDraftIsNeverRestored) {
    write_script(draft("draft.autosave.qivs"), QStringLiteral("someone-else"), QStringLiteral("x"), 5);
    EXPECT_FALSE(check_recovery_on_load(script, *manager, nullptr, answer({QStringLiteral("restore")})));
    EXPECT_EQ(script.doc->cues->at(0)->line, QStringLiteral("formal"));
}

TEST_F(DraftRecovery, DiscardOffersTheNextNewerDraft) {
    // Both drafts, 5 s and 10 s old, are newer than the file at 60 s. Discarding the first deletes
    // it and leads to a second prompt for the other, which is kept; as nothing was restored, the
    // result is empty.
    write_script(draft("draft.autosave.qivs"), QStringLiteral("u-1"), QStringLiteral("newest"), 5);
    write_script(draft("draft.json"), QStringLiteral("u-1"), QStringLiteral("older"), 10);
    EXPECT_FALSE(check_recovery_on_load(script, *manager, nullptr,
                                        answer({QStringLiteral("discard"), QStringLiteral("keep")})));
    EXPECT_EQ(prompts.size(), 2);
    EXPECT_FALSE(fs::exists(draft("draft.autosave.qivs").toStdString()));
    EXPECT_TRUE(fs::exists(draft("draft.json").toStdString()));
}

namespace {
void age(const QString& path, int age_s) {
    fs::last_write_time(path.toStdString(), fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
}
// The document at `from`, its first line changed, written to `to`: the
// writer publishes the next revision, whose parent is the one at `from`.
void write_next_revision(const QString& from, const QString& to, const QString& line) {
    // Loading brings along the revision of the source file, so the save that follows builds on it;
    // a document from play() would start a line of its own.
    auto d = tarvo::data::load_script(from);
    d.cues->front()->line = line;
    fs::create_directories(fs::path(to.toStdString()).parent_path());
    tarvo::data::save_script(d, to);
}
}  // namespace

// The revision records decide where they speak: a draft made after the file
// is offered although a clock set back made its time older; a draft older
// by its revision is never called newer; without an order in the records
// the times decide and the dialog says so.
TEST_F(DraftRecovery, TheRevisionRecordsOrderDraftAndFile) {
    // Newer by revision, older by time.
    write_next_revision(script.path, draft("draft.autosave.qivs"), QStringLiteral("later work"));
    // The draft's time now lies nine minutes before the file's (600 s against 60 s). By time alone
    // no prompt would appear.
    age(draft("draft.autosave.qivs"), 600);
    ASSERT_EQ(check_recovery_on_load(script, *manager, nullptr, answer({QStringLiteral("restore")})), script.path);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0], DraftOrder::newer);
    EXPECT_EQ(script.doc->cues->at(0)->line, QStringLiteral("later work"));
}

TEST_F(DraftRecovery, ADraftOlderByItsRevisionIsNotCalledNewer) {
    // The draft holds revision 1; the file was saved from it as revision 2,
    // and then the draft was copied, so its time is the later one.
    write_script(draft("draft.autosave.qivs"), QStringLiteral("u-1"), QStringLiteral("old draft"), 120);
    // Replaces the formal file of SetUp with a successor of the draft, so the two are related by
    // revision.
    write_next_revision(draft("draft.autosave.qivs"), script.path, QStringLiteral("saved later"));
    age(script.path, 60);
    // With 5 s against 60 s the times call the draft newer, the opposite of what the revisions
    // say.
    age(draft("draft.autosave.qivs"), 5);
    // The script still holds the document and identity from SetUp, whose file has been
    // overwritten, so both are taken afresh.
    script.set_document(tarvo::data::load_script(script.path));
    script.identity = FileIdentityHint::capture(script.path);
    EXPECT_FALSE(check_recovery_on_load(script, *manager, nullptr, answer({QStringLiteral("keep")})));
    ASSERT_EQ(orders.size(), 1u);
    // The prompt still appears, but it must be told that the draft is the older one.
    EXPECT_EQ(orders[0], DraftOrder::older);

    // Two unrelated revisions of one number: only the times order them.
    orders.clear();
    // Each call starts from a fresh document, so neither file is the other's parent. The draft's 5
    // s against the file's 60 s is all that is left to compare.
    write_script(draft("draft.autosave.qivs"), QStringLiteral("u-1"), QStringLiteral("branch"), 5);
    write_script(script.path, QStringLiteral("u-1"), QStringLiteral("other branch"), 60);
    script.set_document(tarvo::data::load_script(script.path));
    script.identity = FileIdentityHint::capture(script.path);
    EXPECT_FALSE(check_recovery_on_load(script, *manager, nullptr, answer({QStringLiteral("keep")})));
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0], DraftOrder::by_time);
}
