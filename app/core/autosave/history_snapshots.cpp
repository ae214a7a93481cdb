/*
 * Copies script files into a history folder and holds such a folder to a limited number of
 * snapshots. A new copy is written atomically and its path handed to the pruning, which enters it
 * as the newest in the folder's order record, ranks the snapshots, deletes those beyond the limit
 * and rewrites the record if it changed. The record decides age first, with name stamps and
 * modification times as fallbacks. One mutex covers the whole pruning, so calls within the process
 * cannot overwrite each other's record. Failures are logged rather than passed on as errors.
 */
#include "app/core/autosave/history_snapshots.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "app/core/autosave/save_worker_log.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"

namespace tarvo::core::autosave {

namespace fs = std::filesystem;

namespace {
// The extension is cut off first, so "_backup_" must stand before it. The stamp is not checked:
// "a_backup_x.json" matches, and so does "_backup_.json".
bool matches_pattern(const QString& name, const QString& extension) {
    if (!name.endsWith(extension)) return false;
    const QString head = name.left(name.size() - extension.size());
    return head.contains(QStringLiteral("_backup_"));
}

// The names of the folder's snapshots in the order they were made, oldest
// first, one a line. Neither the clock nor a copied modification time can
// reorder it.
std::vector<std::string> read_order(const fs::path& dir) {
    // A missing record leaves the stream unopened and yields an empty list. Lines that are not
    // snapshot names are dropped, so stray text never takes a place in the order.
    std::vector<std::string> names;
    std::ifstream in(dir / HISTORY_ORDER_FILE_NAME, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && is_history_snapshot_name(QString::fromStdString(line))) names.push_back(line);
    return names;
}

void write_order(const fs::path& dir, const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += name + "\n";
    const utils::AtomicWriteResult written = utils::write_file_atomic(dir / HISTORY_ORDER_FILE_NAME, text);
    if (!written)
        qCWarning(lcSaveWorker, "save_worker: 历史顺序记录写入失败 %s: %s", (dir / HISTORY_ORDER_FILE_NAME).c_str(),
                  written.error.c_str());
}

// One pruning at a time in this process: the worker's snapshots and backups,
// a recovery's copy and the legacy backup share the order record.
std::mutex& prune_lock() {
    // A function-local static is initialised once even when several threads arrive together. It
    // does not reach other processes.
    static std::mutex lock;
    return lock;
}

// Covers the folder itself, not its subfolders. The paths come in no particular order, so callers
// have to sort them.
std::vector<fs::path> list_matching(const fs::path& dir, const QString& extension) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        // A missing folder or a refused listing simply has no snapshots.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::permission_denied ||
            ec == std::errc::not_a_directory)
            return found;
        throw fs::filesystem_error("cannot list", dir, ec);
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) throw fs::filesystem_error("cannot list", dir, ec);
        const QString name = QString::fromStdString(it->path().filename().string());
        if (matches_pattern(name, extension)) found.push_back(it->path());
    }
    return found;
}
}  // namespace

std::optional<double> history_stamp_seconds(const QString& name) {
    // The `$` ties the match to the end of the name, so a stem that itself contains "_backup_"
    // does no harm. The trailing number is optional.
    static const QRegularExpression stamp(QStringLiteral("_backup_(\\d{8}_\\d{6})(?:_(\\d{1,9}))?\\.(?:qivs|json)$"));
    const QRegularExpressionMatch m = stamp.match(name);
    if (!m.hasMatch()) return std::nullopt;
    // The pattern checks digits alone; this rejects impossible values such as month 13.
    const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
    if (!at.isValid()) return std::nullopt;
    // The micro part may run past six digits when many snapshots share a second.
    const double micro = m.captured(2).isEmpty() ? 0.0 : m.captured(2).toDouble() / 1e6;
    return static_cast<double>(at.toSecsSinceEpoch()) + micro;
}

// The source is read completely before the target is written, and the path is returned once the
// write succeeded. Trouble in the pruning afterwards is logged there and does not take the copy
// back.
std::optional<QString> keep_version_in_history(const QString& path, const QString& doc_id) {
    try {
        const fs::path source(path.toStdString());
        std::ifstream in(source, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // An empty source is not a read failure: it leaves `bytes` empty and goes on as an empty
        // copy.
        if (in.bad()) return std::nullopt;
        const QString copy = persistence::build_script_history_path(
            doc_id.isEmpty() ? std::nullopt : std::optional<QString>(doc_id), path);
        const fs::path target(copy.toStdString());
        // The folder has to exist before the atomic write, which puts its temporary file beside
        // the target.
        persistence::ensure_directory(QString::fromStdString(target.parent_path().string()));
        const utils::AtomicWriteResult written = utils::write_file_atomic(target, bytes.str());
        if (!written) {
            qCWarning(lcSaveWorker, "save_worker: 历史副本写入失败 %s: %s", qUtf8Printable(copy), written.error.c_str());
            return std::nullopt;
        }
        // Passing the copy as the path to keep both records it as the newest and exempts it from
        // deletion.
        prune_history_snapshots(QString::fromStdString(target.parent_path().string()), AUTOSAVE_HISTORY_KEEP_COUNT, copy);
        return copy;
    } catch (const std::exception& e) {
        qCWarning(lcSaveWorker, "save_worker: 历史副本失败 %s: %s", qUtf8Printable(path), e.what());
        return std::nullopt;
    }
}

bool is_history_snapshot_name(const QString& name) {
    return matches_pattern(name, QStringLiteral(".qivs")) ||
           matches_pattern(name, QStringLiteral(".json"));
}

void prune_history_snapshots(const QString& history_dir, int keep_count, const QString& keep_path) {
    // Held from reading the record to writing it back, as another call in between could lose an
    // entry.
    const std::lock_guard<std::mutex> guard(prune_lock());
    const fs::path dir(history_dir.toStdString());
    std::error_code keep_ec;
    // Resolved so that the comparisons below hold when the same file is spelled differently, for
    // example through a link or "..". An empty result means there is nothing to protect.
    const fs::path kept = keep_path.isEmpty() ? fs::path() : fs::weakly_canonical(keep_path.toStdString(), keep_ec);
    try {
        // The snapshot just made is the newest, whatever its name or time say.
        std::vector<std::string> order = read_order(dir);
        bool order_changed = false;
        // A path from another folder, or one not named like a snapshot, is not entered in the
        // record.
        if (!kept.empty() && fs::weakly_canonical(dir, keep_ec) == kept.parent_path() &&
            is_history_snapshot_name(QString::fromStdString(kept.filename().string()))) {
            const std::string name = kept.filename().string();
            // Removing the name before appending it moves a rewritten snapshot to the newest place
            // and avoids duplicates.
            order.erase(std::remove(order.begin(), order.end(), name), order.end());
            order.push_back(name);
            order_changed = true;
        }
        // Works on `order` as it stands when called, and leaves out names whose files are gone,
        // including those deleted below. The link status is used, so a link counts as present even
        // if its target is not.
        const auto save_order = [&] {
            if (!order_changed) return;
            std::vector<std::string> present;
            for (const auto& name : order) {
                std::error_code ec;
                if (fs::exists(fs::symlink_status(dir / name, ec))) present.push_back(name);
            }
            write_order(dir, present);
        };

        std::vector<fs::path> entries = list_matching(dir, QStringLiteral(".qivs"));
        for (auto& p : list_matching(dir, QStringLiteral(".json"))) entries.push_back(p);
        // Nothing needs deleting, but a new snapshot must still reach the record. A negative limit
        // counts as 0.
        if (static_cast<long>(entries.size()) <= std::max(keep_count, 0)) {
            save_order();
            return;
        }

        // Recorded snapshots rank by the order they were made, newest first,
        // ahead of the unrecorded ones (made before the record, or by hand),
        // which rank by the stamp in their names or else their times.
        std::unordered_map<std::string, std::size_t> position;
        for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
        // `rank` holds the place in the record for recorded snapshots and seconds since the epoch
        // for the others. The two scales never meet, because the sort separates the groups first.
        struct Ranked {
            fs::path path;
            bool recorded;
            double rank;
        };
        std::vector<Ranked> ranked;
        ranked.reserve(entries.size());
        for (const auto& p : entries) {
            struct stat st {};
            // The times are gathered for the whole list before the first deletion, so a failure
            // here leaves the folder's snapshots as they were.
            if (::stat(p.c_str(), &st) != 0)
                throw std::runtime_error(p.string() + ": " + std::strerror(errno));
            const auto at = position.find(p.filename().string());
            if (at != position.end()) {
                ranked.push_back({p, true, static_cast<double>(at->second)});
                continue;
            }
            // A copy may carry an older version's time; the name tells when it was made.
            const auto stamped = history_stamp_seconds(QString::fromStdString(p.filename().string()));
            ranked.push_back({p, false, stamped ? *stamped
                                                : static_cast<double>(st.st_mtim.tv_sec) +
                                                      static_cast<double>(st.st_mtim.tv_nsec) / 1e9});
        }
        // With a record of A, B, C and an unrecorded D the result is C, B, A, D, however late D's
        // stamp is. A limit of 2 then deletes A and D.
        std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
            if (a.recorded != b.recorded) return a.recorded;
            return a.rank > b.rank;
        });
        for (std::size_t i = static_cast<std::size_t>(std::max(keep_count, 0)); i < ranked.size();
             ++i) {
            std::error_code ec;
            // Matters when the kept path falls beyond the limit: with a limit of 0 the loop starts
            // at the newest snapshot, which still stays.
            if (!kept.empty() && fs::weakly_canonical(ranked[i].path, ec) == kept) continue;
            // A folder with a snapshot's name is left alone. unlink is not called for it, so errno
            // says nothing and the reason is given as fixed text.
            const bool is_dir = fs::is_directory(fs::symlink_status(ranked[i].path, ec));
            if (is_dir || ::unlink(ranked[i].path.c_str()) != 0) {
                const char* why = is_dir ? "Is a directory" : std::strerror(errno);
                qCWarning(lcSaveWorker, "save_worker: 删除旧历史快照失败 %s: %s",
                          ranked[i].path.c_str(), why);
            } else if (ranked[i].recorded) {
                // Deleting an unrecorded snapshot does not alter the record, so it causes no
                // rewrite.
                order_changed = true;
            }
        }
        save_order();
    } catch (const std::exception& e) {
        qCWarning(lcSaveWorker, "save_worker: 历史快照清理失败 %s: %s",
                  qUtf8Printable(history_dir), e.what());
    }
}

}  // namespace tarvo::core::autosave
