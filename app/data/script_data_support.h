#pragma once
// Small pieces shared by the controller's source files.
#include <QLoggingCategory>
#include <QString>
#include <optional>

#include "app/i18n/i18n.h"

Q_DECLARE_LOGGING_CATEGORY(lcScriptData)

namespace tarvo::data::script_data_detail {

// "~" expanded and made absolute; links are not resolved.
QString expanded_absolute(const QString& path);
// Absolute and canonical as far as the path exists; none when the file
// system refuses to resolve it.
std::optional<QString> resolved_path(const QString& path);
// Same file by resolved path, or by exact text when resolving fails.
bool same_file(const QString& a, const QString& b);
QString new_uuid_text();
inline QString tr_text(const char* source) { return i18n::tr(source).content(); }
inline QString tr_text(const char* source, const QString& v0) {
    return i18n::tr(source, {{QStringLiteral("v0"), v0}}).content();
}

}  // namespace tarvo::data::script_data_detail
