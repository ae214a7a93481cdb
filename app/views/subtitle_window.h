#pragma once
// Minimal stand-alone surtitle window: full screen, white text on black,
// driven from the keyboard only. Either bound to a cue player by its
// creator, or it opens a script itself (key O).
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/player.h"
#include "app/models/models.h"

class QLabel;

namespace tarvo::views {

// What the window needs of the open-script controller: one load attempt.
// load_from_file reports every failure by throwing.
class ScriptSource {
public:
    virtual ~ScriptSource() = default;
    virtual bool load_from_file(const QString& path) = 0;
    virtual models::CueListPtr cues() const = 0;
};

// The console's open-script controller as a script source.
std::unique_ptr<ScriptSource> make_script_data_source();

class SubtitleWindow : public QMainWindow {
    Q_OBJECT
public:
    // The console's own dialogs and controller, injected where they live.
    struct Services {
        // A new controller for every load attempt; default: the console's
        // open-script controller.
        std::function<std::unique_ptr<ScriptSource>()> make_script_data;
        // The one-way legacy JSON conversion: the converted script's path,
        // or nothing when cancelled or failed; default: the interactive
        // conversion flow.
        std::function<std::optional<QString>(const QString& path, QWidget* parent)> prompt_legacy_json_import;
        // Defaults: QFileDialog::getOpenFileName and QMessageBox::critical.
        std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> choose_file;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> show_critical;
    };

    explicit SubtitleWindow(core::SubtitlePlayer* player = nullptr, Services services = {});
    ~SubtitleWindow() override;

    core::SubtitlePlayer* player = nullptr;
    std::unique_ptr<ScriptSource> script_data;
    QLabel* label = nullptr;

    void setup_player_connections();
    void show_error(const QString& message);

public slots:
    void load_script();
    void display_cue(const tarvo::models::CuePtr& cue);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _bind_player(core::SubtitlePlayer* new_player);

    Services _services;
    std::unique_ptr<core::SubtitlePlayer> _owned_player;
    QMetaObject::Connection _cue_connection;
};

}  // namespace tarvo::views
