/*
 * Builds the play-control window, ties it to a cue player and a subtitle window manager, and turns
 * their signals into status lines. The constructor and set_script_data() both go through
 * bind_theater_runtime(), which drops the old connections before making new ones, so each signal
 * arrives once. With a parent widget, player and manager come from the owner; without one, from
 * the constructor's arguments. Closing the window drops the connections, and cues reach it again
 * only after another bind. Messages for the user pass through update_status(), which keeps its
 * history in the text browser itself.
 */
#include "app/views/playcontrol.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTime>

#include "app/core/alignment/runtime_service.h"
#include "app/core/player.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/ui_playcontrol.h"
#include "app/utils/unicode_text.h"

namespace tarvo::views {


namespace {
// Held in a function so that it is built on first use, and shared by all windows of the process.
std::function<bool()>& ai_tracking_probe() {
    static std::function<bool()> probe;
    return probe;
}
// The edition switch that offers alignment (false in the release edition).
bool _playcontrol_ai_tracking_enabled() {
    const auto& probe = ai_tracking_probe();
    // An empty probe counts as not set and falls back to the edition switch.
    return probe ? probe() : edition::ai_tracking_enabled();
}

}  // namespace

void PlayControlWindow::set_ai_tracking_probe_for_tests(std::function<bool()> probe) {
    // The constructor asks the probe, so set it before creating the window; passing an empty
    // function restores the edition switch.
    ai_tracking_probe() = std::move(probe);
}

PlayControlOwner::~PlayControlOwner() = default;

PlayControlWindow::PlayControlWindow(data::ScriptData* script_data_, QWidget* parent, core::SubtitlePlayer* player_,
                                     core::SubtitleWindowManager* subtitle_window_manager_)
    : QWidget(parent), ui(std::make_unique<ui::Ui_MainWindow>()) {
    // Has to come first, since the steps below reach the widgets through ui.
    ui->setupUi(this);
    _apply_workbench_style();
    script_data = script_data_;
    // The edition switch is asked only when the build ships the service.
    if (const auto factory = core::alignment::runtime_service_factory(); factory && _playcontrol_ai_tracking_enabled()) {
        // Created before setup_signals(), which connects to the service only if it exists. Without
        // a factory, or with the switch off, it stays null and its users must check for that.
        alignment_manager = factory(this);
    }
    player = player_;
    subtitle_window_manager = subtitle_window_manager_;
    // Null tells the first bind that there is nothing to disconnect.
    _connected_player = nullptr;
    _connected_subtitle_window_manager = nullptr;

    character_list.clear();
    screen_character_assignments = {{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}};
    current_cue_index = -1;
    components_ready_count = 0;
    screen_language_selection = {{1, {}}, {2, {}}, {3, {}}};
    screen_hide_charname = {{1, true}, {2, true}, {3, true}};
    _connected_lang_combos.clear();

    ui::set_window_title(this, i18n::tr("播放控制台"));
    resize(1024, 768);
    // A window of its own while the console stays its parent.
    setWindowFlags(Qt::Window);

    setup_components();
    setup_signals();
    update_button_states();
    // Replaces the "not ready" label that update_button_states() has just set. Start stays
    // disabled until a later update_button_states() finds the service ready or running.
    ui::set_text(ui->startAligner, i18n::tr("开始对齐"));
    ui::set_text(ui->initialNreset, i18n::tr("初始化/重置"));
    ui->startAligner->setEnabled(false);
    // Asks the switch, not whether a service exists: with the switch on but no service the
    // controls stay visible, and a click on initialise reports an error.
    if (!_playcontrol_ai_tracking_enabled()) {
        for (QWidget* widget : std::vector<QWidget*>{
                 ui->startAligner, ui->initialNreset, ui->label_audio_source, ui->comboBox_audio_source,
                 ui->placeholder_1, ui->label_STT_engine, ui->comboBox_STT_engine, ui->placeholder_2}) {
            if (widget) {
                widget->hide();
            }
        }
    }
    setup_screen_ui_states();
    // Without a script the lists are left unfilled until set_script_data() is called.
    if (script_data) {
        load_character_list();
        setup_character_combo_boxes();
        setup_language_combo_boxes();
    }
    qInfo().noquote() << QStringLiteral("PlayControl窗口初始化完成");
}

// Disconnects in the destructor body, while the members still exist, so no cue or window signal
// can reach a half-destroyed object.
PlayControlWindow::~PlayControlWindow() { _disconnect_theater_runtime_signals(); }

// Casts sideways from QWidget to the interface. The result is null without a parent and also when
// the parent does not implement PlayControlOwner.
PlayControlOwner* PlayControlWindow::owner() const { return dynamic_cast<PlayControlOwner*>(parentWidget()); }

void PlayControlWindow::setup_components() {
    if (parentWidget()) {
        // The owner's runtime wins over the constructor's, even when null.
        PlayControlOwner* console = owner();
        // A parent that is not an owner therefore leaves the window with no player and no manager,
        // whatever the constructor was given.
        bind_theater_runtime(script_data, console ? console->current_player() : nullptr,
                             console ? console->current_subtitle_window_manager() : nullptr);
    } else {
        bind_theater_runtime(script_data, player, subtitle_window_manager);
    }
}

void PlayControlWindow::bind_theater_runtime(data::ScriptData* script_data_, core::SubtitlePlayer* player_,
                                             core::SubtitleWindowManager* manager) {
    // Must come before the connects: binding the same player twice would otherwise log every cue
    // twice.
    _disconnect_theater_runtime_signals();
    script_data = script_data_;
    player = player_;
    subtitle_window_manager = manager;
    if (player_) {
        connect(player_, &core::SubtitlePlayer::cueChanged, this, &PlayControlWindow::on_cue_changed);
        connect(player_, &core::SubtitlePlayer::cueCleared, this, &PlayControlWindow::on_cue_cleared);
        _connected_player = player_;
    }
    // Player signals are already connected here, so a window without a manager still follows cues.
    if (!manager) {
        return;
    }
    connect(manager, &core::SubtitleWindowManager::windowCreated, this, &PlayControlWindow::on_window_created);
    connect(manager, &core::SubtitleWindowManager::windowDestroyed, this, &PlayControlWindow::on_window_destroyed);
    connect(manager, &core::SubtitleWindowManager::windowShown, this, &PlayControlWindow::on_window_shown);
    connect(manager, &core::SubtitleWindowManager::windowHidden, this, &PlayControlWindow::on_window_hidden);
    _connected_subtitle_window_manager = manager;
}

// Works from the _connected_ pointers, which record where connections were really made, not from
// player and subtitle_window_manager, which may be reassigned separately. Both end up null, so
// repeated calls do nothing more.
void PlayControlWindow::_disconnect_theater_runtime_signals() {
    // A sender already destroyed has dropped its connections; QPointer is null then.
    if (core::SubtitlePlayer* connected = _connected_player) {
        disconnect(connected, &core::SubtitlePlayer::cueChanged, this, &PlayControlWindow::on_cue_changed);
        disconnect(connected, &core::SubtitlePlayer::cueCleared, this, &PlayControlWindow::on_cue_cleared);
    }
    _connected_player = nullptr;
    core::SubtitleWindowManager* manager = _connected_subtitle_window_manager;
    if (!manager) {
        _connected_subtitle_window_manager = nullptr;
        return;
    }
    disconnect(manager, &core::SubtitleWindowManager::windowCreated, this, &PlayControlWindow::on_window_created);
    disconnect(manager, &core::SubtitleWindowManager::windowDestroyed, this, &PlayControlWindow::on_window_destroyed);
    disconnect(manager, &core::SubtitleWindowManager::windowShown, this, &PlayControlWindow::on_window_shown);
    disconnect(manager, &core::SubtitleWindowManager::windowHidden, this, &PlayControlWindow::on_window_hidden);
    _connected_subtitle_window_manager = nullptr;
}

// Meant to run once, from the constructor; a second call would connect every button again and run
// its handler twice per click.
void PlayControlWindow::setup_signals() {
    connect(ui->initialNreset, &QPushButton::clicked, this, [this] { initialize_alignment_system(); });
    connect(ui->startAligner, &QPushButton::clicked, this, [this] { start_alignment(); });
    connect(ui->showAllscrenns, &QPushButton::clicked, this, [this] { show_all_screens(); });
    connect(ui->hideSubtitle, &QPushButton::clicked, this, [this] { hide_subtitle(); });
    if (auto* service = alignment_manager.get()) {
        using Service = core::alignment::AlignmentRuntimeService;
        connect(service, &Service::component_error, this, &PlayControlWindow::on_component_error);
        connect(service, &Service::status_changed, this, &PlayControlWindow::update_status);
        connect(service, &Service::alignment_started, this, &PlayControlWindow::on_alignment_started);
        connect(service, &Service::alignment_stopped, this, &PlayControlWindow::on_alignment_stopped);
    }
    setup_screen_signals();
    setup_position_signals();
}

void PlayControlWindow::set_script_data(data::ScriptData* script_data_) {
    script_data = script_data_;
    if (parentWidget()) {
        PlayControlOwner* console = owner();
        // Asks the owner again, because its player and manager may have been replaced since the
        // last bind.
        bind_theater_runtime(script_data_, console ? console->current_player() : nullptr,
                             console ? console->current_subtitle_window_manager() : nullptr);
    } else {
        bind_theater_runtime(script_data_, player, subtitle_window_manager);
    }
    // Depends on whether the script has cues, so it must follow the bind. Unlike in the
    // constructor, the lists below are refreshed for a null script too.
    update_button_states();
    load_character_list();
    setup_character_combo_boxes();
    setup_language_combo_boxes();
}

void PlayControlWindow::on_cue_changed(const models::CuePtr& cue) {
    // Stays -1 when the cue is null or can be found in neither the player nor the script.
    current_cue_index = -1;
    if (cue) {
        // If the player still holds this very cue object, its index is exact. Otherwise the script
        // is searched by id, and the first match gives the index: a match on the third cue gives
        // 2.
        if (player && player->current_cue().get() == cue.get()) {
            current_cue_index = player->current_index();
        } else if (script_data && script_data->cues()) {
            const models::CueList& cues = *script_data->cues();
            for (std::size_t i = 0; i < cues.size(); ++i) {
                if (cues[i] && cues[i]->id == cue->id) {
                    current_cue_index = static_cast<int>(i);
                    break;
                }
            }
        }
    }
    // A cue without a character gives empty brackets, while a null cue shows the word for none.
    const i18n::TextValue character =
        cue ? i18n::TextValue(cue->character.value_or(QString())) : i18n::TextValue(i18n::tr("无"));
    QString line;
    if (cue) {
        // Counts code points, not UTF-16 units, so the cut cannot split a surrogate pair. A line
        // of 50 is quoted whole; one of 51 becomes its first 50 plus "...".
        line = utils::code_point_length(cue->line) <= STATUS_LINE_CHARS
                   ? cue->line
                   : utils::code_point_left(cue->line, STATUS_LINE_CHARS) + QStringLiteral("...");
    }
    update_status(i18n::tr("当前cue: [{v0}] {v1}", {{QStringLiteral("v0"), character}, {QStringLiteral("v1"), line}}));
}

void PlayControlWindow::on_cue_cleared() {
    current_cue_index = -1;
    update_status(i18n::tr("当前cue: [无]"));
}

void PlayControlWindow::update_status(const QString& message) {
    if (QTextBrowser* browser = ui->textBrowser_status) {
        const QString old_text = browser->toPlainText();
        const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        // Splitting an empty string would yield one empty entry, and the log would begin with a
        // blank line.
        QStringList lines = old_text.isEmpty() ? QStringList() : old_text.split(QLatin1Char('\n'));
        lines << QStringLiteral("[") + stamp + QStringLiteral("] ") + message;
        // With 100 lines present, the new one makes 101 and mid(1) drops the oldest. The limit
        // counts lines, so a message containing line breaks uses up several.
        if (lines.size() > STATUS_LOG_LINES) {
            lines = lines.mid(lines.size() - STATUS_LOG_LINES);
        }
        // Plain text keeps markup characters in a message from being interpreted.
        browser->setPlainText(lines.join(QLatin1Char('\n')));
        QTextCursor cursor = browser->textCursor();
        // Setting the text puts the cursor back at the start; moving it to the end scrolls the
        // newest entry into view.
        cursor.movePosition(QTextCursor::End);
        browser->setTextCursor(cursor);
    }
    qInfo().noquote() << QStringLiteral("PlayControl: ") + message;
}

void PlayControlWindow::show_error(const QString& message) {
    update_status(i18n::tr("❌ 错误: {v0}", {{QStringLiteral("v0"), message}}));
    // Blocks until the user dismisses the box, so the status line is written before it and the
    // error log line only afterwards. Other events keep running meanwhile.
    QMessageBox::critical(this, i18n::tr("错误"), message);
    qCritical().noquote() << QStringLiteral("PlayControl Error: ") + message;
}

void PlayControlWindow::closeEvent(QCloseEvent* event) {
    // Closing a widget normally only hides it, so without this a closed window would go on logging
    // cues.
    _disconnect_theater_runtime_signals();
    if (alignment_manager) {
        alignment_manager->cleanup_components();
    }
    event->accept();
    qInfo().noquote() << QStringLiteral("PlayControl窗口已关闭");
}

}  // namespace tarvo::views
