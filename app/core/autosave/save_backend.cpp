/*
 * Writes, reads and removes script files on the local disk, and supplies a sync adapter that does
 * nothing. save and save_text turn their input into UTF-8 and hand it to save_utf8, which stages a
 * temporary file beside the target, runs the optional check and only then commits by link, rename
 * or guarded Windows replace. save_text_create_new has its own path, which refuses an existing
 * target and falls back to a direct exclusive write when linking is not possible. The optional out
 * list receives the size and modification time of the written file, by which a later step can
 * recognise it.
 */
#include "app/core/autosave/save_backend.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QUuid>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#endif

#include "app/core/autosave/windows_file_api.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"

Q_LOGGING_CATEGORY(lcSaveBackend, "app.core.autosave.save_backend")

namespace tarvo::core::autosave {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// As a constant instead of an #ifdef at each use, it keeps the Windows branches compiled on every
// platform; their system calls go through windows_file_api().
constexpr bool USE_WINDOWS_REPLACE = true;
#else
constexpr bool USE_WINDOWS_REPLACE = false;
#endif

fs::path to_fs(const QString& path) { return fs::path(path.toStdString()); }

// The platform's line separator for text written by the backend.
std::string platform_text(const std::string& utf8) {
    // On Windows each \n gets a \r in front, whatever precedes it: "a\nb" becomes "a\r\nb". The
    // input should therefore use bare \n, since an existing \r\n would become \r\r\n.
    if constexpr (!USE_WINDOWS_REPLACE) return utf8;
    std::string out;
    // The extra sixteenth is room for one added \r per 16 bytes, so 160 bytes reserve 170; text
    // with shorter lines merely makes the string grow again.
    out.reserve(utf8.size() + utf8.size() / 16);
    for (char c : utf8) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Searches arrays and object values recursively for NaN or infinity. The JSON library would write
// these as null without an error, so save has to look for them beforehand.
bool has_non_finite(const Json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const auto& item : value) {
            if (has_non_finite(item)) return true;
        }
    return false;
}

// Looks at the entry itself without following a link, so a dangling link counts as existing. A
// failed query counts as absent.
bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

QString uuid_hex() { return QUuid::createUuid().toString(QUuid::Id128); }

// Asks the system to put the file's data on disk. QFile's own buffer is not covered, so the caller
// must flush first.
void sync_qfile(QFile& file) {
#ifdef _WIN32
    ::_commit(file.handle());
#else
    ::fsync(file.handle());
#endif
}

}  // namespace

// Drops empty and "." parts: "/a//b/./c/" becomes "/a/b/c", "./" becomes "." and "/" stays "/". An
// empty path is returned unchanged. ".." is kept, because removing it by text alone could name
// another file where a folder is a link.
QString normalize_target_path(const QString& path) {
    if (path.isEmpty()) return path;
    const bool absolute = path.startsWith(u'/');
    QStringList kept;
    for (const QString& part : path.split(u'/')) {
        if (part.isEmpty() || part == u".") continue;
        kept << part;
    }
    QString out = kept.join(u'/');
    if (absolute) return u'/' + out;
    return out.isEmpty() ? QStringLiteral(".") : out;
}

QString resolve_script_link(const QString& path) {
    // Enough for any chain a person makes; a loop leaves the path as given.
    constexpr int MAX_LINK_HOPS = 40;
    fs::path at = to_fs(path);
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        std::error_code ec;
        // Stops at the first entry that is not a link, including one that does not exist, so a
        // dangling link resolves to its missing target.
        if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return QString::fromStdString(at.string());
        fs::path next = fs::read_symlink(at, ec);
        if (ec) return path;
        // A relative link target counts from the folder holding the link, not from the working
        // directory: /a/s pointing to ../b/t gives /a/../b/t, then /b/t.
        if (next.is_relative()) next = at.parent_path() / next;
        at = next.lexically_normal();
    }
    return path;
}

// ---- NoopSyncAdapter ----

void NoopSyncAdapter::enqueue_change(const QString& local_path, const QString& doc_id) {
    qCDebug(lcSaveBackend, "NoopSyncAdapter.enqueue_change (noop): %s [%s]",
            qUtf8Printable(local_path), qUtf8Printable(doc_id));
}

std::optional<QString> NoopSyncAdapter::pull(const QString& doc_id) {
    qCDebug(lcSaveBackend, "NoopSyncAdapter.pull (noop): %s", qUtf8Printable(doc_id));
    return std::nullopt;
}

// Answers true although nothing is sent, so success here does not mean that a second copy exists.
bool NoopSyncAdapter::push(const QString& local_path, const QString& doc_id) {
    qCDebug(lcSaveBackend, "NoopSyncAdapter.push (noop): %s [%s]", qUtf8Printable(local_path),
            qUtf8Printable(doc_id));
    return true;
}

// The local path wins whatever the other two arguments hold; they are not looked at.
QString NoopSyncAdapter::resolve_conflict(const QString& local_path, const QString&,
                                          const QString&) {
    qCDebug(lcSaveBackend, "NoopSyncAdapter.resolve_conflict (noop): keeping local %s",
            qUtf8Printable(local_path));
    return local_path;
}

// ---- LocalFileBackend ----

bool LocalFileBackend::save(const Json& data, const QString& path) {
    std::string text;
    try {
        // Thrown into the catch below so that a bad number and a failed dump, such as a string
        // with invalid UTF-8, end the same way: logged, with no file touched.
        if (has_non_finite(data)) throw std::invalid_argument("a number that is not finite");
        text = data.dump(2, ' ', false);
    } catch (const std::exception& e) {
        qCCritical(lcSaveBackend, "LocalFileBackend.save: JSON 编码失败 %s: %s",
                   qUtf8Printable(path), e.what());
        return false;
    }
    return save_utf8(text, path);
}

// A missing file, invalid UTF-8, an empty file and malformed JSON all give nullopt; only the log
// tells them apart.
std::optional<Json> LocalFileBackend::load(const QString& path) {
    try {
        std::ifstream in(to_fs(path), std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string bytes = ss.str();
        if (!utils::is_valid_utf8(bytes)) throw std::runtime_error("invalid UTF-8");
        return Json::parse(bytes);
    } catch (const std::exception& e) {
        qCCritical(lcSaveBackend, "LocalFileBackend.load failed for %s: %s",
                   qUtf8Printable(path), e.what());
        return std::nullopt;
    }
}

// Holds one entry at most, the normalized path itself. An error while testing for the file gives
// an empty list.
QStringList LocalFileBackend::list_versions(const QString& base_path) {
    std::error_code ec;
    if (fs::exists(to_fs(base_path), ec)) return {normalize_target_path(base_path)};
    return {};
}

bool LocalFileBackend::remove(const QString& path) {
    std::error_code ec;
    const fs::path p = to_fs(path);
    // The status is taken without following links, so a link to a folder passes this test and
    // unlink then removes the link, not the folder. A missing file is reported as a failure.
    if (fs::is_directory(fs::symlink_status(p, ec))) {
        qCCritical(lcSaveBackend, "LocalFileBackend.delete failed for %s: %s",
                   qUtf8Printable(path), "is a directory");
        return false;
    }
    if (::unlink(p.c_str()) != 0) {
        qCCritical(lcSaveBackend, "LocalFileBackend.delete failed for %s: %s",
                   qUtf8Printable(path), std::strerror(errno));
        return false;
    }
    return true;
}

void LocalFileBackend::_unlink_quietly(const QString& path) { utils::remove_quietly(to_fs(path)); }

bool LocalFileBackend::save_text(const QString& text, const QString& path,
                                 const PreReplaceCheck* check,
                                 std::vector<WrittenIdentity>* out) {
    std::string utf8;
    try {
        utf8 = utils::to_utf8(text);
    } catch (const std::exception& e) {
        qCCritical(lcSaveBackend, "LocalFileBackend.save_text failed for %s: %s",
                   qUtf8Printable(path), e.what());
        return false;
    }
    return save_utf8(utf8, path, check, out);
}

// Until the commit the old target stays as it was, so a failure before that point loses nothing.
// false does not prove the target unchanged: a link may have succeeded with a later error, or a
// Windows rollback may have failed.
bool LocalFileBackend::save_utf8(const std::string& utf8, const QString& path,
                                 const PreReplaceCheck* check,
                                 std::vector<WrittenIdentity>* out) {
    const QString target_text = normalize_target_path(path);
    const fs::path target = to_fs(target_text);
    fs::path temp;
    // Deletes the staged file only while temp still names it. Each branch below clears temp once
    // the commit has used the file up, so a later failure has nothing to delete.
    auto fail = [&](const std::string& why) {
        if (!temp.empty()) utils::remove_quietly(temp);
        qCCritical(lcSaveBackend, "LocalFileBackend.save_text failed for %s: %s",
                   qUtf8Printable(path), why.c_str());
        return false;
    };
    try {
        std::error_code ec;
        // A bare file name has an empty parent, and there is no folder to create for it.
        if (!target.parent_path().empty()) {
            fs::create_directories(target.parent_path(), ec);
            if (ec) return fail("cannot create folder " + target.parent_path().string() + ": " +
                                ec.message());
        }
        // A replaced script keeps who may read and write it (a shared show
        // folder); a new one is the owner's alone.
        utils::StagedFile staged = utils::stage_sibling(target, platform_text(utf8), 0600,
                                                        utils::ReplaceMode::keep_existing);
        if (!staged) return fail(staged.error);
        temp = staged.temp;
        WrittenIdentity identity{staged.size, staged.mtime_ns};

        const bool windows_replace = USE_WINDOWS_REPLACE && entry_exists(target);
        if (windows_replace) {
            _copy_named_streams_windows(target_text, QString::fromStdString(temp.string()));
            std::int64_t size = 0, mtime = 0;
            if (!utils::stat_identity(temp, size, mtime))
                return fail("cannot read the identity of " + temp.string());
            // Writing the streams can change the staged file's modification time. The identity
            // from staging would then no longer match in the rollback comparison, so it is read
            // again.
            identity = {size, mtime};
        }
        // Recorded before the check and the commit, so an entry in out does not mean that the save
        // succeeded.
        if (out) out->push_back(identity);

        // Run right before the commit to keep the gap for outside changes short. The check
        // receives the normalized path, not the one passed in.
        if (check && !(*check)(target_text)) {
            utils::remove_quietly(temp);
            qCWarning(lcSaveBackend, "LocalFileBackend.save_text: 替换前校验未通过，放弃覆盖 %s",
                      qUtf8Printable(path));
            return false;
        }

        // When the check expects no file, the commit is a hard link, which fails if the name has
        // been taken meanwhile; a rename would overwrite the newcomer.
        if (check && check->expected_exists == false) {
            const utils::LinkResult link = utils::commit_link(temp, target);
            if (link.exists) {
                // A file that appeared after the check: let the check record it.
                (*check)(target_text);
                utils::remove_quietly(temp);
                return false;
            }
            if (!link.linked) return fail(link.error);
            if (!link.ok) {
                temp.clear();  // the target holds the content; keep the name reported
                return fail(link.error);
            }
            temp.clear();
        } else if (windows_replace && check) {
            // No value means that the swap did not happen and the staged file is still there for
            // fail to delete. Either bool means that the swap took place and used it up, with
            // false reporting an outside change or a failed recheck.
            const std::optional<bool> replaced = _replace_existing_guarded_windows(
                QString::fromStdString(temp.string()), target_text, check->check, identity);
            if (!replaced) return fail("ReplaceFileW failed");
            temp.clear();
            if (!*replaced) return false;
        } else {
            const utils::AtomicWriteResult renamed = utils::commit_rename(temp, target);
            if (!renamed) return fail(renamed.error);
            temp.clear();
        }
        qCDebug(lcSaveBackend, "LocalFileBackend: saved %s", qUtf8Printable(path));
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

bool LocalFileBackend::save_text_create_new(const QString& text, const QString& path,
                                            std::vector<WrittenIdentity>* out) {
    const fs::path target = to_fs(path);
    fs::path temp;
    try {
        const std::string utf8 = platform_text(utils::to_utf8(text));
        std::error_code ec;
        if (!target.parent_path().empty()) {
            fs::create_directories(target.parent_path(), ec);
            if (ec) throw std::runtime_error("cannot create folder: " + ec.message());
        }
        utils::StagedFile staged = utils::stage_sibling(target, utf8, 0600);
        if (!staged) throw std::runtime_error(staged.error);
        temp = staged.temp;
        // A hard link is a second name for the same file, so the staged size and time hold for the
        // target as well.
        if (out) out->emplace_back(staged.size, staged.mtime_ns);

        const utils::LinkResult link = utils::commit_link(temp, target);
        if (link.exists) {
            if (out) out->clear();
            utils::remove_quietly(temp);
            qCDebug(lcSaveBackend, "LocalFileBackend.save_text_create_new: 目标已存在，放弃创建 %s",
                    qUtf8Printable(path));
            return false;
        }
        if (!link.linked) {
            // The recorded identity belongs to the staged file about to be deleted, and the
            // fallback adds that of the file it writes. clear() also drops entries that the caller
            // had put in earlier.
            if (out) out->clear();
            qCWarning(lcSaveBackend,
                      "LocalFileBackend.save_text_create_new: os.link 不可用，降级为 "
                      "O_CREAT|O_EXCL 直接写入 %s",
                      qUtf8Printable(path));
            utils::remove_quietly(temp);
            return _create_new_exclusive(utf8, path, out);
        }
        if (!link.ok) utils::remove_quietly(temp);  // a second name of the same file at worst
        qCDebug(lcSaveBackend, "LocalFileBackend: created %s (no-overwrite)", qUtf8Printable(path));
        return true;
    } catch (const std::exception& e) {
        if (!temp.empty()) utils::remove_quietly(temp);
        qCCritical(lcSaveBackend, "LocalFileBackend.save_text_create_new failed for %s: %s",
                   qUtf8Printable(path), e.what());
        return false;
    }
}

// O_EXCL keeps the promise not to overwrite without needing hard links. The content grows under
// its final name, however, so any failure after the open has to delete the file again.
bool LocalFileBackend::_create_new_exclusive(const std::string& utf8, const QString& target,
                                             std::vector<WrittenIdentity>* out) {
    const fs::path p = to_fs(target);
    // Owner only, like every file the console writes; never executable.
    const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // An existing target is an expected answer and gets only a debug line; other open errors
        // are logged as critical.
        if (errno == EEXIST) {
            qCDebug(lcSaveBackend, "LocalFileBackend._create_new_exclusive: 目标已存在，放弃创建 %s",
                    qUtf8Printable(target));
        } else {
            qCCritical(lcSaveBackend, "LocalFileBackend._create_new_exclusive: 无法创建 %s: %s",
                       qUtf8Printable(target), std::strerror(errno));
        }
        return false;
    }
    std::string error;
    const char* data = utf8.data();
    std::size_t left = utf8.size();
    while (left > 0 && error.empty()) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            break;
        }
        // A write may take only part of the data: if 4096 of 10000 bytes are taken, the next round
        // starts 4096 further on with 5904 left.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (error.empty() && ::fsync(fd) != 0) error = std::strerror(errno);
    // Closed even after an error so that the descriptor does not leak; only the first error is
    // kept for the log.
    const int close_rc = ::close(fd);
    if (error.empty() && close_rc != 0) error = std::strerror(errno);
    std::int64_t size = 0, mtime = 0;
    if (error.empty() && out) {
        if (utils::stat_identity(p, size, mtime))
            out->emplace_back(size, mtime);
        else
            error = std::strerror(errno);
    }
    if (!error.empty()) {
        qCCritical(lcSaveBackend, "LocalFileBackend._create_new_exclusive: 写入 %s 失败: %s",
                   qUtf8Printable(target), error.c_str());
        // Deleting by name is justified because the exclusive open succeeded, so this call created
        // the file.
        utils::remove_quietly(p);
        return false;
    }
    return true;
}

// Swaps first and checks afterwards: the file pushed out by the swap is exactly what stood at the
// target at that moment, so a change made after the caller's own check still shows. Answers true
// when the new text stays, false when the recheck fails or throws, and no value when nothing was
// swapped.
std::optional<bool> LocalFileBackend::_replace_existing_guarded_windows(
    const QString& replacement_path, const QString& target_path,
    const std::function<bool(const QString&)>& identity_check,
    const std::optional<WrittenIdentity>& written_identity) {
    const fs::path target = to_fs(target_path);
    const QString folder = QString::fromStdString(target.parent_path().string());
    const QString name = QString::fromStdString(target.filename().string());
    auto sibling = [&](const QString& file) {
        return folder.isEmpty() ? file : folder + u'/' + file;
    };
    // For /d/a.json this gives /d/.a.json., 32 hex digits and .displaced. It stays in the target's
    // folder because ReplaceFileW needs all its files on one volume.
    const QString displaced = sibling(u'.' + name + u'.' + uuid_hex() + QStringLiteral(".displaced"));
    const QString rescue = sibling(u'.' + name + u'.' + uuid_hex() + QStringLiteral(".rescue"));

    WindowsFileApi& api = windows_file_api();
    if (!api.replace_file(target_path, replacement_path, displaced, 0)) {
        qCCritical(lcSaveBackend, "ReplaceFileW failed for %s: winerror=%d",
                   qUtf8Printable(target_path), static_cast<int>(api.last_error()));
        return std::nullopt;
    }
    try {
        // The check gets the displaced path, so it must judge the file at the path it is given and
        // not a remembered target.
        if (identity_check(displaced)) {
            _unlink_quietly(displaced);
            return true;
        }
        qCWarning(lcSaveBackend, "LocalFileBackend: 检测到最终检查与替换之间的外部修改，回滚 %s",
                  qUtf8Printable(target_path));
        // Puts the outside version back and moves whatever is now at the target to rescue. If this
        // fails, the displaced file is left alone, since it holds the outside version.
        if (!api.replace_file(target_path, displaced, rescue, 0)) {
            qCCritical(lcSaveBackend, "LocalFileBackend: 竞态回滚失败；外部版本保留在 %s (winerror=%d)",
                       qUtf8Printable(displaced), static_cast<int>(api.last_error()));
            return false;
        }
        std::int64_t size = 0, mtime = 0;
        if (utils::stat_identity(to_fs(rescue), size, mtime)) {
            // Normally rescue holds the text written by this save and can go. A different identity
            // means that somebody wrote again before the rollback, so that version is kept;
            // without a known identity it is kept too.
            if (written_identity && *written_identity == WrittenIdentity{size, mtime}) {
                _unlink_quietly(rescue);
            } else {
                qCWarning(lcSaveBackend, "LocalFileBackend: 回滚期间又出现外部版本，保留在 %s",
                          qUtf8Printable(rescue));
            }
        }
        return false;
    } catch (const std::exception& e) {
        qCCritical(lcSaveBackend, "LocalFileBackend: guarded replace 复核异常；displaced=%s (%s)",
                   qUtf8Printable(displaced), e.what());
        // Not nullopt, because the swap has already happened; the displaced file stays on disk
        // under the logged name.
        return false;
    }
}

void LocalFileBackend::_copy_named_streams_windows(const QString& source_path,
                                                   const QString& destination_path) {
    WindowsFileApi& api = windows_file_api();
    StreamData data;
    const std::intptr_t handle = api.find_first_stream(source_path, 0, &data, 0);
    if (handle == INVALID_FIND_HANDLE) {
        const std::uint32_t code = api.last_error();
        // These codes are taken as nothing to copy, for example when the file system has no named
        // streams. Any other code throws, which makes save_utf8 fail before the target is touched.
        if (code == WIN_ERROR_FILE_NOT_FOUND || code == WIN_ERROR_PATH_NOT_FOUND ||
            code == WIN_ERROR_HANDLE_EOF || code == WIN_ERROR_INVALID_PARAMETER)
            return;
        throw std::system_error(static_cast<int>(code), std::system_category(),
                                "FindFirstStreamW");
    }
    // Closes the search handle on each way out, including the throws inside the loop.
    struct Closer {
        WindowsFileApi& api;
        std::intptr_t h;
        ~Closer() { api.find_close(h); }
    } closer{api, handle};
    for (;;) {
        const QString stream = data.name_text();
        // "::$DATA" is the main content; copying it would put the old text over the newly staged
        // one. Other names are appended to the path as they come, as in a.json:note:$DATA.
        if (stream != QStringLiteral("::$DATA")) {
            QFile in(source_path + stream);
            if (!in.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read stream " + stream.toStdString());
            QFile dest(destination_path + stream);
            if (!dest.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error("cannot write stream " + stream.toStdString());
            const QByteArray bytes = in.readAll();
            if (dest.write(bytes) != bytes.size() || !dest.flush())
                throw std::runtime_error("cannot write stream " + stream.toStdString());
            sync_qfile(dest);
            dest.close();
            in.close();
        }
        if (!api.find_next_stream(handle, &data)) {
            const std::uint32_t code = api.last_error();
            // End of data is the normal end of the list; any other error throws, so a partly
            // copied set of streams is never committed.
            if (code == WIN_ERROR_HANDLE_EOF) break;
            throw std::system_error(static_cast<int>(code), std::system_category(),
                                    "FindNextStreamW");
        }
    }
}

// Passes both values on unchanged, absent ones included; the path itself is decided in the
// persistence layer.
QString LocalFileBackend::draft_path_for(const std::optional<QString>& doc_id,
                                         const std::optional<QString>& fallback_ts) {
    return persistence::get_script_draft_path(doc_id, fallback_ts);
}

}  // namespace tarvo::core::autosave
