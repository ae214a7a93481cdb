// The least of the console's document handling that a start-up script
// needs: the status line, opening a script handed over at start or by a
// later launch, adopting the loaded script, binding its player and the
// performance page's Up, Down and Space keys.
#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <utility>

#include "app/core/player.h"
#include "app/core/script_manager.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "app/views/theater_table_head.h"

#include <QLabel>

namespace tarvo::views {

namespace {
// Application-wide: takes Up, Down and Space while the performance page is
// shown, before any widget sees them.
class TheaterKeyFilter : public QObject {
public:
    explicit TheaterKeyFilter(MainConsoleWindow* console) : QObject(console), _console(console) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && _console->_is_theater_mode_active()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Space) {
                if (type == QEvent::KeyPress) {
                    if (key == Qt::Key_Space) {
                        _console->_handle_space_blackout();
                    } else {
                        _console->_handle_theater_updown(key == Qt::Key_Up ? -1 : 1);
                    }
                }
                event->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    MainConsoleWindow* _console;
};
}  // namespace

void MainConsoleWindow::update_status(const QString& message) {
    if (status_bar) status_bar->showMessage(message);
    qCInfo(lcMainConsole).noquote() << message;
}

bool MainConsoleWindow::open_script_from_startup(const QString& file_path) {
    if (file_path.isEmpty()) return false;
    QObject::connect(
        script_manager, &core::ScriptManager::load_finished, this,
        [this](QObject* loaded) { _on_script_loaded(qobject_cast<data::ScriptData*>(loaded)); },
        Qt::SingleShotConnection);
    QObject::connect(
        script_manager, &core::ScriptManager::load_failed, this,
        [this](const QString& message) { update_status(i18n::tr("加载剧本失败: {v0}", {{"v0", message}}).render()); },
        Qt::SingleShotConnection);
    return script_manager->start_load(file_path);
}

bool MainConsoleWindow::handle_external_open_request(const QString& file_path) {
    if (script_manager->is_loading()) {
        _pending_external_open_path = file_path;
        return false;
    }
    return open_script_from_startup(file_path);
}

bool MainConsoleWindow::_on_script_loaded(data::ScriptData* loaded) {
    if (!loaded) return false;
    std::unique_ptr<data::ScriptData> owned(loaded);
    if (!loaded->document()) return false;
    // Windows of the previous script go with its player.
    if (subtitle_window_manager) {
        subtitle_window_manager->destroy_all_windows();
        delete subtitle_window_manager;
        subtitle_window_manager = nullptr;
    }
    // The loaded controller is ours and dropped right after: take its document.
    script_data->set_document(std::move(*loaded->document()));
    script_data->set_filepath(loaded->filepath());
    const models::CueListPtr cues = script_data->cues();
    script_model->set_cues(cues);
    theater_model->set_cues(cues);
    style_data = script_data->document()->style.to_dict();
    selected_languages = script_data->document()->style.selected_languages;
    for (const int id : _theater_screen_ids) {
        screen_language_selection[id] = {{QStringLiteral("primary"), std::nullopt},
                                         {QStringLiteral("secondary"), std::nullopt}};
    }
    screen_second_language_enabled.clear();

    if (player) {
        subtitle_output_coordinator->bind_player(nullptr);
        player->deleteLater();
        player = nullptr;
    }
    current_cue_index = -1;
    if (cues && !cues->empty()) {
        player = new core::SubtitlePlayer(cues, this);
        _bind_player_signals();
        ensure_subtitle_window_manager();
    }
    load_character_list();
    update_theater_button_states();
    update_status(i18n::tr("剧本已加载: {v0}", {{"v0", script_data->filepath()}}).render());
    if (!_pending_external_open_path.isEmpty()) {
        const QString next = std::exchange(_pending_external_open_path, QString());
        QTimer::singleShot(0, this, [this, next] { handle_external_open_request(next); });
    }
    return true;
}

void MainConsoleWindow::_bind_player_signals() {
    if (!player) return;
    // The coordinator first, so the renderer has written the windows before
    // the console's own handler runs.
    subtitle_output_coordinator->bind_player(player);
    connect(player, &core::SubtitlePlayer::cueChanged, this, [this](const models::CuePtr&) {
        current_cue_index = player ? player->current_index() : -1;
        update_theater_highlight(current_cue_index);
    });
    connect(player, &core::SubtitlePlayer::cueCleared, this, [this] {
        current_cue_index = -1;
        update_theater_highlight(-1);
    });
}

void MainConsoleWindow::_refresh_theater_position(std::optional<int> row_index) {
    if (!_theater_head) return;
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    const int count = cues ? static_cast<int>(cues->size()) : 0;
    const int index = row_index.value_or(player ? player->current_index() : -1);
    if (count > 0 && index >= 0) {
        const auto padded = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
        _theater_head->position->setText(
            i18n::tr("当前 {v0} / {v1}", {{"v0", padded(index + 1)}, {"v1", padded(count)}}).render());
    } else {
        _theater_head->position->setText(QString());
    }
    _theater_head->refresh();
}

void MainConsoleWindow::prev_subtitle() {
    if (player && player->current_index() > 0) player->prev();
}

void MainConsoleWindow::next_subtitle() {
    if (player && player->current_index() < player->total_cues() - 1) player->next();
}

bool MainConsoleWindow::_is_theater_mode_active() {
    return tab_widget && theater_tab && tab_widget->currentWidget() == theater_tab;
}

void MainConsoleWindow::_install_theater_global_key_filter() {
    const QString name = QStringLiteral("__theater_key_filter");
    if (!QCoreApplication::instance() || findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* filter = new TheaterKeyFilter(this);
    filter->setObjectName(name);
    QCoreApplication::instance()->installEventFilter(filter);
}

void MainConsoleWindow::_handle_space_blackout() {
    if (_is_theater_mode_active()) hide_all_subtitles();
}

void MainConsoleWindow::_handle_theater_updown(int direction) {
    if (!_is_theater_mode_active()) return;
    if (direction < 0) {
        prev_subtitle();
    } else {
        next_subtitle();
    }
}

}  // namespace tarvo::views
