#pragma once
// One-way conversion of a legacy .json script into a verified .qivs file.
// The source is only ever read; a success is reported only after the new
// file was read back and found equal to the source document; the decision
// that a target is taken is made by an atomic create-if-absent commit.
#include <QString>
#include <memory>
#include <optional>

#include "app/core/autosave/save_backend.h"
#include "app/data/enhanced_script_loader.h"

namespace tarvo::data {

inline const QString STATUS_CONVERTED = QStringLiteral("converted");
inline const QString STATUS_CANCELLED = QStringLiteral("cancelled");
inline const QString STATUS_ERROR = QStringLiteral("error");
inline const QString CONFLICT_OVERWRITE = QStringLiteral("overwrite");
inline const QString CONFLICT_RENAME = QStringLiteral("rename");
inline const QString CONFLICT_CANCEL = QStringLiteral("cancel");

struct LegacyImportResult {
    QString status;
    QString source_path;
    std::optional<QString> target_path;
    std::optional<QString> doc_uuid;
    std::optional<QString> online_script_id;
    std::optional<QString> doc_hash;
    std::optional<QString> error;
    Json details = Json::object();

    bool succeeded() const { return status == STATUS_CONVERTED; }
};

// Every rename candidate (stem_1 .. stem_999) exists.
class TargetExistsError : public std::runtime_error {
public:
    explicit TargetExistsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class LegacyScriptImporter {
public:
    explicit LegacyScriptImporter(std::shared_ptr<EnhancedScriptLoader> loader = nullptr);

    // Reads and checks a legacy file; writes nothing. Reader errors pass.
    models::SubtitleDocument probe(const QString& source_path);
    // Failures are reported in the result, never thrown.
    LegacyImportResult convert(const QString& source_path, const std::optional<QString>& target_path = std::nullopt,
                               const QString& on_conflict = CONFLICT_CANCEL);

    std::optional<QString> _verify_conversion(models::SubtitleDocument& source_document, const QString& target_path);
    static QString _find_free_target(const QString& target_path);
    static std::optional<QString> _backup_existing_target(const std::optional<QString>& doc_uuid,
                                                          const QString& target_path);
    static std::optional<QString> _rollback_target(const QString& target_path,
                                                   const std::optional<QString>& backup_path,
                                                   const std::optional<FileIdentityHint>& written_hint);

private:
    std::shared_ptr<EnhancedScriptLoader> _loader;
    core::autosave::LocalFileBackend _backend;
};

}  // namespace tarvo::data
