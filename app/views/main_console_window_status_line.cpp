// The console's status line and its error box.
#include <QLoggingCategory>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>

#include "app/i18n/i18n.h"
#include "app/views/main_console.h"

namespace tarvo::views {

// Shows a status text in the first place available: the status_label widget, else the status bar
// for 3 seconds, else the log.
void MainConsoleWindow::update_status(const QString& message) {
    if (auto* label = widget_attribute_as<QLabel>(QStringLiteral("status_label"))) {
        label->setText(message);
        return;
    }
    if (status_bar) {
        status_bar->showMessage(message, 3000);
        return;
    }
    qCInfo(lcMainConsole).noquote() << QStringLiteral("Status: %1").arg(message);
}

void MainConsoleWindow::show_error(const QString& message) {
    // This call blocks until the box is dismissed, so the log line below is written only
    // afterwards.
    QMessageBox::critical(this, i18n::tr("错误"), message, QMessageBox::Ok);
    qCritical().noquote() << message;
}

}  // namespace tarvo::views
