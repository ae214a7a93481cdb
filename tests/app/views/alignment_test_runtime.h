/*
 * Replaces the alignment runtime and its control panel with doubles, so that console tests can
 * steer the answers and check the order of commands. The answers are plain fields and don't follow
 * from the commands: start_alignment leaves `running` alone, so a test that needs a running state
 * sets it. The control mode is the exception, since an accepted set_control_mode shows up in
 * get_control_mode. State queries and the runtime configuration calls leave no entry in `calls`.
 * RecordingPanel does the same for the panel side and doesn't forward to the base class.
 */
#pragma once
// A scripted alignment runtime for the console tests: every call is written
// to `calls` in order ("name" or "name:argument"), each bool answer comes
// from a field the test sets, and a panel that records what it is told.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/core/alignment_manager.h"
#include "app/ui/ui_main_console_full.h"

namespace alignment_test {

using tarvo::utils::Json;

class ScriptedRuntime : public tarvo::core::AlignmentManager {
public:
    // State the console reads.
    bool running = false;
    // Answers both is_initialized and are_all_components_ready, so the two can't disagree here.
    // initialize_components doesn't set it, even when it reports success.
    bool ready = false;
    QString mode_in_force = QStringLiteral("MANUAL");
    // Answers to the calls that report success.
    bool accept_initialize = true;
    bool accept_start = true;
    bool accept_stop = true;
    bool accept_connect = true;
    bool accept_mode = true;
    bool accept_pause = true;
    bool accept_source = true;

    QStringList calls;
    std::vector<Json> sources;
    // The pointer from the latest initialize_components call, kept even when that call is refused.
    // It is not owned, so it is valid only as long as the caller's data.
    tarvo::data::ScriptData* initialized_with = nullptr;

    bool is_running() const override { return running; }
    bool is_initialized() const override { return ready; }
    bool is_connected() const override { return false; }
    bool gate_open() const override { return false; }
    bool initialize_components(tarvo::data::ScriptData* script_data) override {
        calls << QStringLiteral("initialize_components");
        initialized_with = script_data;
        return accept_initialize;
    }
    bool are_all_components_ready() const override { return ready; }
    bool start_alignment() override {
        calls << QStringLiteral("start_alignment");
        return accept_start;
    }
    bool stop_alignment() override {
        calls << QStringLiteral("stop_alignment");
        return accept_stop;
    }
    void start_tracking() override { calls << QStringLiteral("start_tracking"); }
    void stop_tracking() override { calls << QStringLiteral("stop_tracking"); }
    bool connect_aws() override {
        calls << QStringLiteral("connect_aws");
        return accept_connect;
    }
    void disconnect_aws() override { calls << QStringLiteral("disconnect_aws"); }
    bool set_control_mode(const QString& mode) override {
        // The log keeps the argument exactly as it was passed, while the stored mode is
        // normalised: " semi_auto" is logged with its space and read back as "SEMI-AUTO". A
        // refused call is logged but leaves the mode as it was.
        calls << QStringLiteral("set_control_mode:") + mode;
        // The runtime keeps its own spelling of the mode.
        if (accept_mode) mode_in_force = mode.trimmed().toUpper().replace(QLatin1Char('_'), QLatin1Char('-'));
        return accept_mode;
    }
    QString get_control_mode() const override { return mode_in_force; }
    bool set_demo_paused(bool paused) override {
        calls << QStringLiteral("set_demo_paused:%1").arg(paused ? "true" : "false");
        return accept_pause;
    }
    bool set_asr_source(const Json& source) override {
        calls << QStringLiteral("set_asr_source");
        // `calls` holds only the name for this call, so the argument is kept here, in call order
        // and also when the source is refused.
        sources.push_back(source);
        return accept_source;
    }
    Json get_runtime_config() const override { return Json{{"aws", {{"vocabulary_name", nullptr}}}}; }
    // Reports success but stores nothing, so get_runtime_config goes on returning the same object
    // with a null vocabulary name.
    bool set_runtime_config(const Json&) override { return true; }
    // Null until a test assigns a view; tracker_view returns it unchanged.
    Json tracker = nullptr;
    Json tracker_view() const override { return tracker; }
    void cleanup_components() override { calls << QStringLiteral("cleanup_components"); }
    void shutdown(double) override { calls << QStringLiteral("shutdown"); }
};

class RecordingPanel : public tarvo::ui::ui_main_console_full::AlignmentControlPanel {
public:
    using AlignmentControlPanel::AlignmentControlPanel;
    // An empty optional means that no mode is selected in the panel.
    std::optional<QString> selection;
    QStringList modes_shown;
    // Counts the updates only; the label text is dropped.
    int state_labels = 0;
    void set_control_mode(const QString& mode) override { modes_shown << mode; }
    void update_state_label(const QString&) override { ++state_labels; }
    std::optional<QString> selected_control_mode() const override { return selection; }
};

}  // namespace alignment_test
