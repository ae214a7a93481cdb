#pragma once
// The line style check: a themed frameless dialog that checks every cue for
// empty, over-long and overflowing lines and for length differences between
// languages. Overflow is measured off screen on the GUI thread; the checker
// itself runs on one worker thread per check. Every check carries a
// generation number and results of superseded checks are dropped; a close is
// deferred while any worker still runs.
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/core/script_detector.h"
#include "app/ui/native/frame.h"
#include "app/utils/json_bridge.h"
#include "app/views/fluent_dialog_base.h"

class QLabel;

namespace tarvo::ui {
class Ui_ScriptDetectorDialog;
}

namespace tarvo::views {

class OffscreenSubtitleMeasurer;

// Whether the generated layout of the dialog is in this build. It always is;
// tests can take it away to exercise the fallback dialog.
bool use_ui_file();
void set_ui_file_available_for_tests(bool available);

// Null when the run failed.
using DetectionResultPtr = std::shared_ptr<const core::DetectionResult>;

// One check on its own thread: reports a first progress value, runs the
// checker once and reports 100 and the result, or no result on failure.
class DetectionWorker : public QThread {
    Q_OBJECT
public:
    using CheckOptions = std::map<QString, bool>;

    // The cue list is read on the worker thread: hand over values nobody
    // changes meanwhile (the dialog passes copies taken when it starts).
    DetectionWorker(std::shared_ptr<const core::ScriptDetector> detector, models::CueList cues,
                    std::optional<QString> target_language, int font_size, QString scene_key,
                    CheckOptions check_options, std::optional<QString> original_language = std::nullopt,
                    std::optional<QStringList> selected_languages = std::nullopt,
                    std::optional<utils::Json> style_settings = std::nullopt,
                    std::optional<core::RowSet> precomputed_display_overflow = std::nullopt);

    std::shared_ptr<const core::ScriptDetector> detector;
    models::CueList cues;
    std::optional<QString> target_language;
    int font_size;
    QString scene_key;
    CheckOptions check_options;
    std::optional<QString> original_language;
    QStringList selected_languages;
    utils::Json style_settings;
    std::optional<core::RowSet> precomputed_display_overflow;

signals:
    void detection_finished(tarvo::views::DetectionResultPtr result);
    void progress_updated(int progress);

protected:
    void run() override;
};

class ScriptDetectorDialog : public FluentWindow<ui::native::FramelessDialog> {
    Q_OBJECT
public:
    // Item data role of a problem row in the list (a plain role number).
    static constexpr int ROW_ROLE = 32;
    static constexpr int PREVIEW_CHARS = 30;

    // Services replaceable in tests; defaults are Qt's message boxes.
    struct Services {
        std::function<void(QWidget*, const QString& title, const QString& text)> show_warning;
        std::function<void(QWidget*, const QString& title, const QString& text)> show_critical;
    };

    explicit ScriptDetectorDialog(QWidget* parent = nullptr, Services services = {});
    ~ScriptDetectorDialog() override;

    QString _base_dialog_qss(bool dark) const override;
    void _restyle_ui();
    void _install_fluent_window_chrome();
    void _apply_fluent_style() override;
    void setup_connections();
    void setup_fallback_ui();
    void set_script_data(const models::CueList& cues,
                         const std::optional<std::vector<std::pair<QString, i18n::TextValue>>>& languages = std::nullopt,
                         const std::optional<QString>& original_language = std::nullopt);
    void update_language_combo();
    void update_scene_combo();

    void start_detection();
    void _handle_detection_progress(int progress, int generation);
    void _handle_detection_worker_finished(DetectionWorker* worker);
    void _handle_detection_finished(const DetectionResultPtr& result, int generation);
    void display_results(const core::DetectionResult& result);
    void _handle_problem_item_selected();
    void jump_to_selected_line();

    utils::Json get_style_settings() const;
    struct StyleArgs {
        std::optional<int> font_size;
        std::optional<QString> scene_key;
        std::optional<QStringList> selected_languages;
        std::optional<double> line_height;
        std::optional<int> language_spacing;
        std::optional<double> scale_min;
        std::optional<double> scale_max;
        std::optional<int> screen_width;
        std::optional<int> screen_height;
        std::optional<utils::Json> style_settings;
    };
    void set_style_settings(const StyleArgs& args = {});
    utils::Json _build_effective_style_settings(int font_size, const std::optional<QString>& target_language) const;
    OffscreenSubtitleMeasurer* _ensure_offscreen_measurer();
    core::RowSet _measure_display_overflow_rows(const core::SubtitleSceneSpec& scene_spec,
                                                const utils::Json& style_settings);

    Services _services;
    models::CueList cues;
    std::vector<std::pair<QString, i18n::TextValue>> available_languages;  // code, display name
    std::optional<QString> original_language;
    QStringList selected_languages;
    utils::Json style_settings = utils::Json::object();
    std::shared_ptr<const core::ScriptDetector> detector;
    std::optional<core::DetectionResult> detection_result;
    QSet<DetectionWorker*> _detection_workers;
    int _detection_generation = 0;
    std::unique_ptr<OffscreenSubtitleMeasurer> offscreen_measurer;
    bool _close_requested_while_running = false;
    // A close during a measurement releases the measurer only once the
    // measurement is over: it still renders into the measurer's window.
    bool _measuring = false;
    bool _release_measurer_after_measure = false;
    std::unique_ptr<ui::Ui_ScriptDetectorDialog> ui;
    QLabel* _headline = nullptr;

signals:
    void jump_to_line(int row);

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace tarvo::views

Q_DECLARE_METATYPE(tarvo::views::DetectionResultPtr)
