#include "app/views/subtitle_window.h"

#include "app/views/legacy_json_import_flow.h"

#include <QFileDialog>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <exception>

#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/persistence/script_file_format.h"
#include "app/ui/text_setters.h"

namespace tarvo::views {

namespace {
class ScriptDataSource : public ScriptSource {
public:
    bool load_from_file(const QString& path) override { return _data.load_from_file(path); }
    models::CueListPtr cues() const override { return _data.cues(); }

private:
    data::ScriptData _data;
};
}  // namespace

std::unique_ptr<ScriptSource> make_script_data_source() { return std::make_unique<ScriptDataSource>(); }

SubtitleWindow::SubtitleWindow(core::SubtitlePlayer* player_, Services services)
    : QMainWindow(nullptr), player(player_), _services(std::move(services)) {
    if (!_services.make_script_data) _services.make_script_data = &make_script_data_source;
    if (!_services.prompt_legacy_json_import) {
        _services.prompt_legacy_json_import = [](const QString& path, QWidget* parent) {
            return prompt_legacy_json_import(path, parent);
        };
    }
    if (!_services.choose_file) {
        _services.choose_file = [](QWidget* parent, const QString& caption, const QString& filter) {
            return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
        };
    }
    if (!_services.show_critical) {
        _services.show_critical = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::critical(parent, title, text);
        };
    }
    setWindowFlag(Qt::FramelessWindowHint, true);
    showFullScreen();
    setCursor(Qt::BlankCursor);
    label = new QLabel(QString(), this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(QFont(QStringLiteral("Arial"), 64, QFont::Bold));
    label->setStyleSheet(QStringLiteral("color:#fff;background:#000;padding:40px;"));
    setCentralWidget(label);
    if (!player) {
        ui::set_text(label, i18n::tr("字幕窗口\n\n按 O 键加载剧本\n按 ESC 键退出"));
        return;
    }
    setup_player_connections();
    if (player->cues && !player->cues->empty()) {
        player->go(0);
        if (models::CuePtr cue = player->current_cue()) display_cue(cue);
    }
}

SubtitleWindow::~SubtitleWindow() { QObject::disconnect(_cue_connection); }

void SubtitleWindow::setup_player_connections() {
    if (!player) return;
    QObject::disconnect(_cue_connection);
    _cue_connection = connect(player, &core::SubtitlePlayer::cueChanged, this,
                              [this](const models::CuePtr& cue) { display_cue(cue); });
}

void SubtitleWindow::_bind_player(core::SubtitlePlayer* new_player) {
    // A player replaced by a load no longer drives this window.
    QObject::disconnect(_cue_connection);
    player = new_player;
    setup_player_connections();
}

void SubtitleWindow::show_error(const QString& message) {
    _services.show_critical(this, i18n::tr("错误"), message);
}

void SubtitleWindow::display_cue(const models::CuePtr& cue) {
    if (!cue) return;
    if (cue->character && !cue->character->isEmpty()) {
        label->setText(*cue->character + QStringLiteral(":\n") + cue->line);
    } else {
        label->setText(cue->line);
    }
}

void SubtitleWindow::load_script() {
    QString path = _services.choose_file(this, i18n::tr("选择剧本文件"), persistence::script_open_dialog_filter());
    if (path.isEmpty()) return;
    if (persistence::is_legacy_json_path(path)) {
        std::optional<QString> converted;
        if (_services.prompt_legacy_json_import) converted = _services.prompt_legacy_json_import(path, this);
        if (!converted || converted->isEmpty()) return;
        path = *converted;
    }
    try {
        script_data = _services.make_script_data();
        const bool loaded = script_data->load_from_file(path);
        models::CueListPtr cues = script_data->cues();
        if (loaded && cues && !cues->empty()) {
            auto new_player = std::make_unique<core::SubtitlePlayer>(cues);
            _bind_player(new_player.get());
            // The previous own player goes only after the new one is bound.
            _owned_player = std::move(new_player);
            player->go(0);
            if (models::CuePtr cue = player->current_cue()) display_cue(cue);
            ui::set_window_title(this, i18n::tr("字幕窗口 - {v0}", i18n::TextValues{{QStringLiteral("v0"), path}}));
        } else {
            show_error(i18n::tr("剧本加载失败或文件为空"));
        }
    } catch (const std::exception& e) {
        show_error(i18n::tr("加载剧本时出错: {v0}", i18n::TextValues{{QStringLiteral("v0"), QString::fromUtf8(e.what())}}));
    }
}

void SubtitleWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (player) {
        switch (key) {
        case Qt::Key_Down:
        case Qt::Key_Space:
        case Qt::Key_PageDown:
            player->next();
            return;
        case Qt::Key_Up:
        case Qt::Key_PageUp:
            player->prev();
            return;
        case Qt::Key_Home:
            player->go(0);
            return;
        case Qt::Key_End:
            player->go(player->total_cues() - 1);
            return;
        default:
            break;
        }
    }
    if (key == Qt::Key_O) {
        load_script();
    } else if (key == Qt::Key_Escape) {
        close();
    }
}

}  // namespace tarvo::views
