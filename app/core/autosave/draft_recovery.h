#pragma once
// Right after a script file was loaded: offers the newest internal draft
// that is newer than the file, and restores it into the open document when
// the operator chooses so (deleting a draft offers the next newer one).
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

// Called when the delete choice is made: nullopt when the draft is gone,
// else an already translated error text (the dialog stays open).
using DiscardCallback = std::function<std::optional<QString>()>;
// Runs the modal choice; answers "restore", "keep" or "discard".
using RecoveryPrompt = std::function<QString(const QString& original_path, const QString& draft_mtime_str,
                                             QWidget* parent, const DiscardCallback& discard)>;

// Returns the formal path when the open document was replaced by a draft.
// `prompt` shows the choice (the console's recovery dialog).
std::optional<QString> check_recovery_on_load(RecoverableScript& script_data, AutosaveManager& autosave_manager,
                                              QWidget* parent_widget, const RecoveryPrompt& prompt);

}  // namespace tarvo::core::autosave
