#pragma once
// The per-script manifest (manifest.json in each script's store folder):
// the durable record of a script's paths, load/save/autosave/recovery
// times, recovery retirement and epoch, title, document hash and online id.
// The catalogue is an index filled from these; readers fall back to them.
//
// The record operations merge one fact into the manifest (the authority,
// errors reach the caller) and then queue the same fact as a catalogue
// event (best effort, never fails the caller, no database work here).
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/persistence/script_catalog.h"
#include "app/utils/json_bridge.h"

namespace tarvo::persistence {

constexpr int MANIFEST_SCHEMA_VERSION = 1;
using Manifest = utils::Json;  // known keys first, unknown keys kept behind them

// Never fails for a missing or damaged file: those give the default record.
// A repaired "updated_at" is written back (best effort).
Manifest load_script_manifest(const QString& doc_id);
// Stamps the derived members and "updated_at" into `manifest`, creates the
// store folder and replaces the file atomically. Throws on failure.
Manifest save_script_manifest(const QString& doc_id, Manifest& manifest);

struct ManifestUpdate {
    std::optional<QString> title, doc_hash, online_script_id, original_path, loaded_path, manual_save_path,
        autosave_path, recovered_from;
    bool retire_recovery = false;
};
Manifest update_script_manifest(const QString& doc_id, const ManifestUpdate& update = {});

// What the caller knows of the document and of the file version concerned;
// size and time belong to the same version as the signature.
struct ScriptRecordValues {
    std::optional<QString> title, doc_hash, online_script_id, content_signature;
    std::optional<std::int64_t> observed_size, observed_mtime_ns;
};
Manifest record_script_loaded(const QString& doc_id, const QString& file_path, const ScriptRecordValues& values = {});
Manifest record_manual_save(const QString& doc_id, const QString& file_path, const ScriptRecordValues& values = {});
Manifest record_autosave(const QString& doc_id, const QString& autosave_path, const ScriptRecordValues& values = {},
                         bool formal_save = false);
Manifest record_recovery(const QString& doc_id, const QString& file_path, const QString& recovered_from,
                         const ScriptRecordValues& values = {},
                         const std::optional<QString>& original_path = std::nullopt);

// Runs `job` on the manifest writer, one thread of its own that takes jobs in
// submission order, and returns at once. Every other manifest read and write
// first waits for the jobs submitted before it, so the manifest takes the
// facts in the order they were handed in. The job catches its own errors.
void submit_manifest_write(std::function<void()> job);
// True once every submitted job has finished; false when `timeout_s` passed.
bool flush_manifest_writes(double timeout_s = 10.0);

struct PathConflict {
    QString status;  // "untracked", "tracked", "copied", "moved"
    std::optional<QString> current_path;
    QStringList known_paths;
    QStringList existing_conflicting_paths;
    Manifest manifest;
};
PathConflict classify_script_path_conflict(const QString& doc_id, const std::optional<QString>& file_path,
                                           const QStringList& extra_known_paths = {});

// Manifest path form: none for an absent or empty path, else the catalogue key.
std::optional<QString> manifest_normalize_path(const std::optional<QString>& path);
// The value itself when it is non-blank text that parses as ISO 8601.
std::optional<QString> coerce_iso_timestamp(const utils::Json& value);
std::optional<QString> manifest_text(const Manifest& manifest, const char* key);

namespace detail {
using CatalogEventSubmitter =
    std::function<void(const QString& kind, const QString& doc_id, const CatalogEventOptions& options)>;
// Replaces the catalogue queue as the receiver of manifest events (empty: the queue).
void set_manifest_event_submitter_for_tests(CatalogEventSubmitter submitter);
}  // namespace detail

}  // namespace tarvo::persistence
