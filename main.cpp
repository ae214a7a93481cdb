// Console entry. Hooks that later modules supply (web-view sign-in, the
// self-checks, splash, catalogue writer, the console window) are attached
// here as those modules land; unset ones are skipped by the start sequence.
#include "app/core/console_startup.h"

int main(int argc, char** argv) {
    tarvo::core::StartupHooks hooks;
    return tarvo::core::run_console(argc, argv, hooks);
}
