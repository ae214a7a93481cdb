// Console entry. Parts that other modules supply reach the start sequence as
// hooks; the ones not attached here (web-view sign-in, the tracker and demo
// self-checks, the splash and the console window) are skipped, and without a
// console window the program starts, sets up and leaves cleanly.
#include "app/core/console_startup.h"
#include "app/data/script_save_services.h"
#include "app/persistence/catalog_queue.h"
#include "app/persistence/sqlite_selfcheck.h"

int main(int argc, char** argv) {
    tarvo::core::StartupHooks hooks;
    hooks.run_sqlite_selfcheck = &tarvo::persistence::run_sqlite_selfcheck;
    hooks.ensure_catalog_queue_started = &tarvo::persistence::ensure_catalog_queue_started;
    hooks.submit_catalog_backfill = &tarvo::persistence::submit_catalog_backfill;
    hooks.flush_catalog_queue = [](double timeout) { return tarvo::persistence::flush_catalog_queue(timeout); };
    hooks.install_save_services = &tarvo::data::install_script_save_services;
    return tarvo::core::run_console(argc, argv, hooks);
}
