/*
 * Runs the script detector over copied cues on a worker thread, and builds, feeds and tears down
 * the dialog around it. The constructor takes one of two paths: the generated layout is restyled,
 * given its title bar, themed and connected, or a bare message with a close button appears. On the
 * second path ui stays null, which set_script_data and the combo updates check before they touch a
 * widget. New script data raises _detection_generation and drops the stored result, so an older
 * check can be told from a current one. The worker answers through signals, and a null result
 * means failure.
 */
#include "app/views/script_detector_dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/ui/ui_script_detector_dialog.h"
#include "app/views/offscreen_subtitle_measurer.h"
#include "app/views/preview_subtitle_window.h"

Q_LOGGING_CATEGORY(lcScriptDetectorDialog, "app.views.script_detector_dialog")

namespace tarvo::views {

namespace {
// Returns a reference to one shared flag, so the test setter writes what use_ui_file reads. The
// dialog asks once, in its constructor; a change affects only dialogs built afterwards.
bool& ui_file_flag() {
    static bool available = true;  // the generated layout is linked into the program
    return available;
}
}  // namespace

bool use_ui_file() { return ui_file_flag(); }

void set_ui_file_available_for_tests(bool available) { ui_file_flag() = available; }

// ---- worker ----

DetectionWorker::DetectionWorker(std::shared_ptr<const core::ScriptDetector> detector_, models::CueList cues_,
                                 std::optional<QString> target_language_, int font_size_, QString scene_key_,
                                 CheckOptions check_options_, std::optional<QString> original_language_,
                                 std::optional<QStringList> selected_languages_,
                                 std::optional<utils::Json> style_settings_,
                                 std::optional<core::RowSet> precomputed_display_overflow_)
    : QThread(nullptr),
      detector(std::move(detector_)),
      cues(std::move(cues_)),
      target_language(std::move(target_language_)),
      font_size(font_size_),
      scene_key(std::move(scene_key_)),
      check_options(std::move(check_options_)),
      original_language(std::move(original_language_)),
      selected_languages(selected_languages_ && !selected_languages_->isEmpty() ? *selected_languages_ : QStringList{}),
      style_settings(style_settings_ && style_settings_->is_object() && !style_settings_->empty() ? *style_settings_
                                                                                                  : utils::Json::object()),
      precomputed_display_overflow(std::move(precomputed_display_overflow_)) {}

void DetectionWorker::run() {
    try {
        // The first value is higher when the overflow rows were handed in, as that part of the
        // work is already done.
        emit progress_updated(precomputed_display_overflow ? 85 : 25);
        core::ScriptDetector::RunOptions options;
        options.target_language = target_language;
        options.font_size = font_size;
        options.original_language = original_language;
        options.scene_key = scene_key;
        options.selected_languages = selected_languages;
        options.style_settings = style_settings;
        options.precomputed_display_overflow = precomputed_display_overflow;
        // Held as a shared pointer to const, so passing the result to another thread copies a
        // pointer and not the data, and no receiver can alter it.
        auto result = std::make_shared<const core::DetectionResult>(detector->detect_all_issues(cues, options));
        // Sent before the result and only on success; after a failure progress stays at the first
        // value, so the end of a run is marked by detection_finished.
        emit progress_updated(100);
        emit detection_finished(result);
    } catch (const std::exception& error) {
        // A thread entry must not let anything out: the owner shows the failure.
        qCritical().noquote() << QStringLiteral("检测过程中出现错误: ") + QString::fromUtf8(error.what());
        // A receiver waiting for the end of the run must get this signal on failure too, and has
        // to test the pointer before using it.
        emit detection_finished(nullptr);
    } catch (...) {
        // An exception not derived from std::exception has no message to log.
        qCritical().noquote() << QStringLiteral("检测过程中出现错误: unknown error");
        emit detection_finished(nullptr);
    }
}

// ---- dialog construction and choices ----

ScriptDetectorDialog::ScriptDetectorDialog(QWidget* parent, Services services)
    : FluentWindow<ui::native::FramelessDialog>(parent), _services(std::move(services)) {
    // Each service is filled in separately, so a caller can replace one and keep the message box
    // for the other.
    if (!_services.show_warning)
        _services.show_warning = [](QWidget* w, const QString& t, const QString& m) { QMessageBox::warning(w, t, m); };
    if (!_services.show_critical)
        _services.show_critical = [](QWidget* w, const QString& t, const QString& m) { QMessageBox::critical(w, t, m); };
    _connect_theme_change();
    // Shared and const, so workers can hold the same detector as the dialog.
    detector = std::make_shared<const core::ScriptDetector>();
    if (use_ui_file()) {
        ui = std::make_unique<ui::Ui_ScriptDetectorDialog>();
        // Has to run before the steps below, which reach the widgets through ui.
        ui->setupUi(this);
        _restyle_ui();
        // Follows _restyle_ui because it sets the title that reaches the headline through the
        // connection made there, and replaces the top margin set there.
        _install_fluent_window_chrome();
        _apply_fluent_style();
        polish_combo_popup(ui->languageComboBox);
        polish_combo_popup(ui->sceneComboBox);
        update_scene_combo();
        setup_connections();
    } else {
        // Static, so the warning is logged once per process and not for each dialog.
        static bool warned = false;
        if (!warned) {
            qWarning().noquote() << QStringLiteral("ScriptDetectorDialog UI文件未找到");
            warned = true;
        }
        setup_fallback_ui();
    }
}

ScriptDetectorDialog::~ScriptDetectorDialog() {
    // Destroying a running thread is fatal; a close is deferred while one
    // runs, so this wait only happens when the owner tears the dialog down.
    for (DetectionWorker* worker : std::as_const(_detection_workers)) {
        // Disconnecting comes first, so that nothing the worker emits during the wait is delivered
        // to a dialog that is being destroyed. The wait must end before the delete.
        worker->disconnect(this);
        worker->wait();
        delete worker;
    }
    // Closes the measurer's window here; the object itself is freed with the unique_ptr member
    // after this body.
    if (offscreen_measurer) offscreen_measurer->close();
}

void ScriptDetectorDialog::_restyle_ui() {
    ui->verticalLayout->setContentsMargins(28, 16, 28, 24);
    ui->verticalLayout->setSpacing(12);
    ui->settingsGrid->setHorizontalSpacing(12);
    ui->settingsGrid->setVerticalSpacing(8);
    _headline = new QLabel(windowTitle(), this);
    _headline->setObjectName(QStringLiteral("dialogHeadline"));
    // Qt does not re-evaluate style sheet selectors when a dynamic property changes, so role and
    // variant are set before _apply_fluent_style runs.
    _headline->setProperty("role", QStringLiteral("headline"));
    ui->verticalLayout->insertWidget(0, _headline);
    // The headline is created before the window gets its title, and this keeps the two equal from
    // then on.
    connect(this, &QWidget::windowTitleChanged, _headline, &QLabel::setText);
    // An empty template would clear the labels' sheets; Qt 6.4 then keeps a
    // stale cache entry for a label that had one and crashes on the next
    // application style sheet. A sheet without rules looks the same.
    ui::themed(ui->languageLabel, QStringLiteral("/* */"));
    ui::themed(ui->sceneLabel, QStringLiteral("/* */"));
    ui::themed(ui->styleInfoLabel, QStringLiteral("/* */"));
    ui->styleInfoLabel->setProperty("role", QStringLiteral("hint"));
    ui->problemListHeader->setStyleSheet(QString());
    ui->problemListHeader->setProperty("role", QStringLiteral("section"));
    ui::themed(ui->statusLabel, QStringLiteral("/* */"));
    ui->statusLabel->setProperty("role", QStringLiteral("caption"));
    // The position is looked up because the headline inserted at index 0 has shifted the rows
    // below it.
    ui->verticalLayout->insertSpacing(ui->verticalLayout->indexOf(ui->progressBar), 4);
    ui->startDetectionButton->setProperty("variant", QStringLiteral("primary"));
    ui->startDetectionButton->setMinimumHeight(0);
    ui->bottomButtonLayout->setContentsMargins(0, 4, 0, 0);
}

void ScriptDetectorDialog::_install_fluent_window_chrome() {
    setObjectName(QStringLiteral("ScriptDetectorDialog"));
    ui::set_window_title(this, i18n::tr("台词样式检测"));
    // Null when there is no title bar or it is of another type. Raising applies to whichever bar
    // exists, the title calls to this type alone.
    auto* strip = qobject_cast<ui::native::DialogTitleBar*>(titleBar);
    if (titleBar) {
        // The layout's widgets were created by setupUi and could otherwise cover the bar.
        titleBar->raise();
        if (strip) {
            strip->setTitle(windowTitle());
            // The strip follows the bound window title through a language switch.
            connect(this, &QWidget::windowTitleChanged, strip, [strip](const QString& title) { strip->setTitle(title); });
        }
    }
    // windowIcon() also returns inherited icons, so the attribute tells whether one was set on
    // this very widget. The search goes on to the parent's top-level window and then the icon
    // file; if all fail, no icon is set.
    QIcon icon = testAttribute(Qt::WA_SetWindowIcon) ? windowIcon() : QIcon();
    if (icon.isNull() && parentWidget()) {
        if (QWidget* top = parentWidget()->window(); top && top->testAttribute(Qt::WA_SetWindowIcon))
            icon = top->windowIcon();
    }
    if (icon.isNull()) {
        const QString path = application_asset(QStringLiteral("Pelsa.ico"));
        if (!path.isEmpty() && QFileInfo(path).isFile()) icon = QIcon(path);
    }
    if (!icon.isNull()) setWindowIcon(icon);
    if (titleBar && ui && ui->verticalLayout) {
        // The headline already shows the same title, so the strip's own label is hidden.
        if (strip && strip->titleLabel) strip->titleLabel->hide();
        const QMargins m = ui->verticalLayout->contentsMargins();
        // The title bar lies over the layout, so the top margin has to clear it: a bar 32 high
        // gives 36 + 8 = 44, one 48 high gives 56.
        ui->verticalLayout->setContentsMargins(m.left(), std::max(36, titleBar->height()) + 8, m.right(), m.bottom());
    }
}

QString ScriptDetectorDialog::_base_dialog_qss(bool dark) const {
    // The integrated rules come second and so win over dialog rules of equal specificity.
    return _build_dialog_qss(dark) + _build_integrated_dialog_qss(dark);
}

void ScriptDetectorDialog::_apply_fluent_style() {
    FluentDialogMixin::_apply_fluent_style();
    // ui is null in the fallback dialog, and also until the constructor creates the layout, which
    // happens after _connect_theme_change.
    if (ui) append_dialog_style(QStringLiteral("QListWidget#problemListWidget::item { padding: 8px 12px; }"));
}

void ScriptDetectorDialog::setup_connections() {
    connect(ui->startDetectionButton, &QPushButton::clicked, this, [this] { start_detection(); });
    connect(ui->jumpToLineButton, &QPushButton::clicked, this, [this] { jump_to_selected_line(); });
    connect(ui->closeButton, &QPushButton::clicked, this, [this] { close(); });
    connect(ui->problemListWidget, &QListWidget::itemClicked, this, [this] { _handle_problem_item_selected(); });
    // A double click sends itemClicked first, so the selection handler has run before the jump.
    connect(ui->problemListWidget, &QListWidget::itemDoubleClicked, this, [this] { jump_to_selected_line(); });
}

// Leaves ui null, so set_script_data still stores its values here but changes no widget.
void ScriptDetectorDialog::setup_fallback_ui() {
    ui::set_window_title(this, i18n::tr("台词样式检测"));
    resize(600, 400);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(this);
    ui::set_text(label, i18n::tr("台词样式检测功能不可用，请检查UI文件"));
    auto* button = new QPushButton(this);
    ui::set_text(button, i18n::tr("关闭"));
    connect(button, &QPushButton::clicked, this, [this] { close(); });
    layout->addWidget(label);
    layout->addWidget(button);
}

void ScriptDetectorDialog::set_script_data(const models::CueList& cues_,
                                           const std::optional<std::vector<std::pair<QString, i18n::TextValue>>>& languages,
                                           const std::optional<QString>& original_language_) {
    // A check started as generation 3 keeps that number while the dialog moves to 4, which marks
    // its result as superseded.
    ++_detection_generation;
    // Remembered before the reset, because the request to check again is shown only if there was a
    // result to lose.
    const bool had_result = detection_result.has_value();
    detection_result.reset();
    cues = cues_;
    original_language = original_language_;
    // A missing or empty list keeps the languages of an earlier call; the single original entry is
    // used only when there were none.
    if (languages && !languages->empty())
        available_languages = *languages;
    else if (available_languages.empty())
        available_languages = {{QStringLiteral("original"), i18n::tr("原始语言")}};
    if (!ui) return;
    ui->problemListWidget->clear();
    ui->jumpToLineButton->setEnabled(false);
    if (had_result && ui->statusLabel) ui::set_text(ui->statusLabel, i18n::tr("检测条件已更新，请重新检测"));
    update_language_combo();
    ui->startDetectionButton->setEnabled(!cues.empty());
}

void ScriptDetectorDialog::update_language_combo() {
    if (!ui) return;
    // The earlier choice is not restored, unlike in update_scene_combo: Qt makes the first item
    // added to an empty combo the current one.
    ui->languageComboBox->clear();
    QStringList described;
    for (const auto& [code, name] : available_languages) described << code + QStringLiteral(": ") + i18n::rendered(name);
    qCDebug(lcScriptDetectorDialog).noquote() << QStringLiteral("更新语言下拉菜单: {") + described.join(", ") + "}";
    for (const auto& [code, name] : available_languages) {
        ui::add_item(ui->languageComboBox, name);
        // The code is stored as data on the item just added, at count() - 1, so it can be read
        // without parsing the translated name.
        ui->languageComboBox->setItemData(ui->languageComboBox->count() - 1, code);
        qCDebug(lcScriptDetectorDialog).noquote()
            << QStringLiteral("添加语言选项: ") + i18n::rendered(name) + " (" + code + ")";
    }
}

void ScriptDetectorDialog::update_scene_combo() {
    if (!ui) return;
    QComboBox* combo = ui->sceneComboBox;
    // Read before clear(). On the first call the combo is empty and the default scene is taken.
    const QString keep = combo->count() > 0 ? combo->currentData().toString() : core::DEFAULT_SCENE_KEY;
    combo->clear();
    for (const core::SubtitleSceneSpec& scene : core::get_subtitle_scene_specs()) {
        combo->addItem(scene.display_title() + QStringLiteral(" (") + scene.aspect_text() + QStringLiteral(")"), scene.key);
        // Replaces the plain text with one whose title goes through i18n. The lookup below uses
        // the key stored as data, so it does not depend on the language shown.
        ui::set_item_text(combo, combo->count() - 1,
                          i18n::JoinedText({i18n::tr(scene.title), QStringLiteral(" ("), scene.aspect_text(), QStringLiteral(")")}));
    }
    int index = combo->findData(keep);
    // A scene that is no longer listed gives way to the default. If that is missing too, the index
    // stays negative and the combo is left as filling it set it.
    if (index < 0) index = combo->findData(core::DEFAULT_SCENE_KEY);
    if (index >= 0) combo->setCurrentIndex(index);
}

}  // namespace tarvo::views
