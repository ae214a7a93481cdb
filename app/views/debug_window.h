#pragma once
// A separate window in which log messages can be watched as they are
// written; fed by the log handler's signal (queued across threads).
#include "app/views/fluent_dialog_base.h"

class QTextEdit;

namespace tarvo::views {

class DebugLogWindow : public FluentMainWindowBase {
    Q_OBJECT
public:
    explicit DebugLogWindow(QWidget* parent = nullptr);

    QTextEdit* log_display = nullptr;

public slots:
    // Appends `message` unchanged as a paragraph when `level` is debug (10)
    // or above.
    void add_log_message(const QString& message, int level);
};

}  // namespace tarvo::views
