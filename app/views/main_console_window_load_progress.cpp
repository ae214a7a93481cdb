// Progress of a script load in the status bar.
#include <QProgressBar>

#include "app/views/main_console.h"

namespace tarvo::views {

void MainConsoleWindow::_on_load_progress(int progress, const QString& message) {
    if (auto* bar = widget_attribute_as<QProgressBar>(QStringLiteral("progress_bar"))) bar->setValue(progress);
    update_status(message);
}

}  // namespace tarvo::views
