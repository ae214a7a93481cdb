#pragma once
// Helpers shared by the announcement service's source files.
#include <QLoggingCategory>
#include <QString>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcAnnouncements)

namespace tarvo::core {

// The 29 white-space code points of the announcement format.
bool is_announcement_space(char32_t c);
bool is_blank_text(const QString& text);
QString strip_announcement_space(const QString& text);
bool is_version_form(const std::string& text);

}  // namespace tarvo::core

#include <functional>
#include <optional>

#include "app/core/update_checker.h"

namespace tarvo::core {

// A provider's value as trimmed text; absent (with a warning) when it fails.
std::optional<QString> _safe_call(const std::function<QString()>& provider, const char* what);
// The one point where the announcement fetch reaches the network.
update_checker::HttpResponse _open_announcements(const update_checker::HttpRequest& request);

}  // namespace tarvo::core
