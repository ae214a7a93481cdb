/*
 * Takes the console process from its arguments to its exit status. run_console first lets
 * choose_mode pick out the sign-in helper and the self-checks, which return before an application
 * object is created here. A normal start then creates or reuses the Qt application, settles the
 * start-up script and claims the single instance; a launch without the claim hands over its script
 * or shows a message and ends. The claim holder goes through start-up steps, the optional ones
 * wrapped in guarded, then runs the console and shuts down. Leftover saves may be cleared only
 * behind the claim, since a running console could own them.
 */
#include "app/core/console_startup.h"

#include "app/core/autosave/leftover_temporaries.h"

#include "app/ui/error_dialog.h"
#include "app/i18n/i18n.h"
#include "app/ui/file_open_application.h"
#include "app/ui/language_menu.h"
#include "app/utils/global_error_handler.h"
#include "app/utils/packaged_runtime.h"
#include "app/utils/runtime_log.h"
#include "app/utils/single_instance.h"
#include "app/utils/private_dir.h"
#include "app/utils/startup_script_arg.h"
#include "app/utils/webhook_report.h"
#include "app/version/version.h"
#include "app/views/fluent_dialog_base.h"
#include "platforms/file_association.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <memory>

namespace tarvo::core {
namespace {

void warn_root(const QString& prefix, const QString& error) {
    utils::RuntimeLog::write(utils::LogLevel::Warning, QString(), prefix + error);
}

// Turns anything the step throws into a warning, so the start goes on. A throw skips the rest of
// that step, so calls that must not affect each other need a guard each.
template <typename F>
void guarded(const QString& prefix, F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        warn_root(prefix, QString::fromUtf8(e.what()));
    } catch (...) {
        warn_root(prefix, QStringLiteral("unknown error"));
    }
}

// The canonical form resolves symbolic links but is empty for a path that does not exist, which
// then falls back to the cleaned absolute path. With /home/u as working directory, a missing
// ../x.qivs becomes /home/x.qivs.
QString make_absolute(const QString& path) {
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

void default_critical(const QString& text) {
    QMessageBox::critical(nullptr, QStringLiteral("Tarvo"), text, QMessageBox::Ok);
}

}  // namespace

// The options are tested in a fixed order, so the web-view sign-in wins over a self-check named
// beside it, wherever each stands.
ModeChoice choose_mode(const QStringList& argv) {
    const QStringList args = argv.mid(1);
    ModeChoice choice;
    if (const qsizetype at = args.indexOf(QStringLiteral("--wechat-webview-login")); at >= 0) {
        choice.mode = StartMode::WebviewLogin;
        // Everything behind the option is passed to the helper unparsed; arguments before it are
        // dropped.
        choice.helper_args = args.mid(at + 1);
        return choice;
    }
    if (args.contains(QStringLiteral("--selfcheck-sqlite"))) {
        choice.mode = StartMode::SelfcheckSqlite;
        return choice;
    }
    if (args.contains(QStringLiteral("--selfcheck-tracker"))) {
        choice.mode = StartMode::SelfcheckTracker;
        return choice;
    }
    if (const qsizetype at = args.indexOf(QStringLiteral("--selfcheck-demo")); at >= 0) {
        choice.mode = StartMode::SelfcheckDemo;
        // The value is optional, so a following word with two leading dashes counts as the next
        // option. With "--selfcheck-demo a.qivs --mute" the value is a.qivs and mute is true; with
        // "--selfcheck-demo --mute" the value stays unset.
        if (at + 1 < args.size() && !args[at + 1].startsWith(QLatin1String("--"))) {
            choice.demo_value = args[at + 1];
        }
        choice.mute = args.contains(QStringLiteral("--mute"));
    }
    return choice;
}

// If resolving the argument throws, the guard logs it and the console starts without a script.
std::optional<QString> startup_script_from(const QStringList& argv) {
    std::optional<QString> script;
    guarded(QStringLiteral("解析启动剧本参数失败: "), [&] {
        script = utils::resolve_startup_script_path(argv);
        if (script) {
            script = make_absolute(*script);
        }
        // The count serves only the log note; resolve_startup_script_path has already chosen the
        // script. Two file names give 2, so the note is written when a script was found.
        qsizetype positional = 0;
        for (const QString& arg : argv.mid(1)) {
            if (!arg.startsWith(QLatin1Char('-'))) {
                ++positional;
            }
        }
        if (script && positional > 1) {
            utils::RuntimeLog::write(utils::LogLevel::Info, QString(),
                                     QStringLiteral("启动参数包含多个文件，仅打开第一个: %1").arg(*script));
        }
    });
    return script;
}

int run_console(int& argc, char** argv, const StartupHooks& hooks) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const ModeChoice mode = choose_mode(arguments);
    // Every file the console writes is its user's alone.
    utils::restrict_new_files_to_owner();
    auto missing = [](const char* what) {
        fprintf(stderr, "%s is not available in this build\n", what);
        return 1;
    };
    // Leaves before the UTF-8 streams and the log message handler are set up, so the helper runs
    // without either.
    if (mode.mode == StartMode::WebviewLogin) {
        return hooks.webview_login_main ? hooks.webview_login_main(mode.helper_args) : missing("web-view sign-in");
    }
    utils::ensure_utf8_stdio();
    // Child processes (Python-based tools among them) read their streams as UTF-8.
    qputenv("PYTHONIOENCODING", "utf-8");
    qputenv("PYTHONUTF8", "1");
    utils::RuntimeLog::install_message_handler();
    switch (mode.mode) {
    case StartMode::SelfcheckSqlite:
        return hooks.run_sqlite_selfcheck ? hooks.run_sqlite_selfcheck() : missing("--selfcheck-sqlite");
    case StartMode::SelfcheckTracker:
        return hooks.run_tracker_selfcheck ? hooks.run_tracker_selfcheck() : missing("--selfcheck-tracker");
    case StartMode::SelfcheckDemo:
        return hooks.run_demo_selfcheck ? hooks.run_demo_selfcheck(mode.demo_value, mode.mute)
                                        : missing("--selfcheck-demo");
    default:
        break;
    }

    std::unique_ptr<ui::FileOpenApplication> owned;
    ui::FileOpenApplication* app = qobject_cast<ui::FileOpenApplication*>(QCoreApplication::instance());
    // Qt allows one application object per process, so an existing one is reused. If that one is
    // not a FileOpenApplication, app stays null and the file-open handler below is skipped. The
    // environment is prepared before the constructor because Qt reads it during construction.
    if (!QCoreApplication::instance()) {
        version::prepare_qt_environment();
        owned = std::make_unique<ui::FileOpenApplication>(argc, argv);
        app = owned.get();
    }
    QCoreApplication* core_app = QCoreApplication::instance();
    ui::install_interface_font_applier();
    version::configure_qt_application(core_app);
    // Before any message box can be shown.
    views::register_standard_dialog_style();

    const std::optional<QString> startup_script = startup_script_from(arguments);

    // The application is the parent and deletes the coordinator, so the raw pointers given to the
    // file-open handler and to console_main must not outlive the application.
    auto* single_instance = new utils::SingleInstanceCoordinator(hooks.server_name, hooks.lock_file_path, core_app);
    const utils::InstanceClaimResult claim = single_instance->claim_primary();
    const auto show_critical = hooks.show_critical ? hooks.show_critical : default_critical;
    if (claim != utils::InstanceClaimResult::PRIMARY) {
        // Only a second launch with a script tries the hand-over, and it exits silently when that
        // succeeds. Each other case shows its own message, and all of them end with status 0.
        if (claim == utils::InstanceClaimResult::SECONDARY && startup_script) {
            if (single_instance->forward_open_script(*startup_script)) {
                return 0;
            }
            show_critical(i18n::tr("无法将剧本交给正在运行的 Tarvo。"));
        } else if (claim == utils::InstanceClaimResult::SECONDARY) {
            show_critical(i18n::tr("Tarvo已在运行"));
        } else {
            show_critical(i18n::tr("Tarvo 无法启动单实例服务。"));
        }
        return 0;
    }
    if (app) {
        app->set_file_open_handler([single_instance](const QString& path) { single_instance->request_open_script(path); });
    }
    if (hooks.show_splash) {
        hooks.show_splash();
    }
    // The event loop is not running yet, so pending events are handled by hand; otherwise a splash
    // could stay unpainted while the steps below hold the thread.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    guarded(QStringLiteral("注册 .qivs 文件关联失败: "), [] { platforms::register_qivs_file_association(); });
    guarded(QStringLiteral("安装全局错误处理器失败: "), [&] {
        QString error;
        // A false return becomes an exception so that guarded logs its text and the error dialog
        // is not installed without the handler.
        if (!utils::install_global_error_handler(core_app, &error)) {
            throw std::runtime_error(error.toStdString());
        }
        ui::install_error_dialog(&utils::send_report_via_webhook_in_background);
    });
    if (hooks.close_splash) {
        hooks.close_splash();
    }
    // Both calls share one guard: if starting the queue throws, no backfill is submitted.
    guarded(QStringLiteral("启动 catalog 队列/backfill 失败（不影响使用）: "), [&] {
        if (hooks.ensure_catalog_queue_started) {
            hooks.ensure_catalog_queue_started();
        }
        if (hooks.submit_catalog_backfill) {
            hooks.submit_catalog_backfill();
        }
    });

    if (hooks.install_save_services) {
        hooks.install_save_services();
    }
    // This instance holds the claim now: what an interrupted save of an
    // earlier run left in the script store is nobody's any more.
    guarded(QStringLiteral("清理中断保存的临时文件失败: "), [] { autosave::remove_leftover_save_temporaries_in_store(); });

    bool console_failed = false;
    try {
        if (hooks.console_main) {
            hooks.console_main(startup_script, single_instance);
        } else {
            utils::RuntimeLog::write(utils::LogLevel::Warning, QString(),
                                     QStringLiteral("没有注册控制台入口，程序直接退出"));
        }
    } catch (...) {
        console_failed = true;
        // Handling the exception here lets the shutdown below run after a failed console too.
        utils::process_unhandled_exception(std::current_exception(), QStringLiteral("MainThread"));
    }
    single_instance->close();
    // The hook gets a limit of 2 seconds, and a throw is swallowed so that it cannot change the
    // exit status already settled by the console.
    try {
        if (hooks.flush_catalog_queue) {
            hooks.flush_catalog_queue(CATALOG_FLUSH_TIMEOUT_SECONDS);
        }
    } catch (...) {
    }
    return console_failed ? 1 : 0;
}

}  // namespace tarvo::core
