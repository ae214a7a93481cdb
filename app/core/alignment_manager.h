#pragma once
// The speech-following alignment manager. The component itself is not part
// of this program: a build that ships one registers a factory for it (and
// its demo functions); by default nothing is registered and the console runs
// without alignment.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/models/models.h"
#include "app/utils/json_bridge.h"

class QWidget;

namespace tarvo::data {
class ScriptData;
}

namespace tarvo::core {

// What the console expects of an alignment manager. All calls happen on the
// GUI thread; the manager reports through its signals. The calls answering
// bool report success; a false answer is a refusal the console shows to the
// operator.
class AlignmentManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AlignmentManager() override;

    virtual bool is_running() const = 0;
    virtual bool is_initialized() const = 0;
    virtual bool is_connected() const = 0;
    virtual bool gate_open() const = 0;

    // True when the request was accepted; the components then report
    // through component_standby / all_components_ready / component_error.
    virtual bool initialize_components(data::ScriptData* script_data) = 0;
    virtual bool are_all_components_ready() const = 0;
    virtual bool start_alignment() = 0;
    virtual bool stop_alignment() = 0;
    virtual void start_tracking() = 0;
    virtual void stop_tracking() = 0;
    virtual bool connect_aws() = 0;
    virtual void disconnect_aws() = 0;
    virtual bool set_control_mode(const QString& mode) = 0;
    // The mode in force.
    virtual QString get_control_mode() const = 0;
    // False when no demo runs.
    virtual bool set_demo_paused(bool paused) = 0;
    // Null for live input, or {"kind": "demo", "pack": folder, "name": name}.
    // False when the source was refused.
    virtual bool set_asr_source(const utils::Json& source) = 0;
    // A copy that callers change and hand back: it holds at least "aws"
    // ({"use_vocabulary": bool, "vocabulary_name": text or null}),
    // "assist_highlight_color" (colour text) and "assist_highlight_opacity"
    // (a percentage); every other field belongs to the component.
    virtual utils::Json get_runtime_config() const = 0;
    // False when the component refused the configuration.
    virtual bool set_runtime_config(const utils::Json& config) = 0;
    // What the runtime tells a cue-timing capture about its tracker; the
    // capture's context record carries it unchanged (null: nothing to say).
    virtual utils::Json tracker_view() const = 0;
    // Releases what the manager holds; called after shutdown.
    virtual void cleanup_components() = 0;
    // Stops the manager's work, waiting at most `wait_s` seconds for its own
    // workers. The console's shutdown calls it with 1.5, then
    // cleanup_components.
    virtual void shutdown(double wait_s) = 0;

signals:
    void component_standby(const QString& component_name);
    void all_components_ready();
    void component_error(const QString& component_name, const QString& error_message);
    void status_changed(const QString& status);
    void alignment_started();
    void alignment_stopped();
    void runtime_snapshot_changed(const tarvo::utils::Json& snapshot);
    void control_mode_auto_disengaged(const QString& reason);
};

// Builds the manager for the console window given.
using AlignmentManagerFactory = std::function<std::unique_ptr<AlignmentManager>(QWidget* console)>;

// The factory of the build's alignment component; an empty function (the
// default) means the component is absent.
AlignmentManagerFactory alignment_manager_factory();
void register_alignment_manager_factory(AlignmentManagerFactory factory);

// The cue list as the runtime reads it: one text per cue, the source line.
class CueAdapter {
public:
    explicit CueAdapter(models::CueList cues);
    QStringList cue_lines() const;

private:
    models::CueList _cues;
};

// The runtime's demo-mode helpers. Either may be empty when the build has
// no demo support.
struct AlignmentDemoFunctions {
    // The demo pack folder the runtime ships.
    std::function<QString()> default_demo_pack_dir;
    // Fingerprint of a cue list, compared with a pack manifest's
    // `cue_lines_sha256`.
    std::function<QString(const QStringList& cue_lines)> cue_lines_sha256;
    bool available() const { return default_demo_pack_dir && cue_lines_sha256; }
};

AlignmentDemoFunctions alignment_demo_functions();
void register_alignment_demo_functions(AlignmentDemoFunctions functions);

}  // namespace tarvo::core
