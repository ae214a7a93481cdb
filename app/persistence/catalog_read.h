#pragma once
// The read layer: answers about recent scripts, a script's known paths, its
// recovery points and draft candidates, identity conflicts and signatures,
// from the catalogue first (when the read switch is on) and from the
// manifests whenever the catalogue is off, fails or has no data. A
// catalogue failure is logged and never fails the caller.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/persistence/script_catalog.h"
#include "app/persistence/script_store_manifest.h"

namespace tarvo::persistence {

using ReadRow = utils::Json;

// ---- shared helpers ----
// Comparison key of a path (tilde expanded, absolute, cleaned, ".." and
// case kept); none for an empty path or when it cannot be formed.
std::optional<QString> read_normalize_key(const std::optional<QString>& path);
// Instant (microseconds since the epoch) of an ISO 8601 text; none when
// absent, empty or unreadable.
std::optional<std::int64_t> read_parse_iso(const std::optional<QString>& text);
QStringList iter_manifest_doc_ids();
// The read switch: none when it is off or the catalogue failed (logged).
std::optional<std::vector<ReadRow>> catalog_rows(
    const std::optional<QString>& doc_id,
    const std::function<std::vector<ReadRow>(CatalogConnection&, const QString&)>& reader);

// ---- recent scripts and paths ----
std::vector<ReadRow> manifest_recent_rows();
std::vector<ReadRow> read_recent_scripts(std::int64_t limit = 20);
QStringList read_script_paths(const QString& doc_id);

// ---- recovery points and draft candidates ----
std::optional<QString> effective_recovery_retired_at(const Manifest& manifest);
bool recovery_point_is_active(const std::optional<QString>& created_at, const std::optional<QString>& retired_at);
std::vector<ReadRow> manifest_recovery_points(const QString& doc_id, const std::optional<Manifest>& manifest = std::nullopt);
bool has_recovery_retirement(const std::optional<QString>& doc_id);
std::vector<ReadRow> read_recovery_index(const QString& doc_id);
QStringList find_catalog_draft_candidates(const std::optional<QString>& doc_id);

// ---- identity conflicts and signatures ----
bool is_internal_store_path(const QString& doc_id, const QString& path);
QStringList catalog_formal_paths(const QString& doc_id);
PathConflict classify_path_conflict(const QString& doc_id, const std::optional<QString>& file_path);
std::optional<QString> signature_for_doc(const QString& doc_id);

struct SignatureAliasQuery {
    std::optional<QString> online_script_id;
    bool online_id_authoritative = false;
    std::optional<std::int64_t> file_size;  // informative only
};
// {"status": "alias"|"no_match"|"ambiguous", ...}
utils::Json resolve_signature_alias(const std::optional<QString>& doc_id, const QString& file_path,
                                    const std::optional<QString>& signature, const SignatureAliasQuery& query = {});
std::optional<QString> get_cached_signature_for_path(const QString& doc_id, const QString& file_path,
                                                     std::optional<std::int64_t> size,
                                                     std::optional<std::int64_t> mtime_ns);
std::optional<QString> get_last_history_signature(const QString& doc_id);

}  // namespace tarvo::persistence
