/*
 * Reads a script file, checks it against the schema and builds the document from it. load_script()
 * fetches the bytes and makes sure the file did not change meanwhile; _load_text() parses,
 * normalizes and splits the tree into a known part and an overlay of unknown members. Records come
 * from the known part, while the overlay goes into their extras so that saving can write it back.
 * Each load also replaces two members, the file identity and the migration flags, so they must be
 * read before the next load. The migration writer is process-wide and has its own lock.
 */
#include "app/data/enhanced_script_loader.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/i18n/i18n.h"
#include "app/models/script_contract.h"
#include "app/models/script_file_text.h"

Q_LOGGING_CATEGORY(lcScriptLoader, "app.data.enhanced_script_loader")

namespace tarvo::data {

using models::Cue;
using models::CueList;
using models::Meta;
using models::Style;
using models::SubtitleDocument;

namespace {

// Guards registered_writer(). Both are built at first use, so a registration made during static
// initialization finds them ready.
std::mutex& writer_lock() {
    static std::mutex lock;
    return lock;
}
LoadMigrationWriter& registered_writer() {
    static LoadMigrationWriter writer;
    return writer;
}

QString system_text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Seconds and nanoseconds in one 64-bit number: 2 s and 5 ns give 2000000005.
std::int64_t mtime_ns_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Owns the descriptor, so that each throw in _read_version() still closes it. Copying is forbidden
// because two owners would close the same number twice.
class OpenFile {
public:
    explicit OpenFile(int fd) : _fd(fd) {}
    ~OpenFile() {
        if (_fd >= 0) ::close(_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return _fd; }

private:
    int _fd;
};

// Takes the error number as an argument, because errno may change before the message is built. A
// permission failure gets its own type and carries the path, so callers can tell it from a damaged
// file.
[[noreturn]] void fail_read(int error, const QString& file_path) {
    const QString message = QStringLiteral("无法读取剧本文件: ") + system_text(error);
    if (error == EACCES || error == EPERM) throw ScriptAccessDeniedError(message, file_path);
    throw ScriptFormatError(message);
}

// A missing member taken by name fails with its name in single quotes.
// Each name is searched from the one after the previous match: the names
// come in the order the files hold them.
void require_members(const Json& data, std::initializer_list<const char*> names) {
    if (!data.is_object()) throw std::invalid_argument("expected a JSON object");
    const auto& members = data.get_ref<const Json::object_t&>();
    std::size_t next = 0;
    for (const char* name : names) {
        // Only presence counts: a member that holds null passes. The quotes around the name are
        // part of the contract, since cue_of() looks for them in the message.
        if (utils::member_position(members, name, next) == utils::NO_MEMBER)
            throw std::out_of_range(std::string("'") + name + "'");
    }
}

QString failure_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// An absent or differently typed member gives an empty object, so the extras filled from here are
// always objects.
Json member_or_empty_object(const Json& overlay, const char* key) {
    const auto it = overlay.find(key);
    return it != overlay.end() && it->is_object() ? *it : Json::object();
}

// One cue of the known part. `definition_known` says that the schema's cue
// definition was already found for an earlier cue of the same list.
Cue cue_of(const ScriptSchemaRuntime& runtime, const Json& cue_data, bool definition_known) {
    try {
        // Built once and shared by all cues, since the reference is the same for each of them.
        static const Json cue_schema = [] {
            Json ref = Json::object();
            ref["$ref"] = "#/$defs/cue";
            return ref;
        }();
        if (!definition_known) runtime.definition("cue");  // still refuses a schema without it
        Json overlay = runtime.unknown_overlay(cue_data, &cue_schema);
        // Checked before the record is built, so the error names the missing member.
        require_members(cue_data, {"id", "character", "line", "pure_line", "phonemes", "character_cue_index",
                                   "translations", "notes", "cue_start", "cue_end", "color"});
        Cue cue = Cue::from_dict(cue_data);
        // Set after from_dict(), so the extras hold the unknown members and nothing that
        // from_dict() may have put there.
        cue.extras = std::move(overlay);
        return cue;
    } catch (const std::out_of_range& e) {
        // Brings both sources to one form: 'line' in quotes stays as it is, while a bare line gets
        // quotes added.
        const std::string what = e.what();
        // A definition missing from $defs is named like a missing member.
        throw ScriptFormatError(QStringLiteral("创建Cue对象失败: ") +
                                QString::fromUtf8(what.rfind('\'', 0) == 0 ? what : "'" + what + "'"));
    } catch (const std::exception& e) {
        throw ScriptFormatError(QStringLiteral("创建Cue对象失败: ") + failure_text(e));
    }
}

// The cues of the known part. With `owned` (the very list), each cue's
// tree is freed as soon as its record is built, while it is still in the
// cache, instead of in a pass of its own at the end.
CueList cue_list_of(const ScriptSchemaRuntime& runtime, const Json& cues_data, Json* owned) {
    if (!cues_data.is_array()) throw ScriptFormatError(QStringLiteral("cues必须是列表类型"));
    CueList cues;
    cues.reserve(cues_data.size());
    for (std::size_t i = 0; i < cues_data.size(); ++i) {
        try {
            // Only the first cue looks up the schema definition; the others rely on that check,
            // and an empty list never asks for it.
            cues.push_back(std::make_shared<Cue>(cue_of(runtime, cues_data[i], i > 0)));
        } catch (const ScriptFormatError& e) {
            // Puts the zero-based position before the cue's own message, so a fault in the third
            // cue is reported under cues[2].
            throw ScriptFormatError(QStringLiteral("cues[%1] 格式错误: %2").arg(i).arg(e.message()));
        }
        // `owned` is the same array as `cues_data`. The element is set to null instead of erased,
        // so the size and the positions of the remaining cues stay valid.
        if (owned != nullptr) (*owned)[i] = nullptr;
    }
    return cues;
}

}  // namespace

void set_load_migration_writer(LoadMigrationWriter writer) {
    const std::lock_guard<std::mutex> guard(writer_lock());
    registered_writer() = std::move(writer);
}

// Returns a copy, so the caller can run the writer after the lock is released, and a later
// registration does not disturb it.
LoadMigrationWriter load_migration_writer() {
    const std::lock_guard<std::mutex> guard(writer_lock());
    return registered_writer();
}

QString _needs_upgrade_message(const QString& detail) {
    // The one translated message of the reader.
    return i18n::tr(QStringLiteral("此剧本文件可能来自更新版本的 Tarvo 或 Tarvo Editor（{v0}），当前版本无法打开。请升级 Tarvo 后再试。"),
                    {{QStringLiteral("v0"), detail}})
        .content();
}

// Folds list positions so that one unknown field in many cues counts as one kind: cues[0].x and
// cues[7].x become "cues[].x ×2". The limit applies to kinds, not paths; with a limit of 2 and
// five kinds, two are listed and the other three appear as a number.
QString _summarize_unknown_paths(const UnknownPaths& paths, int limit) {
    static const QRegularExpression index(QStringLiteral(R"(\[\d+\])"));
    std::map<QString, int> counts;  // QString order is code-point order for these paths
    for (const std::string& path : paths) {
        QString folded = QString::fromUtf8(path);
        folded.replace(index, QStringLiteral("[]"));
        ++counts[folded];
    }
    QStringList parts;
    int others = 0;
    for (const auto& [path, count] : counts) {
        if (parts.size() >= limit) {
            ++others;
            continue;
        }
        parts << (count == 1 ? path : path + QStringLiteral(" ×") + QString::number(count));
    }
    if (others > 0) parts << QStringLiteral("…（另有 %1 类）").arg(others);
    return parts.join(QStringLiteral(", "));
}

EnhancedScriptLoader::EnhancedScriptLoader() = default;

// ---- reading ----

std::pair<std::string, FileIdentityHint> EnhancedScriptLoader::_read_version(const QString& file_path) {
    const QByteArray native = file_path.toLocal8Bit();
    struct stat probe {};
    // Looks at the name itself without following a link. A link whose target is gone passes here
    // and gets the same not-found error from open(); other failures are also left for open() to
    // report.
    if (::lstat(native.constData(), &probe) != 0 && errno == ENOENT) {
        throw ScriptFileNotFoundError(QStringLiteral("剧本文件不存在: ") + file_path);
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) throw ScriptFileNotFoundError(QStringLiteral("剧本文件不存在: ") + file_path);
        fail_read(errno, file_path);
    }
    const OpenFile file(fd);
    struct stat before {};
    // Taken from the descriptor, so it describes the file being read even if the path is replaced
    // meanwhile.
    if (::fstat(fd, &before) != 0) {
        throw ScriptFormatError(QStringLiteral("无法读取剧本文件状态: ") + system_text(errno));
    }
    // Refused by size before a buffer is reserved for the content.
    if (before.st_size > MAX_SCRIPT_FILE_BYTES) {
        throw ScriptFormatError(QStringLiteral("剧本文件过大（%1 字节，上限 %2 字节）: %3")
                                    .arg(static_cast<qint64>(before.st_size))
                                    .arg(MAX_SCRIPT_FILE_BYTES)
                                    .arg(file_path));
    }
    std::string bytes;
    // One byte above the limit, so a file that grows during the read shows up as too large instead
    // of looking complete when cut at the limit.
    const std::size_t cap = static_cast<std::size_t>(MAX_SCRIPT_FILE_BYTES) + 1;
    // The spare 4096 bytes leave room for the read that finds the end of the file: 10000 bytes get
    // a buffer of 14096, and no growth is needed.
    bytes.resize(std::min<std::size_t>(cap, static_cast<std::size_t>(before.st_size) + 4096));
    std::size_t filled = 0;
    while (filled < cap) {
        // Reached when the file holds more than its size promised. The buffer doubles but never
        // exceeds the cap, so the read below always has room for at least one byte.
        if (filled == bytes.size()) bytes.resize(std::min(cap, bytes.size() * 2));
        // One call may return fewer bytes than asked for, so only a result of zero ends the file.
        // An interrupted call is simply repeated.
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_read(errno, file_path);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    struct stat after {};
    if (::fstat(fd, &after) != 0) fail_read(errno, file_path);
    if (filled > static_cast<std::size_t>(MAX_SCRIPT_FILE_BYTES)) {
        throw ScriptFormatError(QStringLiteral("剧本文件过大（超过上限 %1 字节）: %2")
                                    .arg(MAX_SCRIPT_FILE_BYTES)
                                    .arg(file_path));
    }
    // A change between the two looks could leave a mixture of old and new bytes. The ctime is
    // compared as well because the mtime can be set back after a write.
    if (before.st_size != after.st_size || mtime_ns_of(before) != mtime_ns_of(after) ||
        before.st_ino != after.st_ino || before.st_ctim.tv_sec != after.st_ctim.tv_sec ||
        before.st_ctim.tv_nsec != after.st_ctim.tv_nsec) {
        throw ScriptLoadConflictError(QStringLiteral("剧本在读取期间被外部修改，请重新打开"));
    }
    FileIdentityHint identity;
    identity.exists = true;
    identity.size = static_cast<std::int64_t>(after.st_size);
    identity.mtime_ns = mtime_ns_of(after);
    identity.inode = static_cast<std::uint64_t>(after.st_ino);
    identity.ctime_ns = static_cast<std::int64_t>(after.st_ctim.tv_sec) * 1000000000LL + after.st_ctim.tv_nsec;
    return {std::move(bytes), identity};
}

SubtitleDocument EnhancedScriptLoader::load_script(const QString& file_path) {
    // Cleared first, so a failed read does not leave the previous file's identity behind. Once the
    // bytes are read the new identity stays, even if parsing then fails.
    last_file_identity.reset();
    auto [bytes, identity] = _read_version(file_path);
    last_file_identity = identity;
    // Checked ahead of the parser, so a wrong encoding is reported as such and not as a JSON
    // syntax error.
    if (!utils::is_valid_utf8(bytes)) {
        throw ScriptFormatError(QStringLiteral("文件编码不是 UTF-8: invalid, truncated or overlong UTF-8 sequence"));
    }
    return _load_text(bytes, file_path);
}

SubtitleDocument EnhancedScriptLoader::_load_text(const std::string& text, const QString& file_path) {
    qCInfo(lcScriptLoader).noquote() << QStringLiteral("正在加载剧本: ") + file_path;
    last_load_migrations.clear();
    Json parsed;
    try {
        parsed = models::parse_script_file_text(text);
    } catch (const models::ScriptJsonSyntaxError& e) {
        throw ScriptFormatError(QStringLiteral("JSON格式错误: ") + failure_text(e));
    } catch (const std::length_error& e) {
        // Nesting beyond the reader's depth limit: the file is unusable, not a fault of ours.
        throw ScriptFormatError(QStringLiteral("JSON格式错误: ") + failure_text(e));
    }

    // Looked up now because `parsed` is moved away by the normalization below. An id made of
    // spaces counts as missing, as does one that is not a string.
    bool has_online_id = false;
    if (parsed.is_object()) {
        const auto meta = parsed.find("meta");
        if (meta != parsed.end() && meta->is_object()) {
            const auto raw = meta->find("online_script_id");
            has_online_id = raw != meta->end() && raw->is_string() &&
                            !QString::fromUtf8(raw->get_ref<const std::string&>()).trimmed().isEmpty();
        }
    }
    // Recorded before the schema check, so the flag is set even when the rest of the load fails.
    last_load_migrations[QStringLiteral("online_script_id_added")] = !has_online_id;

    UnknownPaths unknown;
    try {
        // Gives up `parsed` and collects the unknown paths; the normalized tree is moved on in
        // turn, so a large script is not copied between the steps.
        Json normalized = _schema_runtime.normalize_for_load(std::move(parsed), &unknown);
        auto [known, overlay] = _schema_runtime.split_unknown(std::move(normalized));
        const Json& meta_data = known.at("meta");
        SubtitleDocument document;
        document.doc_uuid = utils::json_optional_text(meta_data.at("doc_uuid"));
        document.online_script_id = utils::json_optional_text(meta_data.at("online_script_id"));
        document.doc_hash = utils::json_optional_text(meta_data.at("doc_hash"));
        document.meta = _load_meta(meta_data);
        // Must follow _load_meta(), which returns the record with empty extras; the style below
        // works the same way.
        document.meta.extras = member_or_empty_object(overlay, "meta");
        document.style = _load_style(known.at("style"));
        document.style.extras = member_or_empty_object(overlay, "style");
        // Not const, because cue_list_of() empties the elements while it builds the records;
        // afterwards this array holds only nulls.
        Json& cue_data = known.at("cues");
        *document.cues = cue_list_of(_schema_runtime, cue_data, &cue_data);
        const models::ScriptRevision stored = models::revision_from_mapping(known.at("script_revision"));
        // Built a second time with the same values, to add the unknown members of the revision and
        // of the project reference.
        document.script_revision = models::ScriptRevision(
            stored.revision_id(), stored.revision_number(), stored.parent_revision_id(), stored.created_at(),
            stored.script_hash(), stored.anchor_hash(), stored.line_hash_profile(), stored.script_hash_profile(),
            member_or_empty_object(overlay, "script_revision"), member_or_empty_object(overlay, "project_ref"));
        for (const Json& item : known.at("anchors")) document.anchors.push_back(models::anchor_from_mapping(item));
        Json extras = Json::object();
        for (auto it = overlay.begin(); it != overlay.end(); ++it) {
            // Members that the known part also has were dealt with above. With an overlay of
            // "meta" and "x", only "x" lands in the document's extras.
            if (!known.contains(it.key())) extras[it.key()] = *it;
        }
        document.extras = std::move(extras);
        if (!unknown.empty()) {
            qCInfo(lcScriptLoader).noquote()
                << QStringLiteral("剧本含当前版本不认识的字段（已保留，保存时原样写回）: %1")
                       .arg(_summarize_unknown_paths(unknown));
        }
        qCInfo(lcScriptLoader).noquote()
            << QStringLiteral("剧本加载成功: %1 条台词").arg(document.cues->size());
        return document;
    } catch (const NewerScriptFormatError& e) {
        qCCritical(lcScriptLoader).noquote() << QStringLiteral("剧本来自更新版本: ") + failure_text(e);
        // Nesting keeps the original error reachable behind the translated message.
        std::throw_with_nested(ScriptNeedsUpgradeError(_needs_upgrade_message(QString::fromUtf8(e.detail))));
    } catch (const SchemaValidationError& e) {
        qCCritical(lcScriptLoader).noquote() << QStringLiteral("剧本 schema 校验失败: ") + failure_text(e);
        throw ScriptFormatError(QStringLiteral("schema 校验失败: ") + failure_text(e));
    } catch (const ScriptFormatError& e) {
        // Already carries its final message, so it is logged and passed on unchanged; the general
        // handler below would put a second prefix before it.
        qCCritical(lcScriptLoader).noquote() << QStringLiteral("剧本格式错误: ") + failure_text(e);
        throw;
    } catch (const std::exception& e) {
        qCCritical(lcScriptLoader).noquote() << QStringLiteral("加载剧本时发生错误: ") + failure_text(e);
        // Whatever else fails, such as a missing top-level member, also leaves as a format error,
        // so callers need not know the JSON library's types.
        throw ScriptFormatError(QStringLiteral("加载失败: ") + failure_text(e));
    }
}

Meta EnhancedScriptLoader::_load_meta(const Json& meta_data) const {
    try {
        require_members(meta_data, {"title", "author", "translator", "description", "language", "created_at",
                                    "updated_at", "license", "tags", "mics", "hotword_id"});
        Meta meta = Meta::from_dict(meta_data);
        // The record carries no hash of its own after loading; the file's value is kept in the
        // document's doc_hash.
        meta.hash.reset();
        // The caller fills these from the overlay; without the reset, a direct call could return
        // members of another origin.
        meta.extras = Json::object();
        return meta;
    } catch (const std::exception& e) {
        throw ScriptFormatError(QStringLiteral("创建Meta对象失败: ") + failure_text(e));
    }
}

Style EnhancedScriptLoader::_load_style(const Json& style_data) const {
    try {
        require_members(style_data, {"font", "size", "color", "position", "background_color", "background_alpha",
                                     "selected_languages", "line_height", "language_spacing"});
        Style style = Style::from_dict(style_data);
        style.extras = Json::object();
        return style;
    } catch (const std::exception& e) {
        throw ScriptFormatError(QStringLiteral("创建Style对象失败: ") + failure_text(e));
    }
}

// Passes no owned list, so the caller's tree stays intact, at the price of holding it and the
// records together.
CueList EnhancedScriptLoader::_load_cues(const Json& cues_data) const {
    return cue_list_of(_schema_runtime, cues_data, nullptr);
}

// Looks up the schema definition on each call, because no earlier cue has vouched for it. Errors
// come without the cues[…] prefix, which cue_list_of() adds.
Cue EnhancedScriptLoader::_load_single_cue(const Json& cue_data, std::size_t /*index*/) const {
    return cue_of(_schema_runtime, cue_data, false);
}

}  // namespace tarvo::data
