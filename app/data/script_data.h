#pragma once
// The controller of the one open script: it loads a .qivs file and decides
// whose script it is, holds the document and its file identity, saves
// through the background save pipeline with a commit check the console can
// take over, writes the same script or an independent copy elsewhere,
// dissociates the online identity and keeps cue numbering in step with the
// cue list. GUI thread only once handed over; the load thread owns a fresh
// instance until it moves it.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/draft_recovery.h"
#include "app/core/autosave/save_records.h"
#include "app/models/models.h"
#include "app/utils/character_manager.h"
#include "app/utils/json_bridge.h"

namespace tarvo::data {

class EnhancedScriptLoader;

using core::autosave::FileIdentityHint;
using core::autosave::SaveResult;
using Json = utils::Json;

// Reserved character name of stage-information lines; numbered like any other.
inline const QString SYSTEM_STAGE_INFO_ROLE = QStringLiteral("STAGE_INFO");

inline constexpr int DEFAULT_WRITE_TIMEOUT_MS = 30000;

// (size, mtime_ns) of the file a save wrote; both absent without a usable
// written-file identity.
using ObservedStat = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
ObservedStat _observed_from_save_result(const SaveResult& write_result);

using SaveResultCallback = std::function<void(const SaveResult&)>;

struct ScriptSaveOptions {
    int write_timeout_ms = DEFAULT_WRITE_TIMEOUT_MS;
    SaveResultCallback pending_settler;  // replaces the default late settling
    std::int64_t save_generation = 0;
};
struct ScriptWriteOptions {
    QString reason;  // required
    std::optional<Json> shadow_extra;
    int write_timeout_ms = DEFAULT_WRITE_TIMEOUT_MS;
    SaveResultCallback on_pending_result;
    std::int64_t save_generation = 0;
};
struct ScriptCopyOptions {
    int write_timeout_ms = DEFAULT_WRITE_TIMEOUT_MS;
    std::int64_t save_generation = 0;
};

class ScriptData : public QObject,
                   public core::autosave::RecoverableScript,
                   public utils::ScriptDocumentSource {
    Q_OBJECT
public:
    using ResultCallback = SaveResultCallback;
    // Returns the result to commit and whether stale drafts may be deleted.
    using CommitGuard = std::function<std::pair<SaveResult, bool>(const SaveResult&)>;

    using SaveOptions = ScriptSaveOptions;
    using WriteOptions = ScriptWriteOptions;
    using CopyOptions = ScriptCopyOptions;

    explicit ScriptData(QObject* parent = nullptr);
    ~ScriptData() override;

    // ---- state (the autosave manager, the roster and the console) ----
    models::SubtitleDocument* document() override { return _document ? &*_document : nullptr; }
    models::SubtitleDocument* document() const override {
        return _document ? const_cast<models::SubtitleDocument*>(&*_document) : nullptr;
    }
    QString filepath() const override { return _filepath; }
    models::CueListPtr cues() const override { return _cues; }
    std::optional<FileIdentityHint> last_file_identity() const override { return _last_file_identity; }
    void set_last_file_identity(const FileIdentityHint& identity) override { _last_file_identity = identity; }
    const Json& load_report() const { return _load_report; }
    const std::optional<SaveResult>& last_save_result() const { return _last_save_result; }

    // Used by the draft recovery, which adopts a restored document itself.
    void set_document(std::optional<models::SubtitleDocument> document);
    void set_cues(models::CueListPtr cues) override;
    void set_filepath(const QString& path) override { _filepath = path; }
    void clear_last_file_identity() { _last_file_identity.reset(); }
    void set_load_report(const Json& report) override { _load_report = report; }
    // The draft recovery's restore: the document's cues become the open cues.
    void set_document(models::SubtitleDocument document) override {
        models::CueListPtr cues = document.cues;
        set_document(std::optional(std::move(document)));
        set_cues(std::move(cues));
    }

    // ---- loading ----
    bool load_from_file(const QString& filepath);
    bool _load_from_file_basic(const QString& filepath);

    // ---- identity of a loaded script ----
    Json _resolve_loaded_document_identity(models::SubtitleDocument& document, const QString& filepath,
                                           EnhancedScriptLoader& loader,
                                           const std::optional<QString>& signature = std::nullopt);
    Json _resolve_copied_identity(models::SubtitleDocument& document, const QString& filepath,
                                  EnhancedScriptLoader& loader, const Json& identity,
                                  const std::optional<QString>& signature);
    Json _resolve_untracked_identity(models::SubtitleDocument& document, const QString& filepath,
                                     EnhancedScriptLoader& loader, const Json& identity,
                                     const std::optional<QString>& signature);
    static std::optional<QString> _signature_of_existing_paths(const QString& doc_id, const Json& identity);
    static Json _persist_loaded_online_identity(models::SubtitleDocument& document, const QString& filepath,
                                                EnhancedScriptLoader& loader, const Json& identity_resolution);

    // ---- formal save and the shared writer ----
    bool save_to_file(const std::optional<QString>& filepath = std::nullopt, bool force_save = false,
                      const SaveOptions& options = {});
    bool save_as_copy_to_file(const QString& filepath, std::int64_t save_generation = 0);
    SaveResult _write_document_payload(models::SubtitleDocument& document, const QString& target_path,
                                       const WriteOptions& options);
    QString _calculate_doc_hash();

    // ---- commit guard and late results ----
    // A listener registered again under the same key is kept once.
    void add_pending_save_listener(const QString& key, ResultCallback callback);
    void _notify_pending_save_settled(const SaveResult& result);
    void set_save_commit_guard(CommitGuard callback);
    std::pair<SaveResult, bool> _verify_formal_save_commit(const SaveResult& result);
    void _finalize_formal_save_success(const SaveResult& write_result, const QString& target_path,
                                       bool cleanup_draft);
    void _settle_pending_formal_save(const SaveResult& result, const QString& target_path);
    void _cleanup_draft_after_formal_save(const QString& target_path,
                                          const std::optional<QString>& doc_uuid = std::nullopt);

    // ---- writing elsewhere ----
    bool save_same_script_to_location(const QString& filepath, const CopyOptions& options = {});
    void _register_same_script_alias(const models::SubtitleDocument& document_copy, const QString& target_path,
                                     const SaveResult& write_result);
    bool save_as_independent_script(const QString& filepath, const CopyOptions& options = {});
    void _register_independent_script_manifest(const models::SubtitleDocument& document_copy,
                                               const QString& target_path, const SaveResult& write_result);

    // ---- dissociation ----
    // {"old_doc_uuid", "new_doc_uuid", "online_script_id"} on success.
    std::optional<Json> dissociate_current_script(const CopyOptions& options = {});
    void _rollback_dissociate_identity(const std::optional<QString>& old_doc_uuid,
                                       const std::optional<QString>& old_online_id,
                                       const std::optional<models::ScriptRevision>& old_revision,
                                       const QString& new_doc_uuid);
    void _remove_stale_alias_after_dissociate(const std::optional<QString>& old_doc_uuid,
                                              const QString& new_doc_uuid);

    // ---- cue structure ----
    bool normalize_cue_structure() override;
    void _renumber_cue_ids();
    void _normalize_character_cue_indices();

    // ---- style ----
    // Throws std::invalid_argument when style_data (or a colour map) is not
    // an object; the style record is then unchanged.
    void sync_style_from_dict(const Json& style_data,
                              const std::optional<QStringList>& selected_languages = std::nullopt);
    static Json _serialize_style(const Json& style);
    static Json _serialize_style(const models::Style& style);
    static Json _serialize_styles(const Json& styles);
    static Json _serialize_styles(const std::vector<std::pair<QString, std::optional<models::Style>>>& styles);

    // ---- compatibility writers, file hash, backups ----
    static Json _cue_to_dict(const models::Cue& cue);
    QString _calculate_file_hash(const QString& filepath);
    bool _save_enhanced_format(const QString& target_path);
    bool _save_legacy_format(const QString& target_path);
    std::optional<Json> _read_original_file(const QString& target_path);
    bool _create_backup(const QString& target_path);
    void _cleanup_old_backups(const QString& backup_dir, std::optional<int> keep_count = std::nullopt);

signals:
    void cueStructureChanged();

private:
    struct CopyKind;
    bool _save_copy(const QString& target, const CopyKind& kind, const CopyOptions& options);
    // Commit check and commit of a late success; the result to keep.
    SaveResult _commit_late_success(const SaveResult& result, const QString& target_path);

    models::CueListPtr _cues;
    QString _filepath;
    std::optional<models::SubtitleDocument> _document;
    Json _load_report = Json::object();
    std::optional<FileIdentityHint> _last_file_identity;
    std::optional<SaveResult> _last_save_result;
    std::vector<std::pair<QString, ResultCallback>> _pending_save_listeners;
    CommitGuard _save_commit_guard;
};

}  // namespace tarvo::data
