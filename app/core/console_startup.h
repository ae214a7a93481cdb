#pragma once
// The console's start sequence: mode options that end the process at once,
// the application object, localisation, the start-up script, the single
// instance claim and hand-off, then the guarded start-up steps, the console
// and a bounded shutdown. Parts that other modules supply are hooks; an
// unset hook is skipped (or, for a mode option, ends with status 1).
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarvo::utils {
class SingleInstanceCoordinator;
}

namespace tarvo::core {

inline constexpr double CATALOG_FLUSH_TIMEOUT_SECONDS = 2.0;

struct StartupHooks {
    std::function<int(const QStringList& args)> webview_login_main;
    std::function<int()> run_sqlite_selfcheck;
    std::function<int()> run_tracker_selfcheck;
    std::function<int(const std::optional<QString>& value, bool mute)> run_demo_selfcheck;
    std::function<void()> show_splash;
    std::function<void()> close_splash;
    std::function<void()> ensure_catalog_queue_started;
    std::function<void()> submit_catalog_backfill;
    std::function<bool(double timeout_seconds)> flush_catalog_queue;
    // Joins the script file format and data layer to the save pipeline
    // before any script is opened.
    std::function<void()> install_save_services;
    // Builds the main window, attaches the coordinator's handler, opens the
    // start-up script and runs the event loop.
    std::function<int(const std::optional<QString>& startup_script, utils::SingleInstanceCoordinator* coordinator)>
        console_main;
    // Shows the message box of a second launch (tests replace it).
    std::function<void(const QString& text)> show_critical;
    // Endpoint and lock names; empty derives them from the data location.
    QString server_name;
    QString lock_file_path;
};

// Which mode the arguments (program path first) ask for.
enum class StartMode { Console, WebviewLogin, SelfcheckSqlite, SelfcheckTracker, SelfcheckDemo };
struct ModeChoice {
    StartMode mode = StartMode::Console;
    QStringList helper_args;               // webview login
    std::optional<QString> demo_value;     // demo self-check
    bool mute = false;
};
ModeChoice choose_mode(const QStringList& argv);

// The start-up script from the arguments, absolute; logs the several-files note.
std::optional<QString> startup_script_from(const QStringList& argv);

// Runs the sequence. `argc`/`argv` are handed to the application object.
int run_console(int& argc, char** argv, const StartupHooks& hooks);

}  // namespace tarvo::core
