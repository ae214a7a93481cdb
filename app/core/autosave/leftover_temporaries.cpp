/*
 * Deletes temporary files that interrupted saves left behind, in one folder or throughout the
 * script store. The store version walks the root, its script folders and their history folders,
 * and leaves the decision on each file to the single-folder version. A file must pass the tests on
 * name, kind, owner and age before it is unlinked. Filesystem errors skip an entry or end a
 * listing, and the paths removed so far are still returned.
 */
#include "app/core/autosave/leftover_temporaries.h"

#include <QLoggingCategory>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "app/core/autosave/save_worker_log.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"

namespace tarvo::core::autosave {

namespace fs = std::filesystem;

namespace {

// Wall-clock time, because the result is compared with modification times; a monotonic clock has a
// different origin.
double seconds_now() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool is_leftover_name(const std::string& name, const std::string& stem) {
    if (!utils::is_temp_sibling_name(name)) return false;
    if (stem.empty()) return true;
    // "." + stem + "_" + random part + ".tmp": the stem is all before the last "_".
    const std::size_t cut = name.rfind('_');
    // The last "_" is the divider because a stem may contain others. In ".ep_1_ab12.tmp" it is at
    // index 5, so the four characters from index 1, "ep_1", must equal the stem.
    return cut != std::string::npos && name.compare(1, cut - 1, stem) == 0 && cut - 1 == stem.size();
}

}  // namespace

QStringList remove_leftover_save_temporaries(const QString& folder, const QString& stem, double min_age_s) {
    QStringList removed;
    const fs::path dir(folder.toStdString());
    const std::string wanted = stem.toStdString();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return removed;  // a missing or unreadable folder has nothing to clean
    const double now = seconds_now();
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!is_leftover_name(path.filename().string(), wanted)) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a link is refused even when it points to a regular
        // file.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // With the clock at 1000 and a minimum of 120, a file written at 870 is removed and one
        // written at 900 stays. One written at 1100 has an age of -100 and stays too.
        const double written = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        // A time ahead of the clock (set back since) is no evidence of age.
        if (now - written < min_age_s) continue;
        if (::unlink(path.c_str()) != 0) {
            qCWarning(lcSaveWorker, "save_worker: 无法删除中断保存留下的临时文件 %s: %s", path.c_str(),
                      std::strerror(errno));
            continue;
        }
        qCInfo(lcSaveWorker, "save_worker: 已删除中断保存留下的临时文件 %s", path.c_str());
        removed << QString::fromStdString(path.string());
    }
    return removed;
}

QStringList remove_leftover_save_temporaries_in_store(double min_age_s) {
    QStringList removed;
    const fs::path root(persistence::get_script_store_root().toStdString());
    removed << remove_leftover_save_temporaries(QString::fromStdString(root.string()), QString(), min_age_s);
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return removed;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // A separate error code, so that a failed type query skips this entry without touching the
        // one that controls the loop.
        std::error_code type_ec;
        // Script folders only: a link out of the store is not followed.
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
        const QString folder = QString::fromStdString(it->path().string());
        removed << remove_leftover_save_temporaries(folder, QString(), min_age_s);
        const fs::path history = it->path() / "history";
        // Listing a linked folder would follow the link, so it is excluded here. A missing history
        // folder needs no test, as the call below returns an empty list for it.
        if (fs::is_symlink(fs::symlink_status(history, type_ec))) continue;
        removed << remove_leftover_save_temporaries(QString::fromStdString(history.string()), QString(), min_age_s);
    }
    return removed;
}

}  // namespace tarvo::core::autosave
