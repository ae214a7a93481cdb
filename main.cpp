// Console entry. Parts that other modules supply reach the start sequence as
// hooks; the ones not attached here (web-view sign-in, the tracker and demo
// self-checks) are skipped.
#include "app/core/console_startup.h"
#include "app/data/script_save_services.h"
#include "app/persistence/catalog_queue.h"
#include "app/persistence/sqlite_selfcheck.h"
#include "app/views/main_console_window.h"
#include "app/views/simple_splash.h"

namespace {
// Kept until the process ends; it is closed, never shown again.
tarvo::views::SimpleSplashScreen* splash = nullptr;
}  // namespace

int main(int argc, char** argv) {
    tarvo::core::StartupHooks hooks;
    hooks.run_sqlite_selfcheck = &tarvo::persistence::run_sqlite_selfcheck;
    hooks.ensure_catalog_queue_started = &tarvo::persistence::ensure_catalog_queue_started;
    hooks.submit_catalog_backfill = &tarvo::persistence::submit_catalog_backfill;
    hooks.flush_catalog_queue = [](double timeout) { return tarvo::persistence::flush_catalog_queue(timeout); };
    hooks.show_splash = [] { splash = tarvo::views::show_simple_splash(); };
    hooks.close_splash = [] {
        if (splash) splash->close();
    };
    hooks.install_save_services = &tarvo::data::install_script_save_services;
    hooks.console_main = [](const std::optional<QString>& startup_script,
                            tarvo::utils::SingleInstanceCoordinator* coordinator) {
        return tarvo::views::main(startup_script, coordinator);
    };
    return tarvo::core::run_console(argc, argv, hooks);
}
