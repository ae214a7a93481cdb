/*
 * Builds a read-only text window and appends the log messages that reach a minimum level.
 */
#include "app/views/debug_window.h"

#include <QTextEdit>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

namespace tarvo::views {

namespace {
constexpr int DEBUG_LEVEL = 10;
}

DebugLogWindow::DebugLogWindow(QWidget* parent) : FluentMainWindowBase(parent) {
    const QString icon_path = application_asset(QStringLiteral("Pelsa.ico"));
    // A missing or unreadable icon file leaves the window with its default icon.
    if (!icon_path.isEmpty()) {
        const QIcon icon(icon_path);
        if (!icon.isNull()) setWindowIcon(icon);
    }
    ui::set_window_title(this, i18n::tr("调试日志 (Debug Log)"));
    setGeometry(100, 100, 800, 600);
    log_display = new QTextEdit(this);
    log_display->setReadOnly(true);
    setCentralWidget(log_display);
}

void DebugLogWindow::add_log_message(const QString& message, int level) {
    // Level 9 is dropped, while 10 and above pass.
    if (level < DEBUG_LEVEL) return;
    log_display->append(message);
}

}  // namespace tarvo::views
