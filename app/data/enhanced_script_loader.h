#pragma once
// Reader and writer of the .qivs script file. The reader ties the bytes it
// parses to the identity of the handle they came through; the writer runs
// the identity contract, checks its own payload strictly, and puts back the
// members a newer version wrote. Each caller creates its own loader.
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/core/autosave/save_records.h"
#include "app/data/script_schema_runtime.h"
#include "app/models/models.h"

namespace tarvo::data {

using core::autosave::FileIdentityHint;

inline constexpr qint64 MAX_SCRIPT_FILE_BYTES = 67108864;  // 64 MiB
inline constexpr int LOAD_MIGRATION_TIMEOUT_MS = 30000;

// The file cannot be used as a script.
class ScriptFormatError : public std::runtime_error {
public:
    explicit ScriptFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The operating system refused to read the file; not a format problem.
class ScriptAccessDeniedError : public ScriptFormatError {
public:
    ScriptAccessDeniedError(const QString& message, QString path)
        : ScriptFormatError(message), file_path(std::move(path)) {}
    QString file_path;
};

// The file declares a format version this build cannot read. Its message
// is meant for the operator, in the interface language.
class ScriptNeedsUpgradeError : public ScriptFormatError {
public:
    using ScriptFormatError::ScriptFormatError;
};

// The file changed after the bytes of this load were read.
class ScriptLoadConflictError : public std::runtime_error {
public:
    explicit ScriptLoadConflictError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A load-time migration has not settled; the document must not be adopted.
class ScriptLoadPendingError : public std::runtime_error {
public:
    explicit ScriptLoadPendingError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class ScriptFileNotFoundError : public std::runtime_error {
public:
    explicit ScriptFileNotFoundError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A write of the file failed for a reason other than a conflict.
class ScriptWriteError : public std::runtime_error {
public:
    explicit ScriptWriteError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The save coordinator's synchronous load-migration write: the worker checks
// the target against the job's expected identity before writing and again
// just before its atomic replace. Registered by the save pipeline.
using LoadMigrationWriter =
    std::function<core::autosave::SaveResult(const core::autosave::RawWriteJob& job, int timeout_ms)>;
void set_load_migration_writer(LoadMigrationWriter writer);
LoadMigrationWriter load_migration_writer();

// Renders the operator's message for an unsupported format version; the
// interface language's catalogue by default.
QString _needs_upgrade_message(const QString& detail);
// "$.cues[].x ×3, $.meta.y" — indexes folded, kinds sorted, at most `limit`.
QString _summarize_unknown_paths(const UnknownPaths& paths, int limit = 20);

// Expected identity of a guarded write: an absent identity requires that
// the target does not exist. Leaving the whole option out writes directly.
struct ExpectedFile {
    std::optional<FileIdentityHint> identity;
};

class EnhancedScriptLoader {
public:
    EnhancedScriptLoader();

    // ---- reading ----
    models::SubtitleDocument load_script(const QString& file_path);
    // Bytes (at most MAX_SCRIPT_FILE_BYTES) and the identity the open
    // handle reported right after reading them.
    static std::pair<std::string, FileIdentityHint> _read_version(const QString& file_path);
    models::SubtitleDocument _load_text(const std::string& text, const QString& file_path);

    models::Meta _load_meta(const Json& meta_data) const;
    models::Style _load_style(const Json& style_data) const;
    models::CueList _load_cues(const Json& cues_data) const;
    models::Cue _load_single_cue(const Json& cue_data, std::size_t index) const;

    // ---- writing ----
    // Changes the document's identity fields (contract check) and returns a
    // strictly checked payload with carried members merged back.
    Json serialize_to_dict(models::SubtitleDocument& document);
    void save_script(models::SubtitleDocument& document, const QString& file_path,
                     bool allow_legacy_json_target = false,
                     const std::optional<ExpectedFile>& expected_file = std::nullopt);
    // Writes only meta.online_script_id into the file when it has none.
    bool persist_online_script_id(const QString& file_path, const QString& online_script_id,
                                  const std::optional<FileIdentityHint>& expected_file = std::nullopt);
    void _write_migration_payload(const Json& payload, const QString& file_path,
                                  const std::optional<FileIdentityHint>& expected_file);
    void _ensure_document_identifiers(models::SubtitleDocument& document) const;
    static QString _calculate_doc_hash(const models::CueList& cues);
    static Json _meta_to_dict(const models::Meta& meta, const std::optional<QString>& doc_uuid,
                              const std::optional<QString>& online_script_id,
                              const std::optional<QString>& doc_hash);
    static Json _style_to_dict(const models::Style& style);
    static Json _cue_to_dict(const models::Cue& cue);
    void _merge_preserved_fields(Json& data, const models::SubtitleDocument& document) const;

    std::optional<FileIdentityHint> last_file_identity;
    std::map<QString, bool> last_load_migrations;
    const ScriptSchemaRuntime& schema_runtime() const { return _schema_runtime; }

private:
    ScriptSchemaRuntime _schema_runtime;
};

// A fresh loader per call; the free save is always a direct write.
models::SubtitleDocument load_script(const QString& file_path);
void save_script(models::SubtitleDocument& document, const QString& file_path,
                 bool allow_legacy_json_target = false);

}  // namespace tarvo::data
