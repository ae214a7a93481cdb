/*
 * Draft lookup has two paths that share one set of replaceable services. For an open script, its
 * id leads to candidate files, which are filtered by existence and sorted by modification time.
 * The start-up scan walks the store folders, taking the folder name as the document id, then
 * weighs the drafts found there against the formal files recorded for that id and keeps at most
 * one per folder. Both paths ask first whether the id's recovery has been retired; if so, just the
 * drafts listed by the catalogue may be offered. A failed lookup of that state yields no draft for
 * the id.
 */
#include "app/core/autosave/draft_discovery.h"

#include <QDir>
#include <QLoggingCategory>
#include <QMutex>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/core/autosave/save_backend.h"
#include "app/data/enhanced_script_loader.h"
#include "app/persistence/catalog_read.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/unicode_text.h"
#include "app/utils/registered_services.h"

Q_LOGGING_CATEGORY(lcRecovery, "app.core.autosave.recovery_dialog")

namespace tarvo::core::autosave {

namespace fs = std::filesystem;

namespace {
// Built on first use and filled with the real services, so a lookup works even when nothing was
// installed beforehand.
utils::RegisteredServices<DraftDiscoveryServices>& registry() {
    static utils::RegisteredServices<DraftDiscoveryServices> r(default_draft_discovery_services());
    return r;
}
// Returns a copy, so a running lookup keeps the same set of functions even if they are replaced
// meanwhile.
DraftDiscoveryServices services() { return registry().get(); }

fs::path to_fs(const QString& p) { return fs::path(p.toStdString()); }
QString to_q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Seconds with fraction, following links; nullopt on a file-system error.
// Taken as nanoseconds / 1e9, the same form as the formal files' times, so
// two equal file times always compare equal.
std::optional<double> mtime_seconds(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    // The sum is done in 64-bit integers and converted once: 1 s and 500000000 ns give 1500000000,
    // then 1.5. Adding seconds and fraction as doubles could round differently from the formal
    // files' times and upset the tie test in find_orphan_drafts.
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return static_cast<double>(ns) / 1e9;
}

// The error_code form answers false instead of throwing when the path can't be examined. Links are
// followed, so a dangling link counts as absent.
bool exists_entry(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Gives paths one textual form for set lookup: with home /home/u, "~/a/../b" becomes /home/u/b.
// The work is on the text, so links stay unresolved and the file need not exist. If no absolute
// path can be formed, the expanded text is returned as it is.
QString expanded_absolute(const QString& path) {
    QString p = path;
    if (p == u'~' || p.startsWith(QStringLiteral("~/"))) p = QDir::homePath() + p.mid(1);
    std::error_code ec;
    const fs::path abs = fs::absolute(to_fs(p), ec);
    return ec ? p : to_q(abs.lexically_normal());
}

// Unlike expanded_absolute, this follows links in the part of the path that exists, so two
// spellings of one file compare equal. On false, `out` must not be used.
bool resolve(const QString& p, fs::path& out) {
    std::error_code ec;
    out = fs::weakly_canonical(fs::absolute(to_fs(p), ec), ec);
    return !ec;
}

// Turns an empty function into an exception that names the service, so a caller's catch block
// treats it like a failed call. The result refers to the argument, so the services copy it came
// from must outlive it.
template <typename F>
auto require(const F& fn, const char* name) -> const F& {
    if (!fn) throw std::runtime_error(std::string(name) + " is not available");
    return fn;
}

// Keeps a missing id (None) distinguishable in the log from an id whose text is None ('None').
QString quoted(const std::optional<QString>& v) {
    return v ? QStringLiteral("'") + *v + QStringLiteral("'") : QStringLiteral("None");
}
}  // namespace

DraftDiscoveryServices default_draft_discovery_services() {
    DraftDiscoveryServices s;
    s.load_script = [](const QString& path) {
        // A new loader per call ties the identity to this load; it has to be read after
        // load_script has run.
        data::EnhancedScriptLoader loader;
        LoadedScript loaded;
        loaded.document = std::make_shared<models::SubtitleDocument>(loader.load_script(path));
        loaded.identity = loader.last_file_identity;
        return loaded;
    };
    s.has_recovery_retirement = [](const QString& id) { return persistence::has_recovery_retirement(id); };
    s.find_catalog_draft_candidates = [](const QString& id) { return persistence::find_catalog_draft_candidates(id); };
    s.read_script_paths = &persistence::read_script_paths;
    s.is_internal_store_path = &persistence::is_internal_store_path;
    return s;
}

// Takes effect from the next services() call; a lookup already running keeps its copy.
void set_draft_discovery_services(DraftDiscoveryServices s) {
    registry().set(std::move(s));
}

Json OrphanDraftEntry::to_dict() const {
    Json out = Json::object();
    out["doc_id"] = doc_id.toStdString();
    out["draft_path"] = draft_path.toStdString();
    out["mtime"] = mtime;
    out["title"] = title ? Json(title->toStdString()) : Json(nullptr);
    out["file_size"] = file_size;
    out["file_mtime_ns"] = file_mtime_ns;
    return out;
}

// The document's own id wins, and an empty one counts as missing. The fallback is the file name
// without its last extension, so /a/ep01.v2.qivs gives "ep01.v2". A script with neither id nor
// path has no drafts to look for.
std::optional<QString> _get_doc_id(AutosaveScriptSource& script_data) {
    if (auto* doc = script_data.document(); doc && doc->doc_uuid && !doc->doc_uuid->isEmpty())
        return *doc->doc_uuid;
    const QString path = script_data.filepath();
    if (!path.isEmpty()) return to_q(to_fs(path).stem());
    return std::nullopt;
}

QStringList _find_drafts_for_script(AutosaveScriptSource& script_data, const QString&) {
    const std::optional<QString> doc_id = _get_doc_id(script_data);
    QStringList candidates;
    // Drops empty, repeated and missing paths while keeping insertion order, which later decides
    // between equal times.
    auto add = [&](const QString& p) {
        if (!p.isEmpty() && !candidates.contains(p) && exists_entry(to_fs(p))) candidates << p;
    };
    bool retired = false;
    QStringList catalogue;
    try {
        const DraftDiscoveryServices s = services();
        retired = require(s.has_recovery_retirement, "has_recovery_retirement")(doc_id.value_or(QString()));
        catalogue = require(s.find_catalog_draft_candidates, "find_catalog_draft_candidates")(
            doc_id.value_or(QString()));
    } catch (const std::exception& e) {
        // Without the retirement state a draft already given up could be offered again, so nothing
        // is returned.
        qCWarning(lcRecovery, "_find_draft_for_script: recovery state discovery failed: %s", e.what());
        return {};
    }
    if (!doc_id) return {};
    // After retirement the fixed draft names are no longer trusted by themselves; a file there is
    // still found if the catalogue lists it.
    if (!retired) {
        add(LocalFileBackend::draft_path_for(*doc_id));
        if (auto legacy = persistence::get_legacy_script_draft_path(*doc_id)) add(*legacy);
    }
    for (const QString& p : catalogue) add(p);
    std::vector<std::pair<double, QString>> timed;
    // A file that vanished since the existence test has no time and is left out.
    for (const QString& p : candidates)
        if (auto t = mtime_seconds(to_fs(p))) timed.emplace_back(*t, p);
    // Times 10, 20, 10 come out as 20, 10, 10, and the two tens keep their order of adding:
    // current name, old name, catalogue.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList out;
    for (const auto& [t, p] : timed) out << p;
    return out;
}

std::optional<QString> _find_draft_for_script(AutosaveScriptSource& script_data, const QString& original_path) {
    const QStringList drafts = _find_drafts_for_script(script_data, original_path);
    if (drafts.isEmpty()) return std::nullopt;
    return drafts.front();
}

// Acts just when the given draft is the old-named file of this id; a draft from elsewhere stays
// where it is. Failures are logged and leave the draft under its old name, where lookup still
// finds it.
void _migrate_legacy_draft_naming(const QString& draft_path, const std::optional<QString>& doc_id) {
    if (!doc_id || doc_id->isEmpty()) return;
    const std::optional<QString> legacy = persistence::get_legacy_script_draft_path(*doc_id);
    if (!legacy) return;
    fs::path a, b;
    if (!resolve(draft_path, a) || !resolve(*legacy, b) || a != b) return;
    const QString target = LocalFileBackend::draft_path_for(*doc_id);
    std::error_code ec;
    // A rename would replace an existing target, so the name must be free first. The link itself
    // is examined, so a dangling link also counts as taken.
    const bool taken = fs::exists(fs::symlink_status(to_fs(target), ec));
    // "No such file" may be reported here as an error, yet it is the normal case of a free name.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        qCWarning(lcRecovery, "check_recovery: could not migrate legacy draft %s: %s",
                  qUtf8Printable(draft_path), ec.message().c_str());
        return;
    }
    if (taken) return;
    fs::rename(to_fs(draft_path), to_fs(target), ec);
    if (ec) {
        qCWarning(lcRecovery, "check_recovery: could not migrate legacy draft %s: %s",
                  qUtf8Printable(draft_path), ec.message().c_str());
        return;
    }
    qCInfo(lcRecovery, "check_recovery: legacy draft migrated to new naming %s -> %s",
           qUtf8Printable(draft_path), qUtf8Printable(target));
}

// Gathers the places where the user's own file may be, from the manifest and then the catalogue.
// The two sources are read in separate try blocks, so losing one still leaves the paths of the
// other. Store-internal paths are left out, since a draft must be measured against files outside
// the store.
QStringList _known_formal_paths(const QString& doc_id) {
    const DraftDiscoveryServices s = services();
    const auto& internal = require(s.is_internal_store_path, "is_internal_store_path");
    QStringList paths;
    try {
        const persistence::Manifest manifest = persistence::load_script_manifest(doc_id);
        const Json& data = manifest;
        for (const char* key : {"original_path", "last_known_path", "last_loaded_path", "last_manual_save_path"}) {
            const auto it = data.find(key);
            if (it == data.end() || !it->is_string()) continue;
            const QString value = QString::fromStdString(it->get<std::string>());
            if (!value.isEmpty() && !paths.contains(value) && !internal(doc_id, value)) paths << value;
        }
    } catch (const std::exception& e) {
        qCDebug(lcRecovery, "find_orphan_drafts: manifest 读取失败 %s: %s", qUtf8Printable(doc_id), e.what());
    }
    try {
        for (const QString& value : require(s.read_script_paths, "read_script_paths")(doc_id))
            if (!paths.contains(value) && !internal(doc_id, value)) paths << value;
    } catch (const std::exception& e) {
        qCDebug(lcRecovery, "find_orphan_drafts: catalog 读取失败 %s: %s", qUtf8Printable(doc_id), e.what());
    }
    return paths;
}

std::vector<OrphanDraftEntry> find_orphan_drafts(const QStringList& excluded_paths) {
    std::vector<fs::path> excluded;
    for (const QString& p : excluded_paths) excluded.push_back(to_fs(p).lexically_normal());
    // Both sides are normalized as text, so /s/x/../a matches /s/a, but a link and its target do
    // not match.
    auto is_excluded = [&](const fs::path& p) {
        const fs::path n = p.lexically_normal();
        return std::find(excluded.begin(), excluded.end(), n) != excluded.end();
    };
    std::vector<OrphanDraftEntry> result;
    std::vector<fs::path> folders;
    try {
        const fs::path root = to_fs(persistence::get_script_store_root());
        if (!fs::exists(root)) return result;
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.is_directory()) folders.push_back(entry.path());
        // Directory order is unspecified; sorting makes the result repeatable when drafts have
        // equal times.
        std::sort(folders.begin(), folders.end());
    } catch (const std::exception& e) {
        qCWarning(lcRecovery, "find_orphan_drafts: 扫描 script_store 失败: %s", e.what());
        return result;
    }
    const DraftDiscoveryServices s = services();
    for (const fs::path& folder : folders) {
        const QString doc_id = to_q(folder.filename());
        // No value means no restriction, while an empty set means the id is retired and the
        // catalogue allows nothing, so all drafts in the folder are refused.
        std::optional<std::set<QString>> authorized;
        try {
            if (require(s.has_recovery_retirement, "has_recovery_retirement")(doc_id)) {
                authorized.emplace();
                for (const QString& p :
                     require(s.find_catalog_draft_candidates, "find_catalog_draft_candidates")(doc_id))
                    authorized->insert(expanded_absolute(p));
            }
        } catch (const std::exception& e) {
            qCWarning(lcRecovery, "find_orphan_drafts: recovery state discovery failed for %s: %s",
                      qUtf8Printable(doc_id), e.what());
            continue;
        }
        std::vector<OrphanDraftEntry> candidates;
        for (const QString& name : ORPHAN_DRAFT_NAMES) {
            const fs::path draft = folder / name.toStdString();
            const QString draft_text = to_q(draft);
            if (is_excluded(draft) || !exists_entry(draft)) continue;
            if (authorized && !authorized->count(expanded_absolute(draft_text))) continue;
            const std::optional<double> draft_time = mtime_seconds(draft);
            if (!draft_time) continue;
            const auto& load = require(s.load_script, "load_script");
            std::vector<double> formal_times;
            for (const QString& formal : _known_formal_paths(doc_id)) {
                try {
                    const LoadedScript loaded = load(formal);
                    // A path may now hold another script, so a formal file counts just when it
                    // loads and carries this folder's id. Its time comes from the identity of the
                    // bytes parsed, not from a separate look at the disk.
                    if (loaded.document && loaded.document->doc_uuid == doc_id && loaded.identity)
                        formal_times.push_back(static_cast<double>(loaded.identity->mtime_ns) / 1e9);
                } catch (const std::exception& e) {
                    qCDebug(lcRecovery, "find_orphan_drafts: skipping unloadable formal %s: %s",
                            qUtf8Printable(formal), e.what());
                }
            }
            // A tie goes to the formal file: with formal times 100 and 200, a draft at 200 is
            // dropped and one at 200.5 stays. With no usable formal file the draft stays whatever
            // its age.
            if (!formal_times.empty() && *draft_time <= *std::max_element(formal_times.begin(), formal_times.end()))
                continue;
            LoadedScript loaded;
            try {
                loaded = load(draft_text);
            } catch (const std::exception& e) {
                qCWarning(lcRecovery, "find_orphan_drafts: skipping unloadable draft %s: %s",
                          qUtf8Printable(draft_text), e.what());
                continue;
            }
            const std::optional<QString> candidate_id =
                loaded.document ? loaded.document->doc_uuid : std::optional<QString>();
            // A draft without an id differs from the folder's id too, so it is rejected along with
            // drafts of other documents.
            if (candidate_id != doc_id) {
                qCWarning(lcRecovery, "find_orphan_drafts: rejected draft %s with foreign doc_uuid %s (expected %s)",
                          qUtf8Printable(draft_text), qUtf8Printable(quoted(candidate_id)),
                          qUtf8Printable(quoted(doc_id)));
                continue;
            }
            // The file is examined again after parsing. If it was replaced meanwhile, the title,
            // size and time gathered here would describe different contents.
            if (!loaded.identity || !loaded.identity->exists ||
                !loaded.identity->matches(FileIdentityHint::capture(draft_text))) {
                qCWarning(lcRecovery, "find_orphan_drafts: draft changed during scan, skipping %s",
                          qUtf8Printable(draft_text));
                continue;
            }
            OrphanDraftEntry entry;
            entry.doc_id = doc_id;
            entry.draft_path = draft_text;
            entry.mtime = *draft_time;
            const QString title = utils::strip(loaded.document->meta.title);
            // A title of nothing but blanks stays unset, which to_dict writes as null.
            if (!title.isEmpty()) entry.title = title;
            entry.file_size = loaded.identity->size;
            entry.file_mtime_ns = loaded.identity->mtime_ns;
            candidates.push_back(entry);
        }
        if (!candidates.empty()) {
            auto best = candidates.begin();
            // The strict comparison keeps the first of two equal times, and names are tried in
            // ORPHAN_DRAFT_NAMES order, so the current name beats the old one.
            for (auto it = candidates.begin(); it != candidates.end(); ++it)
                if (it->mtime > best->mtime) best = it;
            result.push_back(*best);
        }
    }
    // Newest first across folders; equal times keep the sorted folder order.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.mtime > b.mtime; });
    return result;
}

}  // namespace tarvo::core::autosave
