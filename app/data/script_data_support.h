#pragma once
// Small pieces shared by the controller's source files.
#include <QLoggingCategory>
#include <QString>
#include <optional>
#include <stdexcept>

#include "app/core/autosave/save_records.h"
#include "app/models/models.h"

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

// A write that the file system or the save pipeline did not carry out.
class WriteFailedError : public std::runtime_error {
public:
    explicit WriteFailedError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

inline QString error_or_unknown(const core::autosave::SaveResult& result) {
    const QString e = result.error.value_or(QString());
    return e.isEmpty() ? QStringLiteral("unknown") : e;
}

// No value for an untitled script.
inline std::optional<QString> title_of(const models::SubtitleDocument& document) {
    return document.meta.title.isEmpty() ? std::nullopt : std::optional<QString>(document.meta.title);
}
inline QString tr_text(const char* source) { return i18n::tr(source).content(); }
inline QString tr_text(const char* source, const QString& v0) {
    return i18n::tr(source, {{QStringLiteral("v0"), v0}}).content();
}

}  // namespace tarvo::data::script_data_detail
