#pragma once
// Where script files live, behind two small contracts: SaveBackend (a JSON
// document at a path) and SyncAdapter (a reserved remote-sync hook, with
// only the no-op adapter). LocalFileBackend commits every script text of
// the save pipeline: atomic, synced before the name shows it, and guarded
// by a caller's check that runs right before the commit.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/utils/json_bridge.h"

namespace tarvo::core::autosave {

using Json = utils::Json;

class SaveBackend {
public:
    virtual ~SaveBackend() = default;
    virtual bool save(const Json& data, const QString& path) = 0;
    virtual std::optional<Json> load(const QString& path) = 0;
    // Paths of the available versions of base_path, newest first.
    virtual QStringList list_versions(const QString& base_path) = 0;
    // ("delete" in the contract; a keyword here.)
    virtual bool remove(const QString& path) = 0;
};

// Fire-and-forget: no operation may block the caller (the GUI thread).
class SyncAdapter {
public:
    virtual ~SyncAdapter() = default;
    virtual void enqueue_change(const QString& local_path, const QString& doc_id) = 0;
    virtual std::optional<QString> pull(const QString& doc_id) = 0;
    virtual bool push(const QString& local_path, const QString& doc_id) = 0;
    virtual QString resolve_conflict(const QString& local_path, const QString& remote_path,
                                     const QString& doc_id) = 0;
};

// Holds the place of a future remote sync: logs one debug line per call.
class NoopSyncAdapter final : public SyncAdapter {
public:
    void enqueue_change(const QString& local_path, const QString& doc_id) override;
    std::optional<QString> pull(const QString& doc_id) override;
    bool push(const QString& local_path, const QString& doc_id) override;
    QString resolve_conflict(const QString& local_path, const QString& remote_path,
                             const QString& doc_id) override;
};

// A caller's last word before a commit: called with the target path, true
// lets the commit proceed. expected_exists == false makes the commit
// create-if-absent (a hard link that never replaces anything).
struct PreReplaceCheck {
    std::function<bool(const QString& target)> check;
    std::optional<bool> expected_exists;
    bool operator()(const QString& target) const { return check(target); }
};

// (size in bytes, modification time in ns) of the file a call wrote.
using WrittenIdentity = std::pair<std::int64_t, std::int64_t>;

class LocalFileBackend final : public SaveBackend {
public:
    explicit LocalFileBackend(int max_backups = 0) : max_backups(max_backups) {}

    // Never read: history snapshots belong to the save pipeline.
    int max_backups = 0;

    // Encodes with two-space indent, non-ASCII as is, members in order.
    bool save(const Json& data, const QString& path) override;
    std::optional<Json> load(const QString& path) override;
    QStringList list_versions(const QString& base_path) override;
    bool remove(const QString& path) override;

    // Commits `text` at `path`. The written identity is appended before the
    // check decides; read it only after a true result.
    bool save_text(const QString& text, const QString& path,
                   const PreReplaceCheck* pre_replace_check = nullptr,
                   std::vector<WrittenIdentity>* written_identity_out = nullptr);
    // Same, for text already encoded as UTF-8.
    bool save_utf8(const std::string& utf8, const QString& path,
                   const PreReplaceCheck* pre_replace_check = nullptr,
                   std::vector<WrittenIdentity>* written_identity_out = nullptr);

    // Creates `path` with the text only when no entry exists there; false
    // when one did (nothing changed) or the write failed (nothing left).
    bool save_text_create_new(const QString& text, const QString& path,
                              std::vector<WrittenIdentity>* written_identity_out = nullptr);

    // The draft in the script store (computes a path, creates nothing).
    static QString draft_path_for(const std::optional<QString>& doc_id,
                                  const std::optional<QString>& fallback_ts = std::nullopt);

    static void _unlink_quietly(const QString& path);

    // Fallback of the create-if-absent commit where hard links are missing.
    bool _create_new_exclusive(const std::string& utf8, const QString& target,
                               std::vector<WrittenIdentity>* written_identity_out = nullptr);

    // Windows commit over an existing target: ReplaceFileW moves the old
    // version aside, the check runs on that displaced file, and a version
    // the check refuses is put back. true: committed; false: not committed
    // (rolled back as far as possible); nullopt: the platform replace
    // failed and the replacement is still the caller's to remove.
    static std::optional<bool> _replace_existing_guarded_windows(
        const QString& replacement_path, const QString& target_path,
        const std::function<bool(const QString&)>& identity_check,
        const std::optional<WrittenIdentity>& written_identity = std::nullopt);

    // Copies the named data streams of source onto destination (Windows);
    // throws std::system_error carrying the Windows error code.
    static void _copy_named_streams_windows(const QString& source_path,
                                            const QString& destination_path);
};

// Drops repeated separators, "." segments and a trailing separator; never
// resolves ".." or links.
QString normalize_target_path(const QString& path);

// The file that `path` names once every link in its last component is
// followed (relative links against their own folder). A script opened
// through a link is saved into that file, so the link stays a link and the
// temporary file lies beside the real file. `path` itself when it is no
// link, or when the links cannot be read or run in a loop.
QString resolve_script_link(const QString& path);

}  // namespace tarvo::core::autosave
