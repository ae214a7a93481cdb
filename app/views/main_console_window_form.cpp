// Log hook-up and form loading of the console window.
#include <QLoggingCategory>

#include "app/utils/logging_handler.h"
#include "app/views/main_console.h"

namespace tarvo::views {

void MainConsoleWindow::setup_logging() {
    // The handler attaches itself to the process-wide log and forwards every
    // record; the program's own categories are opened down to debug (Qt's
    // internal ones stay as they are).
    log_handler = std::make_unique<utils::QtLogHandler>();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*.debug=false"));
}

}  // namespace tarvo::views
