// The console program's entry after the start-up sequence: the shell main
// window around the console (the bare console when the shell cannot be
// built), the start-up script and the hand-off of later launches.
#include <QApplication>
#include <QTimer>
#include <exception>

#include "app/utils/global_error_handler.h"
#include "app/utils/single_instance.h"
#include "app/version/version.h"
#include "app/views/account_dialog.h"
#include "app/views/fluent_main_window.h"
#include "app/views/login_dialog.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"
#include "app/views/settings_dialog.h"

namespace tarvo::views {

// Has to run before the shell or console is built, so that the account, login and settings windows
// are already registered when one of them is asked for.
void register_program_windows() {
    register_account_window();
    install_login_window();
    register_settings_window();
}

// Prepares the application, builds the window, queues the start-up script, connects later launches
// and then runs the event loop, whose exit code it returns.
int main(const std::optional<QString>& startup_script, utils::SingleInstanceCoordinator* single_instance_coordinator) {
    // QApplication keeps a reference to argc and the argv pointers for its whole life, so these
    // must be static and not locals. The array ends in a null pointer as argv does.
    static int fallback_argc = 1;
    static char fallback_name[] = "Tarvo";
    static char* fallback_argv[] = {fallback_name, nullptr};

    // An application created earlier is reused, as Qt allows only one. The environment is prepared
    // only in the other case, since it has to be set before the application exists.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        version::prepare_qt_environment();
        app = new QApplication(fallback_argc, fallback_argv);
    }
    version::configure_qt_application(app);

    try {
        QString error;
        // A missing error handler does not stop the start; it is logged whether it was reported
        // through the string or thrown.
        if (!utils::install_global_error_handler(app, &error) && !error.isEmpty()) {
            qWarning().noquote() << QStringLiteral("安装全局错误处理器失败: ") + error;
        }
    } catch (...) {
        qWarning().noquote() << QStringLiteral("安装全局错误处理器失败: ") + exception_text(std::current_exception());
    }

    // Both live until the event loop ends; the application owns neither.
    std::unique_ptr<QWidget> window;
    // A plain pointer into whatever window owns: the console inside the shell, or the bare console
    // itself.
    MainConsoleWindow* console = nullptr;
    set_console_link_maker(make_main_console_link);
    register_program_windows();
    try {
        // Until the move below, the shell belongs to this block, so a failure in building it
        // destroys it before the bare console is made.
        auto shell = std::make_unique<PelsaFluentWindow>();
        console = shell->inner();
        window = std::move(shell);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("Fluent 主窗口初始化失败，回退经典窗口: ") +
                                    exception_text(std::current_exception());
        auto bare = std::make_unique<MainConsoleWindow>();
        console = bare.get();
        window = std::move(bare);
    }
    window->show();
    // Covers a shell that returned no inner console. If the window is not a console either, the
    // steps below log a warning or are skipped.
    if (!console) console = qobject_cast<MainConsoleWindow*>(window.get());
    if (console) console->_live_login_window = &run_login_window;

    const QString path = startup_script.value_or(QString());
    if (!path.isEmpty()) {
        if (console) {
            QPointer<MainConsoleWindow> target(console);
            // A zero timer fires only once the event loop runs, so the script opens after the
            // window is shown and set up. The console as context and the guarded pointer drop the
            // call if the console has gone by then.
            QTimer::singleShot(0, console, [target, path] {
                if (target) target->open_script_from_startup(path);
            });
        } else {
            qWarning().noquote() << QStringLiteral("主窗口不支持启动剧本打开: %1").arg(path);
        }
    }
    if (single_instance_coordinator) {
        if (console) {
            QPointer<MainConsoleWindow> target(console);
            // The coordinator comes from the caller and may outlive the console, hence the guarded
            // pointer: a request arriving after the console is gone is ignored.
            single_instance_coordinator->set_open_script_handler([target](const QString& forwarded) {
                if (target) target->handle_external_open_request(forwarded);
            });
        } else {
            qWarning().noquote() << QStringLiteral("主窗口不支持接收外部剧本打开请求");
        }
    }
    const int code = app->exec();
    // The window is destroyed here, while the application object still exists, because widgets
    // must not outlive it.
    window.reset();
    return code;
}

}  // namespace tarvo::views
