#pragma once
// Right after a script file was loaded: offers the newest internal draft
// that is newer than the file, and restores it into the open document when
// the operator chooses so (deleting a draft offers the next newer one).
//
// "Newer" is what the revision records of the draft and of the file say
// where they say it (a copy or a clock change moves modification times, not
// revisions), and the modification times otherwise. A draft newer by either
// is offered, and the dialog says which of the two the order rests on.
#include <QString>
#include <functional>
#include <optional>

#include "app/core/autosave/autosave_manager.h"
#include "app/utils/json_bridge.h"

class QWidget;

namespace tarvo::core::autosave {

// The open-script controller as the restore changes it.
class RecoverableScript : public AutosaveScriptSource {
public:
    virtual void set_document(models::SubtitleDocument document) = 0;  // cues become its cues
    virtual void set_filepath(const QString& path) = 0;
    virtual bool normalize_cue_structure() = 0;  // true when the cues changed
    virtual void set_load_report(const utils::Json& report) = 0;
};

// The order of a draft and the loaded file, as far as it is known.
enum class DraftOrder {
    newer,    // the revision records say the draft came after the file
    older,    // they say it came before (its modification time is later all the same)
    by_time,  // they say nothing: only the modification times order them
};

// From the two documents' revisions: a parent link either way, else the
// revision numbers; none for a missing revision, the same revision, or
// equal numbers on different revisions (two branches).
std::optional<DraftOrder> draft_order_by_revision(const models::SubtitleDocument& draft,
                                                  const models::SubtitleDocument& formal);

// Called when the delete choice is made: nullopt when the draft is gone,
// else an already translated error text (the dialog stays open).
using DiscardCallback = std::function<std::optional<QString>()>;
// Runs the modal choice; answers "restore", "keep" or "discard".
using RecoveryPrompt = std::function<QString(const QString& original_path, const QString& draft_mtime_str,
                                             QWidget* parent, const DiscardCallback& discard, DraftOrder order)>;

// Returns the formal path when the open document was replaced by a draft.
// `prompt` shows the choice (the console's recovery dialog).
std::optional<QString> check_recovery_on_load(RecoverableScript& script_data, AutosaveManager& autosave_manager,
                                              QWidget* parent_widget, const RecoveryPrompt& prompt);

}  // namespace tarvo::core::autosave
