#pragma once
// The error dialog offered once per unhandled exception; "发送" hands the
// report to the webhook sender, everything else sends nothing.
#include <QString>
#include <functional>

namespace tarvo::ui {

using ReportSender = std::function<void(const QString& report_path, const QString& summary)>;

// Registers the dialog with the crash handler; `send` runs when the user
// agrees (unset: the send button is still shown and does nothing).
void install_error_dialog(ReportSender send = {});

// Builds and runs the box; true when the user chose to send.
bool run_error_dialog(const QString& summary, const QString& report_path);

}  // namespace tarvo::ui
