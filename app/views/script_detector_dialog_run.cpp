// Running one line style check: the effective style, the off-screen
// overflow measurement, the worker and its generation, the problem list,
// jumping to a line and the deferred close.
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/ui/ui_script_detector_dialog.h"
#include "app/utils/unicode_text.h"
#include "app/views/offscreen_subtitle_measurer.h"
#include "app/views/preview_subtitle_window.h"
#include "app/views/script_detector_dialog.h"

// Takes one check from the start button to a filled problem list. start_detection measures
// overflow in the dialog's own thread, then hands a copy of the cues and the measured rows to a
// DetectionWorker, whose signals come back queued. _detection_generation links the steps: a new
// check or a style change raises it, and progress or results carrying an older number are dropped.
// Measuring pumps the event loop, so a style change or a close can arrive halfway; the generation
// test after measuring and the _measuring flag deal with those. A close requested while a worker
// runs is put off until no worker is running.
Q_DECLARE_LOGGING_CATEGORY(lcScriptDetectorDialog)

namespace tarvo::views {

namespace {

constexpr int DEFAULT_FONT_SIZE = 24;
constexpr double DEFAULT_LINE_HEIGHT = 1.2;
// Highest bar value the measuring phase sets; after it the worker's own progress numbers go to the
// bar unchanged.
constexpr int MEASURE_PROGRESS_MAX = 80;
// Stands in as the language when neither a selection nor a target language is given.
const QString ORIGINAL = QStringLiteral("original");

// Keys are looked up by name: start_detection reads "display_overflow" to decide whether to
// measure, and the whole map goes on to the worker.
DetectionWorker::CheckOptions check_options() {
    return {{QStringLiteral("empty_lines"), true},
            {QStringLiteral("long_lines"), true},
            {QStringLiteral("display_overflow"), true},
            {QStringLiteral("length_discrepancy"), true}};
}

// Reads a number of either kind and cuts off its fraction, so 24.9 gives 24. A missing key or a
// value that is not a number, such as the string "24", gives the fallback.
int style_int(const utils::Json& style, const char* key, int fallback) {
    const auto it = style.find(key);
    if (it == style.end() || !it->is_number()) return fallback;
    return static_cast<int>(it->get<double>());
}

// The cue values as they are now, so the worker never reads a cue the
// console edits meanwhile; positions stay those of the dialog's list.
models::CueList snapshot(const models::CueList& cues) {
    models::CueList copy;
    copy.reserve(cues.size());
    // A null entry is kept as null instead of being skipped, because dropping it would shift the
    // rows after it.
    for (const models::CuePtr& cue : cues) copy.push_back(cue ? std::make_shared<models::Cue>(*cue) : cue);
    return copy;
}

}  // namespace

// ---- style ----

void ScriptDetectorDialog::set_style_settings(const StyleArgs& args) {
    // Merges the given values into the stored style; an argument left unset keeps what was there.
    // The order decides who wins: the style_settings object overrides font_size but is itself
    // overridden by line_height, language_spacing and the scale limits. With font_size 30 and a
    // style object holding size 28, the stored size ends as 28.
    if (!ui) return;
    // Raised before anything changes, so a check already under way counts as outdated and its
    // result is not shown against the new style.
    ++_detection_generation;
    if (args.font_size) style_settings["size"] = *args.font_size;
    if (args.selected_languages) {
        QStringList kept;
        for (const QString& code : *args.selected_languages) {
            if (!code.isEmpty()) kept << code;
        }
        // A given list replaces the old selection, even when nothing is left after the empty codes
        // are dropped; the effective style then falls back to the target language.
        selected_languages = kept;
    }
    if (args.style_settings && args.style_settings->is_object()) {
        for (auto it = args.style_settings->begin(); it != args.style_settings->end(); ++it)
            style_settings[it.key()] = it.value();
    }
    if (args.line_height) style_settings["line_height"] = *args.line_height;
    if (args.language_spacing) style_settings["language_spacing"] = *args.language_spacing;
    if (args.scale_min) style_settings["scale_min"] = *args.scale_min;
    if (args.scale_max) style_settings["scale_max"] = *args.scale_max;

    // An explicit key comes first, then the first scene whose width and height both match the
    // given screen, then the default scene. A missing or zero width or height skips the size
    // match.
    QString scene_key = args.scene_key.value_or(QString());
    if (scene_key.isEmpty()) {
        scene_key = core::DEFAULT_SCENE_KEY;
        if (args.screen_width.value_or(0) && args.screen_height.value_or(0)) {
            for (const core::SubtitleSceneSpec& scene : core::get_subtitle_scene_specs()) {
                if (scene.width == *args.screen_width && scene.height == *args.screen_height) {
                    scene_key = scene.key;
                    break;
                }
            }
        }
    }
    // A key the combo box does not hold gives index -1, and the current choice then stays.
    if (const int index = ui->sceneComboBox->findData(scene_key); index >= 0) ui->sceneComboBox->setCurrentIndex(index);

    std::vector<i18n::TextValue> parts;
    const QString font = style_settings.contains("font") ? utils::json_text(style_settings["font"]) : QString();
    if (!font.isEmpty()) parts.emplace_back(i18n::tr("字体: {v0}", i18n::TextValues{{QStringLiteral("v0"), font}}));
    parts.emplace_back(i18n::tr("字号: {v0}", i18n::TextValues{{QStringLiteral("v0"),
                                                                  style_int(style_settings, "size", DEFAULT_FONT_SIZE)}}));
    const auto lh = style_settings.find("line_height");
    // Unlike the size, the line height keeps its fraction, so style_int is not used here.
    const double line_height = lh != style_settings.end() && lh->is_number() ? lh->get<double>() : DEFAULT_LINE_HEIGHT;
    parts.emplace_back(i18n::tr("行距: {v0}", i18n::TextValues{{QStringLiteral("v0"), line_height}}));
    QStringList plain;
    for (const i18n::TextValue& part : parts) plain << i18n::rendered(part);
    ui->styleInfoLabel->setText(plain.join(QStringLiteral("  |  ")));  // plain text, not re-rendered
}

utils::Json ScriptDetectorDialog::get_style_settings() const {
    // The stored style is copied in last, so a stored key of the same name replaces the value
    // computed above it. The size appears both as "font_size", with its fallback applied, and as
    // "size" if that is stored.
    if (!ui) return utils::Json::object();
    utils::Json out = utils::Json::object();
    out["font_size"] = style_int(style_settings, "size", DEFAULT_FONT_SIZE);
    const QString scene = ui->sceneComboBox->currentData().toString();
    out["scene_key"] = utils::to_json(scene.isEmpty() ? core::DEFAULT_SCENE_KEY : scene);
    out["selected_languages"] = utils::to_json(selected_languages);
    for (auto it = style_settings.begin(); it != style_settings.end(); ++it) out[it.key()] = it.value();
    return out;
}

utils::Json ScriptDetectorDialog::_build_effective_style_settings(int font_size,
                                                                  const std::optional<QString>& target_language) const {
    // Works on a copy, so the language fallback and the size reach the measurer and the worker
    // without being written back into style_settings.
    utils::Json effective = style_settings;
    QStringList languages = selected_languages;
    // The language list is never left empty: the selection is used first, then a non-empty target
    // language, then ORIGINAL.
    if (languages.isEmpty())
        languages = {target_language && !target_language->isEmpty() ? *target_language : ORIGINAL};
    effective["selected_languages"] = utils::to_json(languages);
    effective["size"] = font_size;
    return effective;
}

OffscreenSubtitleMeasurer* ScriptDetectorDialog::_ensure_offscreen_measurer() {
    // Created on first use and kept for later checks until closeEvent or the end of a measuring
    // run releases it. The returned pointer is borrowed; the dialog keeps ownership.
    if (!offscreen_measurer) offscreen_measurer = std::make_unique<OffscreenSubtitleMeasurer>(this);
    return offscreen_measurer.get();
}

core::RowSet ScriptDetectorDialog::_measure_display_overflow_rows(const core::SubtitleSceneSpec& scene_spec,
                                                                  const utils::Json& style) {
    OffscreenSubtitleMeasurer* measurer = _ensure_offscreen_measurer();
    // Marks the time in which the measurer is in use. A close arriving through processEvents must
    // not destroy the measurer under the running loop, so closeEvent leaves a request and the
    // destructor here carries it out. Being a destructor, it also runs when measuring throws.
    struct MeasuringScope {
        ScriptDetectorDialog* dialog;
        explicit MeasuringScope(ScriptDetectorDialog* d) : dialog(d) { dialog->_measuring = true; }
        ~MeasuringScope() {
            dialog->_measuring = false;
            if (dialog->_release_measurer_after_measure) {
                dialog->_release_measurer_after_measure = false;
                dialog->offscreen_measurer->close();
                dialog->offscreen_measurer.reset();
            }
        }
    } measuring(this);
    const auto hide = style.find("hide_character_name");
    // A missing key means hide. Otherwise the value is read as true or false in the loose sense:
    // null, false, 0 and an empty string show the name, anything else hides it.
    const bool hide_character_name =
        hide == style.end() || !(hide->is_null() || (hide->is_boolean() && !hide->get<bool>()) ||
                                 (hide->is_number() && hide->get<double>() == 0) ||
                                 (hide->is_string() && hide->get_ref<const std::string&>().empty()));
    // Must come before the measure_cue calls, which are given the scene but not the style.
    measurer->configure(scene_spec, style, hide_character_name);
    // The list as it is now: the event loop runs in between and the console may edit it.
    const models::CueList measured = cues;
    // At least 1, so the division below cannot be by zero.
    const int total = std::max<int>(1, static_cast<int>(measured.size()));
    core::RowSet rows;
    for (int row = 0; row < static_cast<int>(measured.size()); ++row) {
        if (measurer->measure_cue(measured[row], scene_spec).overflow()) rows.insert(row);
        const int done = row + 1;
        // Refreshing after the first, every tenth and the last cue keeps the window alive without
        // running the event loop for each cue. With 25 cues this happens at 1, 10, 20 and 25,
        // giving bar values 3, 32, 64 and 80.
        if (row == 0 || done % 10 == 0 || done == total) {
            const int value = static_cast<int>(static_cast<double>(done) / total * MEASURE_PROGRESS_MAX);
            if (ui) {
                // The lower bound matters for long lists: the first of 200 cues works out at 0.4,
                // cut to 0, and is shown as 1.
                ui->progressBar->setValue(std::max(1, std::min(MEASURE_PROGRESS_MAX, value)));
                ui::set_text(ui->statusLabel, i18n::tr("正在离屏渲染测量字幕 · {v0}/{v1}",
                                                       i18n::TextValues{{QStringLiteral("v0"), done},
                                                                        {QStringLiteral("v1"), total}}));
            }
            // Slots of this dialog can run inside this call, including set_style_settings and
            // closeEvent. State read before it may therefore have changed after it, which is why
            // the caller compares the generation again.
            QCoreApplication::processEvents();
        }
    }
    return rows;
}

// ---- running a check ----

void ScriptDetectorDialog::start_detection() {
    // Runs in two phases, measuring here and the remaining work in a worker thread. The controls
    // are set to busy at the start and are released by whichever handler ends the check.
    if (cues.empty()) {
        _services.show_warning(this, i18n::tr("警告"), i18n::tr("没有加载剧本数据，无法进行检测。"));
        return;
    }
    if (!ui) return;
    // The number is taken by value and captured in the worker's connections below, so each signal
    // can be matched to the check that caused it.
    const int generation = ++_detection_generation;
    const QVariant language_data = ui->languageComboBox->currentData();
    // A combo entry without data becomes nullopt, which the worker can tell apart from an entry
    // holding an empty string.
    const std::optional<QString> target_language =
        language_data.isValid() ? std::optional<QString>(language_data.toString()) : std::nullopt;
    const int font_size = style_int(style_settings, "size", DEFAULT_FONT_SIZE);
    QString scene_key = ui->sceneComboBox->currentData().toString();
    if (scene_key.isEmpty()) scene_key = core::DEFAULT_SCENE_KEY;
    const core::SubtitleSceneSpec& scene = core::get_subtitle_scene_spec(scene_key);
    qCDebug(lcScriptDetectorDialog).noquote() << QStringLiteral("开始检测 - 目标语言: ") + target_language.value_or("None") +
                                                     QStringLiteral(", 字体大小: ") + QString::number(font_size) +
                                                     QStringLiteral(", 场景: ") + scene.title;
    const DetectionWorker::CheckOptions options = check_options();
    // Disabled before measuring, because the event loop runs there and a second click would start
    // a nested check.
    ui->startDetectionButton->setEnabled(false);
    ui->progressBar->show();
    ui->progressBar->setValue(0);
    ui::set_text(ui->statusLabel, i18n::tr("准备测量字幕"));

    const utils::Json effective = _build_effective_style_settings(font_size, target_language);
    // Stays nullopt when the overflow check is off; an empty set instead means that measuring ran
    // and no row overflowed.
    std::optional<core::RowSet> overflow_rows;
    const auto overflow_option = options.find(QStringLiteral("display_overflow"));
    // An option missing from the map counts as switched on.
    if (overflow_option == options.end() || overflow_option->second) {
        ui::set_text(ui->statusLabel, i18n::tr("正在离屏渲染测量字幕"));
        try {
            overflow_rows = _measure_display_overflow_rows(scene, effective);
        } catch (const std::exception& error) {
            qCCritical(lcScriptDetectorDialog).noquote()
                << QStringLiteral("准备离屏字幕测量失败: ") + QString::fromUtf8(error.what());
            // A null result sends a measuring error down the same path as a failed worker, so for
            // a current generation the controls are released and the error box appears.
            _handle_detection_finished(nullptr, generation);
            return;
        }
    }
    // The style or scene changed while measuring pumped events, so the rows belong to outdated
    // conditions and no worker is started.
    if (_detection_generation != generation) {
        bool running = false;
        for (DetectionWorker* worker : std::as_const(_detection_workers)) running |= worker->isRunning();
        // The controls are released here only if no worker is running, since otherwise that
        // worker's finished handler does it. A visible bar with a disabled button is the sign that
        // they still show a check in progress.
        if (!running && !ui->progressBar->isHidden() && !ui->startDetectionButton->isEnabled()) {
            ui->progressBar->hide();
            ui->startDetectionButton->setEnabled(!cues.empty());
            ui::set_text(ui->statusLabel, i18n::tr("检测条件已更新，请重新检测"));
        }
        return;
    }

    // The worker gets its own cue copies and the settings as fixed at the start, so later edits in
    // the dialog do not mix into this check.
    auto* worker = new DetectionWorker(detector, snapshot(cues), target_language, font_size, scene_key, options,
                                       original_language, selected_languages, effective, overflow_rows);
    // Registered before it starts, so closeEvent and the finished handler can find it from its
    // first moment on.
    _detection_workers.insert(worker);
    // Queued, so the handlers run in the dialog's thread and may touch widgets although the worker
    // reports from its own.
    connect(worker, &DetectionWorker::detection_finished, this,
            [this, generation](const DetectionResultPtr& result) { _handle_detection_finished(result, generation); },
            Qt::QueuedConnection);
    connect(worker, &DetectionWorker::progress_updated, this,
            [this, generation](int progress) { _handle_detection_progress(progress, generation); },
            Qt::QueuedConnection);
    connect(worker, &QThread::finished, this, [this, worker] { _handle_detection_worker_finished(worker); },
            Qt::QueuedConnection);
    worker->start();
}

void ScriptDetectorDialog::_handle_detection_progress(int progress, int generation) {
    if (generation != _detection_generation || !ui) return;
    ui->progressBar->setValue(progress);
}

void ScriptDetectorDialog::_handle_detection_finished(const DetectionResultPtr& result, int generation) {
    // An outdated result leaves the controls as they are; _handle_detection_worker_finished
    // releases them once no worker is running.
    if (generation != _detection_generation || !ui) return;
    ui->progressBar->hide();
    ui->startDetectionButton->setEnabled(true);
    if (!result) {
        ui::set_text(ui->statusLabel, i18n::tr("检测失败"));
        _services.show_critical(this, i18n::tr("错误"), i18n::tr("检测过程中出现错误，请查看日志获取详细信息。"));
        return;
    }
    detection_result = *result;
    display_results(*result);
}

void ScriptDetectorDialog::display_results(const core::DetectionResult& result) {
    if (!ui) return;
    ui::set_text(ui->statusLabel, i18n::tr("检测完成 · {v0} 项", i18n::TextValues{{QStringLiteral("v0"),
                                                                                  static_cast<long long>(
                                                                                      result.problem_rows.size())}}));
    QListWidget* list = ui->problemListWidget;
    list->clear();
    if (result.problem_rows.empty()) {
        auto* item = new QListWidgetItem;
        ui::set_text(item, i18n::tr("✅ 未发现问题，剧本质量良好！"));
        item->setBackground(ui::color(QStringLiteral("success_soft")));
        ui::add_item(list, item);
    } else {
        // The detail texts are built from the dialog's present cues, while the row numbers come
        // from the copy the worker was given.
        const std::map<int, QStringList> details = detector->get_problem_details(result, cues);
        const core::RowSet suspected = result.suspected_long_lines();
        for (const int row : result.problem_rows) {
            // The list may have become shorter since the check began, so rows outside it are
            // passed over.
            if (row < 0 || row >= static_cast<int>(cues.size())) continue;
            const models::CuePtr& cue = cues[row];
            std::vector<i18n::TextValue> problems;
            if (const auto it = details.find(row); it != details.end()) {
                for (const QString& text : it->second) problems.emplace_back(text);
            }
            const QString character = cue->character.value_or(QString());
            const i18n::TextValue who = character.isEmpty() ? i18n::TextValue(i18n::tr("(无角色)"))
                                                            : i18n::TextValue(character);
            // Counted and cut in UTF-32, so a character outside the basic plane, such as an emoji,
            // counts as one and is never split between its two UTF-16 halves.
            const std::u32string line = cue->line.toStdU32String();
            const QString preview = line.size() <= static_cast<size_t>(PREVIEW_CHARS)
                                        ? cue->line
                                        : QString::fromStdU32String(line.substr(0, PREVIEW_CHARS)) + QStringLiteral("...");
            auto* item = new QListWidgetItem;
            ui::set_text(item, i18n::tr("第{v0}行 | {v1} | {v2}\n└─ {v3}",
                                        i18n::TextValues{{QStringLiteral("v0"), row + 1},
                                                         {QStringLiteral("v1"), who},
                                                         {QStringLiteral("v2"), i18n::join_text(QStringLiteral(", "), problems)},
                                                         {QStringLiteral("v3"), preview}}));
            item->setData(ROW_ROLE, row);
            // One colour per item, the first match winning: a row that is both a suspected long
            // line and a length discrepancy gets the warning colour. A row whose sole problem is
            // overflow keeps the plain background.
            if (result.empty_lines.count(row))
                item->setBackground(ui::color(QStringLiteral("danger_soft")));
            else if (suspected.count(row))
                item->setBackground(ui::color(QStringLiteral("warning_soft")));
            else if (result.length_discrepancy.count(row))
                item->setBackground(ui::color(QStringLiteral("accent_soft")));
            ui::add_item(list, item);
        }
    }
    ui->jumpToLineButton->setEnabled(!result.problem_rows.empty());
}

void ScriptDetectorDialog::_handle_problem_item_selected() {
    if (!ui) return;
    // The "no problems" item carries no ROW_ROLE data, so selecting it turns the jump button off.
    if (QListWidgetItem* item = ui->problemListWidget->currentItem())
        ui->jumpToLineButton->setEnabled(item->data(ROW_ROLE).isValid());
}

void ScriptDetectorDialog::jump_to_selected_line() {
    if (!ui) return;
    QListWidgetItem* item = ui->problemListWidget->currentItem();
    // The button can be enabled with nothing selected, since display_results goes by the problem
    // count alone; such a click ends here.
    if (!item || !item->data(ROW_ROLE).isValid()) return;
    emit jump_to_line(item->data(ROW_ROLE).toInt());
}

void ScriptDetectorDialog::_handle_detection_worker_finished(DetectionWorker* worker) {
    // Removal comes first, so the loop below sees just the other workers, and its return value
    // ties deletion to membership in the set. deleteLater leaves the actual delete to the event
    // loop, after this slot has returned.
    if (_detection_workers.remove(worker)) worker->deleteLater();  // its thread has ended
    for (DetectionWorker* other : std::as_const(_detection_workers)) {
        if (other->isRunning()) return;
    }
    if (_close_requested_while_running) {
        // Cleared before close(), which enters closeEvent again; with no worker running, that call
        // goes through.
        _close_requested_while_running = false;
        close();
        return;
    }
    // Reached with a busy display when the result was dropped as outdated. After an accepted
    // result the bar is already hidden and this does nothing.
    if (ui && !ui->progressBar->isHidden() && !ui->startDetectionButton->isEnabled()) {
        ui->progressBar->hide();
        ui->startDetectionButton->setEnabled(!cues.empty());
        ui::set_text(ui->statusLabel, i18n::tr("检测条件已更新，请重新检测"));
    }
}

// Refuses to close while a worker is running and remembers the wish; the last worker to finish
// then calls close() again.
void ScriptDetectorDialog::closeEvent(QCloseEvent* event) {
    for (DetectionWorker* worker : std::as_const(_detection_workers)) {
        if (worker->isRunning()) {
            _close_requested_while_running = true;
            if (ui) ui::set_text(ui->statusLabel, i18n::tr("检测正在进行，完成后将关闭"));
            event->ignore();
            return;
        }
    }
    // During measuring the window may close at once, but the measurer is still on the call stack,
    // so its release is left to MeasuringScope.
    if (_measuring) {
        _release_measurer_after_measure = true;
    } else if (offscreen_measurer) {
        offscreen_measurer->close();
        offscreen_measurer.reset();
    }
    FluentWindow<ui::native::FramelessDialog>::closeEvent(event);
}

}  // namespace tarvo::views
