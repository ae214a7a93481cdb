#pragma once
// Shared by the main window's source files only.
#include <QLoggingCategory>
#include <exception>
#include <functional>

#include "app/utils/error_names.h"

namespace tarvo::views {

Q_DECLARE_LOGGING_CATEGORY(lcFluentMainWindow)

// Runs a click or timer handler; what escapes it goes to the program's
// handler of unhandled errors, never through Qt.
void fluent_guarded(const std::function<void()>& handler);

}  // namespace tarvo::views
