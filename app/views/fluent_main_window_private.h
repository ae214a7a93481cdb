#pragma once
// Shared by the main window's source files only.
#include <QLoggingCategory>
#include <exception>
#include <functional>

namespace tarvo::views {

Q_DECLARE_LOGGING_CATEGORY(lcFluentMainWindow)

QString fluent_error_text(const std::exception_ptr& error);

// Runs a click or timer handler; what escapes it goes to the program's
// handler of unhandled errors, never through Qt.
void fluent_guarded(const std::function<void()>& handler);

}  // namespace tarvo::views
