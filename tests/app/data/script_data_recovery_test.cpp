/*
 * Restores an autosaved draft over a script that is already open. The test saves a formal script
 * and loads it, writes a draft under the same document uuid, then runs check_recovery_on_load with
 * a prompt callback that answers "restore". Afterwards the controller must still carry the formal
 * path but hold the draft's cues.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/draft_recovery.h"
#include "app/persistence/storage_paths.h"
#include "tests/app/data/script_data_fixture.h"

namespace fs = std::filesystem;
using namespace tarvo::core::autosave;

using ScriptDataRecovery = ScriptDataFixture;

// The open-script controller itself takes a newer draft on load: the
// draft's cues become the controller's shared cue list.
TEST_F(ScriptDataRecovery, RestoringADraftReplacesTheOpenDocument) {
    const QString formal = write_script(QStringLiteral("Show.qivs"));
    // Backdated by 60 seconds so the draft written below is clearly the newer file, whatever the
    // file system's time resolution.
    fs::last_write_time(formal.toStdString(), fs::file_time_type::clock::now() - std::chrono::seconds(60));
    tarvo::data::ScriptData script;
    ASSERT_TRUE(script.load_from_file(formal));
    const QString uuid = *script.document()->doc_uuid;

    auto draft = sample_document(uuid);
    draft.cues->front()->line = QStringLiteral("draft text");
    const QString draft_path = tarvo::persistence::get_script_store_dir(uuid) + QStringLiteral("/draft.autosave.qivs");
    fs::create_directories(fs::path(draft_path.toStdString()).parent_path());
    tarvo::data::save_script(draft, draft_path);

    AutosaveManager::Options options;
    options.coordinator = get_save_coordinator();
    // A one-minute debounce keeps a timed autosave from landing in the middle of the test.
    options.debounce_ms = 60000;
    AutosaveManager manager(&script, options);
    const auto restored = check_recovery_on_load(
        script, manager, nullptr,
        [](const QString&, const QString&, QWidget*, const DiscardCallback&, DraftOrder) {
            return QStringLiteral("restore");
        });
    ASSERT_EQ(restored, formal);
    EXPECT_EQ(script.filepath(), formal);
    ASSERT_NE(script.document(), nullptr);
    EXPECT_EQ(script.document()->cues->front()->line, QStringLiteral("draft text"));
    // Compares pointers, not contents: an edit made through cues() has to reach the document as
    // well.
    EXPECT_EQ(script.cues().get(), script.document()->cues.get()) << "one shared cue list";
}
