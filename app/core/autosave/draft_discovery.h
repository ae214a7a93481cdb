#pragma once
// Finds autosave drafts in the internal script store: the drafts of a script
// just loaded (newest first), the rename of an old-named draft after a
// restore, and at start-up the orphan drafts whose document has no reachable
// formal file at least as new. Reads only (but for that one rename); GUI
// thread, nothing cached.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_records.h"

namespace tarvo::core::autosave {

// Current name first, old name second.
inline const QStringList ORPHAN_DRAFT_NAMES = {QStringLiteral("draft.autosave.qivs"),
                                               QStringLiteral("draft.json")};

// A script as read by the script file reader, with the identity of the
// exact bytes it parsed.
struct LoadedScript {
    std::shared_ptr<models::SubtitleDocument> document;
    std::optional<FileIdentityHint> identity;
};

// What discovery uses of the script reader and the recovery records: the
// real services by default; tests put their own in. A missing one counts as
// a failure to reach that service.
struct DraftDiscoveryServices {
    std::function<LoadedScript(const QString& path)> load_script;  // throws on failure
    std::function<bool(const QString& doc_id)> has_recovery_retirement;
    std::function<QStringList(const QString& doc_id)> find_catalog_draft_candidates;
    std::function<QStringList(const QString& doc_id)> read_script_paths;
    std::function<bool(const QString& doc_id, const QString& path)> is_internal_store_path;
};
void set_draft_discovery_services(DraftDiscoveryServices services);
DraftDiscoveryServices default_draft_discovery_services();

struct OrphanDraftEntry {
    QString doc_id;
    QString draft_path;
    double mtime = 0.0;
    std::optional<QString> title;
    std::int64_t file_size = 0;
    std::int64_t file_mtime_ns = 0;

    // {"doc_id", "draft_path", "mtime", "title", "file_size", "file_mtime_ns"}
    Json to_dict() const;
};

std::optional<QString> _get_doc_id(AutosaveScriptSource& script_data);
QStringList _find_drafts_for_script(AutosaveScriptSource& script_data, const QString& original_path);
std::optional<QString> _find_draft_for_script(AutosaveScriptSource& script_data, const QString& original_path);
void _migrate_legacy_draft_naming(const QString& draft_path, const std::optional<QString>& doc_id);
std::vector<OrphanDraftEntry> find_orphan_drafts(const QStringList& excluded_paths = {});
QStringList _known_formal_paths(const QString& doc_id);

}  // namespace tarvo::core::autosave
