/*
 * Keeps one login token per service name in the system key store and holds back a logged-out token
 * until an explicit login. The token is stored either as one JSON item or as a header, numbered
 * chunks and a metadata item; load tries these, then a legacy plain-text file, which it moves over
 * and deletes. clear drops an intent file into a marker folder before it deletes and checks. While
 * that folder exists, load returns none and save refuses callers other than an explicit login,
 * which then removes the intents it knows of.
 */
#include "app/comm/userbackend/token_store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTokenStore, "app.comm.userbackend.token_store")

namespace tarvo::comm::userbackend {

namespace {
namespace fs = std::filesystem;

double now_seconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Writes compact JSON with non-ASCII text left as UTF-8. The replace handler swaps invalid bytes
// for a replacement character, where the default handler would throw a JSON exception that the
// key-store catch blocks do not handle.
std::string dump_unescaped(const utils::Json& value) { return value.dump(-1, ' ', false, utils::Json::error_handler_t::replace); }

fs::path to_path(const QString& text) { return fs::path(text.toStdString()); }

// Operating-system errors of a key-store call count as key-store errors.
template <typename F>
auto guarded(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const KeyStoreError&) {
        // Rethrown as it is, so a KeyStoreDeleteError keeps its type and cause kind; the delete
        // loops depend on both.
        throw;
    } catch (const std::system_error& error) {
        throw KeyStoreError(error.what());
    }
}

std::optional<std::string> ks_read(KeyStore& layer, const QString& service, const std::string& item) {
    return guarded([&] { return layer.read(service.toStdString(), item); });
}
void ks_write(KeyStore& layer, const QString& service, const std::string& item, const std::string& text) {
    guarded([&] { layer.write(service.toStdString(), item, text); });
}
void ks_remove(KeyStore& layer, const QString& service, const std::string& item) {
    guarded([&] { layer.remove(service.toStdString(), item); });
}

// Both the service name and the marker name are built from this result, so one hint leads to one
// matching pair. A missing, empty or blank hint gives "default", and " a " gives "a".
QString service_suffix(const std::optional<QString>& hint) {
    QString suffix = hint && !hint->isEmpty() ? *hint : QStringLiteral("default");
    suffix = suffix.trimmed();
    return suffix.isEmpty() ? QStringLiteral("default") : suffix;
}

// A missing key and a JSON null both mean no value, which matches the nulls that to_mapping
// writes. Another kind throws invalid_argument, and the loaders answer that by keeping the access
// token alone.
std::optional<QString> optional_text(const utils::Json& mapping, const char* key) {
    const auto it = mapping.find(key);
    if (it == mapping.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be text");
    return QString::fromStdString(it->get<std::string>());
}
std::optional<double> optional_number(const utils::Json& mapping, const char* key) {
    const auto it = mapping.find(key);
    if (it == mapping.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw std::invalid_argument(std::string(key) + " must be a number");
    return it->get<double>();
}

utils::Json text_json(const std::optional<QString>& text) { return text ? utils::Json(text->toStdString()) : utils::Json(); }

// -1 means no override, 0 forces the chunked form and 1 forces the single item. It is atomic so
// that setting and reading it from different threads is defined.
std::atomic<int> g_single_item_override{-1};

const char* const READ_FAILED = "读取系统钥匙串失败";
const char* const WRITE_FAILED = "无法写入系统钥匙串";
const char* const INCOMPATIBLE_META = "钥匙串中的令牌元数据不兼容，仅恢复 access_token: %1";

// Builds the metadata item of the chunked form. The token is left out so that it is stored in the
// chunks and not a second time beside the nickname and expiry.
utils::Json without_access_token(const utils::Json& mapping) {
    utils::Json meta = utils::Json::object();
    for (const auto& [key, value] : mapping.items())
        if (key != "access_token") meta[key] = value;
    return meta;
}

// The fallback when the other fields are unusable: the user stays logged in, with no expiry known
// and saved_at at the default of StoredToken.
StoredToken token_alone(const QString& access_token) {
    StoredToken token;
    token.access_token = access_token;
    return token;
}

// Accepts exactly the names record_logout_intent makes: 32 lowercase hex digits. save joins these
// names to the marker folder and deletes the result, so a name with a slash or dots must not get
// through.
bool is_intent_name(const QString& name) {
    if (name.size() != 32) return false;
    for (const QChar c : name)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}
}  // namespace

// ---- the record ----

bool StoredToken::is_expired(double leeway_seconds) const {
    // Without an expiry the token counts as valid. The leeway makes it expire early: with
    // expires_at 1000 and a leeway of 60, it is expired from 940 on, because 940 + 60 reaches
    // 1000.
    if (!expires_at) return false;
    return now_seconds() + leeway_seconds >= *expires_at;
}

// Both key-store loaders copy just these names before calling from_mapping, so extra members such
// as "version" are dropped. A new field must be added here, in to_mapping and in from_mapping, or
// it is lost on the way back.
const std::vector<std::string>& StoredToken::field_names() {
    static const std::vector<std::string> names = {"access_token", "refresh_token", "expires_at", "user_id",
                                                   "nickname",     "saved_at",      "login_method", "login_hint"};
    return names;
}

utils::Json StoredToken::to_mapping() const {
    utils::Json out = utils::Json::object();
    out["access_token"] = access_token.toStdString();
    out["refresh_token"] = text_json(refresh_token);
    out["expires_at"] = expires_at ? utils::Json(*expires_at) : utils::Json();
    out["user_id"] = text_json(user_id);
    out["nickname"] = text_json(nickname);
    out["saved_at"] = saved_at;
    out["login_method"] = text_json(login_method);
    out["login_hint"] = text_json(login_hint);
    return out;
}

// Throws invalid_argument on the first member of the wrong kind, so a caller gets a complete
// record or nothing. A missing access_token is an error as well, while a missing saved_at becomes
// 0. An empty access_token passes here; the loaders reject it before they call.
StoredToken StoredToken::from_mapping(const utils::Json& mapping) {
    if (!mapping.is_object()) throw std::invalid_argument("token mapping must be an object");
    StoredToken token;
    const auto access = mapping.find("access_token");
    if (access == mapping.end() || !access->is_string()) throw std::invalid_argument("access_token must be text");
    token.access_token = QString::fromStdString(access->get<std::string>());
    token.refresh_token = optional_text(mapping, "refresh_token");
    token.expires_at = optional_number(mapping, "expires_at");
    token.user_id = optional_text(mapping, "user_id");
    token.nickname = optional_text(mapping, "nickname");
    token.saved_at = optional_number(mapping, "saved_at").value_or(0.0);
    token.login_method = optional_text(mapping, "login_method");
    token.login_hint = optional_text(mapping, "login_hint");
    return token;
}

// Numbering starts at 0, next to the header item that bears the bare name. Writing, reading and
// deleting all build their names here.
std::string token_chunk_key(int index) { return std::string(KEY_ACCESS_TOKEN) + "." + std::to_string(index); }

// Cuts by Unicode code points and not by QString units, so a surrogate pair is not split and each
// piece is valid UTF-8 by itself. Five code points with a size of 2 give pieces of 2, 2 and 1. A
// size of 0 or less gives the whole text as one piece, and empty text gives no pieces.
QStringList _chunk_text(const QString& value, int chunk_chars) {
    if (value.isEmpty()) return {};
    if (chunk_chars <= 0) return {value};
    const QList<uint> points = value.toUcs4();
    QStringList pieces;
    for (qsizetype start = 0; start < points.size(); start += chunk_chars) {
        const qsizetype length = std::min<qsizetype>(chunk_chars, points.size() - start);
        pieces << QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + start), length);
    }
    return pieces;
}

// ---- platform rules ----

bool _single_item_keychain() {
    // A forced value is looked at before the platform, so both storage forms can be exercised on
    // one system.
    const int forced = g_single_item_override.load();
    if (forced >= 0) return forced == 1;
#if defined(__APPLE__)
    return true;
#else
    return false;
#endif
}

void set_single_item_keychain_for_tests(std::optional<bool> single_item) {
    g_single_item_override.store(single_item ? (*single_item ? 1 : 0) : -1);
}

// Tells a key store that kept the item from one that never had it. No cause kind counts as
// missing, since Windows and Linux raise the error without one.
bool _delete_refused(const KeyStoreDeleteError& error) {
    if (!error.cause_kind()) return false;
    return *error.cause_kind() != "NotFound";
}

std::shared_ptr<KeyStore> _import_key_store() {
    // The shared pointer keeps the layer alive for the whole operation, even if another one is
    // registered meanwhile. Callers dereference the result without a test, so an absent layer has
    // to throw here.
    std::shared_ptr<KeyStore> layer = key_store_layer();
    if (!layer)
        throw TokenStoreError(
            "未找到系统钥匙串访问组件：请安装它，或在打包应用时加入它及其平台后端（macOS Keychain、Windows 凭据管理器、"
            "Linux Secret Service）。",
            std::make_exception_ptr(std::runtime_error("the key-store access layer is absent from this build")));
    return layer;
}

QString _legacy_default_token_path() {
#if defined(__APPLE__)
    return QDir::homePath() + QStringLiteral("/Library/Application Support/Tarvo/auth/token.json");
#elif defined(_WIN32)
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/AppData/Local");
    return base + QStringLiteral("/Tarvo/auth/token.json");
#else
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, and
    // ~/.config is used. The logout marker lies in the same folder by default, so changing this
    // path would also make existing markers impossible to find.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = !config.isEmpty() && QDir::isAbsolutePath(config) ? config : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Tarvo/auth/token.json");
#endif
}

// ---- logout intents ----

QString logout_marker_path(const std::optional<QString>& service_hint, const std::optional<QString>& legacy_json_path) {
    const QString base = legacy_json_path && !legacy_json_path->isEmpty() ? *legacy_json_path : _legacy_default_token_path();
    // Hashing turns the hint into 64 hex digits, so a hint with slashes or other special
    // characters still gives one plain file name. Each service hint gets its own marker beside the
    // legacy token file, and logging out of one does not block another.
    const QByteArray digest =
        QCryptographicHash::hash(service_suffix(service_hint).toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString folder = QString::fromStdString(to_path(base).parent_path().string());
    const QString name = QStringLiteral("logout-") + QString::fromLatin1(digest) + QStringLiteral(".marker");
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

// Any existing entry at the path blocks, with or without intents inside. A stat failure other than
// a missing path blocks too: when permission is denied, for example, a logout may be recorded
// there and cannot be ruled out.
bool restore_is_blocked(const QString& path) {
    struct stat info;
    if (::stat(path.toLocal8Bit().constData(), &info) == 0) return true;
    // Only a marker that is certainly absent permits restoring.
    return errno != ENOENT;
}

// The marker is a folder that holds one file per logout. Separate files let a login remove just
// the logouts it knows about, while one recorded at the same time survives. It throws unless the
// file was created, written and synced.
void record_logout_intent(const QString& path) {
    try {
        std::error_code ec;
        fs::create_directories(to_path(path), ec);
        if (ec) throw fs::filesystem_error("cannot create the marker folder", to_path(path), ec);
        const QString name = QUuid::createUuid().toString(QUuid::Id128).toLower();
        const std::string file = (to_path(path) / name.toStdString()).string();
        // O_EXCL makes the open fail if the name is already taken, so each intent is a file of its
        // own.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + file);
        static const char CONTENT[] = "logged_out\n";
        const bool written = ::write(fd, CONTENT, sizeof(CONTENT) - 1) == static_cast<ssize_t>(sizeof(CONTENT) - 1);
        // errno is copied after each step because close may change it before the error is thrown.
        const int saved = errno;
        const bool synced = written && ::fsync(fd) == 0;
        const int sync_errno = errno;
        ::close(fd);
        if (!written) throw std::system_error(saved ? saved : EIO, std::generic_category(), "cannot write " + file);
        if (!synced) throw std::system_error(sync_errno, std::generic_category(), "cannot sync " + file);
    } catch (const std::system_error&) {
        // filesystem_error derives from system_error, so folder and file failures both arrive here
        // and reach the caller as one type, with the cause attached.
        throw TokenStoreError("Could not persist local logout intent", std::current_exception());
    }
}

QStringList pending_logout_intents(const QString& path) {
    QStringList names;
    std::error_code ec;
    fs::directory_iterator it(to_path(path), ec);
    // No folder means no logout is pending. Another failure must not look like an empty list, so
    // it throws.
    if (ec == std::errc::no_such_file_or_directory) return names;
    try {
        if (ec) throw fs::filesystem_error("cannot list the marker folder", to_path(path), ec);
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) throw fs::filesystem_error("cannot list the marker folder", to_path(path), ec);
            names << QString::fromStdString(it->path().filename().string());
        }
        // A failed increment turns the iterator into the end iterator and leaves the loop, so the
        // error has to be tested once more here. Without this a partial list would pass for a
        // complete one.
        if (ec) throw fs::filesystem_error("cannot list the marker folder", to_path(path), ec);
    } catch (const std::system_error&) {
        throw TokenStoreError("Could not read local logout intent", std::current_exception());
    }
    return names;
}

// ---- the store ----

TokenStore::TokenStore(const std::optional<QString>& service_hint, const std::optional<QString>& legacy_json_path)
    : _service_name(QString::fromLatin1(SERVICE_PREFIX) + QLatin1Char('@') + service_suffix(service_hint)),
      _legacy_path(legacy_json_path && !legacy_json_path->isEmpty() ? *legacy_json_path : _legacy_default_token_path()),
      _logout_marker(logout_marker_path(service_hint, legacy_json_path)) {}

std::optional<StoredToken> TokenStore::load() {
    // The marker is tested before the key store is read. A logout whose cleanup was cut short is
    // taken up again here, and the result is none whether or not clear succeeds this time, because
    // credentials may still be in place.
    if (restore_is_blocked(_logout_marker)) {
        try {
            clear();
        } catch (const TokenStoreError& error) {
            qCWarning(lcTokenStore).noquote() << QStringLiteral("Logged-out credentials still need cleanup: %1")
                                                     .arg(QString::fromUtf8(error.what()));
        }
        return std::nullopt;
    }
    // A token in the key store wins over the legacy file, which is then deleted unread. The order
    // matters: an old file must not replace a newer login.
    if (std::optional<StoredToken> stored = _load_from_key_store(true)) {
        _purge_legacy_file(true);
        return stored;
    }
    std::optional<StoredToken> legacy = _load_legacy_json();
    if (!legacy) return std::nullopt;
    try {
        save(*legacy);
    } catch (const TokenStoreError&) {
        // A failed migration never leaves the plain token behind.
        _purge_legacy_file(true);
        throw;
    }
    _purge_legacy_file(true);
    // Returns what the key store gives back and not the parsed file, so the caller sees exactly
    // what a later load will see.
    return _load_from_key_store(false);
}

// On a single-item platform that item comes first and the chunked form serves as an older layout.
// With migrate set, a token found in chunks is rewritten as one item; if that fails it is still
// returned and the next load tries again. The read-back in _save_chunked passes false, so checking
// a write does not start another.
std::optional<StoredToken> TokenStore::_load_from_key_store(bool migrate) {
    const std::shared_ptr<KeyStore> layer = _import_key_store();
    const bool single = _single_item_keychain();
    if (single)
        if (std::optional<StoredToken> item = _load_single_item(*layer)) return item;
    std::optional<StoredToken> chunked = _load_chunked(*layer);
    if (chunked && migrate && single) {
        try {
            _save_single_item(*layer, *chunked);
        } catch (const TokenStoreError& error) {
            qCWarning(lcTokenStore).noquote()
                << QStringLiteral("钥匙串令牌迁移为单条目失败，下次启动重试: %1").arg(QString::fromUtf8(error.what()));
        }
    }
    return chunked;
}

std::optional<StoredToken> TokenStore::_load_single_item(KeyStore& layer) {
    std::optional<std::string> text;
    try {
        text = ks_read(layer, _service_name, KEY_CREDENTIAL);
    } catch (const KeyStoreError& error) {
        // A refused or failing read throws instead of returning none. Otherwise a locked key store
        // would look like a logged-out user, and load would go on to the legacy file.
        throw TokenStoreError(std::string(READ_FAILED) + ": " + error.what(), std::current_exception());
    }
    if (!text || text->empty()) return std::nullopt;
    utils::Json value;
    try {
        if (utils::json_nesting_exceeds(*text)) throw std::runtime_error("nested too deeply");
        value = utils::Json::parse(*text);
    } catch (const std::exception&) {
        qCWarning(lcTokenStore).noquote() << QStringLiteral("钥匙串中的 credential 条目不是合法 JSON，已忽略");
        return std::nullopt;
    }
    // Content that cannot hold a token counts as no item, so the caller goes on to the chunked
    // form.
    if (!value.is_object()) return std::nullopt;
    const auto access = value.find("access_token");
    if (access == value.end() || !access->is_string() || access->get_ref<const std::string&>().empty())
        return std::nullopt;
    utils::Json fields = utils::Json::object();
    for (const std::string& name : StoredToken::field_names())
        if (value.contains(name)) fields[name] = value.at(name);
    try {
        return StoredToken::from_mapping(fields);
    } catch (const std::invalid_argument& error) {
        qCWarning(lcTokenStore).noquote() << QString::fromUtf8(INCOMPATIBLE_META).arg(QString::fromUtf8(error.what()));
        return token_alone(QString::fromStdString(access->get<std::string>()));
    }
}

// Writes the whole record in one call, reads it back, and only then deletes the chunked form. If
// the write or the check fails, the older items are still there and can be loaded.
void TokenStore::_save_single_item(KeyStore& layer, const StoredToken& token) {
    utils::Json record = utils::Json::object();
    record["version"] = CREDENTIAL_VERSION;
    const utils::Json fields = token.to_mapping();
    for (const auto& [key, value] : fields.items()) record[key] = value;
    try {
        ks_write(layer, _service_name, KEY_CREDENTIAL, dump_unescaped(record));
    } catch (const KeyStoreError& error) {
        throw TokenStoreError(std::string(WRITE_FAILED) + ": " + error.what() + "；请确认 macOS Keychain 可用。",
                              std::current_exception());
    }
    const std::optional<StoredToken> back = _load_single_item(layer);
    if (!back || back->access_token != token.access_token)
        throw TokenStoreError("写入系统钥匙串后回读校验失败：access_token 不一致或缺失");
    // Chunks, header and metadata go after the check has passed. Leftovers do not undo the save,
    // since _load_from_key_store tries the single item first; that is why failures below are at
    // most logged.
    _delete_token_chunks(layer, TOKEN_CHUNK_PROBE_LIMIT);
    for (const char* item : {KEY_ACCESS_TOKEN, KEY_META}) {
        try {
            ks_remove(layer, _service_name, item);
        } catch (const KeyStoreDeleteError&) {
        } catch (const KeyStoreError& error) {
            qCWarning(lcTokenStore).noquote() << QStringLiteral("清理旧版钥匙串条目 %1 失败: %2")
                                                     .arg(QString::fromLatin1(item), QString::fromUtf8(error.what()));
        }
    }
}

// Starts from the header item, which decides whether there is a token at all. Chunks or metadata
// without a header are not looked at, and clear and _save_chunked rely on that when they remove
// the header.
std::optional<StoredToken> TokenStore::_load_chunked(KeyStore& layer) {
    std::optional<std::string> header;
    try {
        header = ks_read(layer, _service_name, KEY_ACCESS_TOKEN);
    } catch (const KeyStoreError& error) {
        throw TokenStoreError(std::string(READ_FAILED) + ": " + error.what(), std::current_exception());
    }
    if (!header || header->empty()) return std::nullopt;
    const std::optional<QString> access_token = _read_chunked_access_token(layer, *header);
    if (!access_token || access_token->isEmpty()) return std::nullopt;

    utils::Json meta = utils::Json::object();
    std::optional<std::string> meta_text;
    try {
        meta_text = ks_read(layer, _service_name, KEY_META);
    } catch (const KeyStoreError& error) {
        // Unreadable metadata is logged and dropped, in contrast to the header above: the token
        // works without a nickname or an expiry.
        qCWarning(lcTokenStore).noquote() << QStringLiteral("读取钥匙串用户元数据失败: %1").arg(QString::fromUtf8(error.what()));
    }
    if (meta_text && !meta_text->empty()) {
        try {
            if (utils::json_nesting_exceeds(*meta_text)) throw std::runtime_error("nested too deeply");
            const utils::Json parsed = utils::Json::parse(*meta_text);
            if (parsed.is_object()) meta = parsed;
        } catch (const std::exception&) {
            qCWarning(lcTokenStore).noquote() << QStringLiteral("钥匙串中的 user_meta 条目不是合法 JSON，已忽略");
        }
    }
    // The metadata item can never replace the token.
    utils::Json fields = utils::Json::object();
    fields["access_token"] = access_token->toStdString();
    for (const std::string& name : StoredToken::field_names())
        if (name != "access_token" && meta.contains(name)) fields[name] = meta.at(name);
    try {
        return StoredToken::from_mapping(fields);
    } catch (const std::invalid_argument& error) {
        qCWarning(lcTokenStore).noquote() << QString::fromUtf8(INCOMPATIBLE_META).arg(QString::fromUtf8(error.what()));
        return token_alone(*access_token);
    }
}

// Turns the header text into the token. A JSON object with "chunks" set to 3 joins items 0, 1 and
// 2 in that order; other text is taken as the token itself, even if it happens to parse as a
// number. None means the chunked form is damaged or half written.
std::optional<QString> TokenStore::_read_chunked_access_token(KeyStore& layer, const std::string& header_value) {
    utils::Json header;
    bool parsed = false;
    try {
        if (!utils::json_nesting_exceeds(header_value)) {
            header = utils::Json::parse(header_value);
            parsed = true;
        }
    } catch (const utils::Json::exception&) {
    }
    // Older unchunked form: the header text is the token itself.
    if (!parsed || !header.is_object() || !header.contains("chunks"))
        return QString::fromUtf8(header_value.data(), static_cast<qsizetype>(header_value.size()));
    const utils::Json& chunks = header.at("chunks");
    // A count of 0 is the placeholder _save_chunked writes first, so a save that was cut short
    // reads as no token. Unsigned and signed values are tested apart so that a huge unsigned count
    // is not read as negative.
    if (!chunks.is_number_integer() || (chunks.is_number_unsigned() ? chunks.get<std::uint64_t>() == 0 : chunks.get<std::int64_t>() <= 0)) {
        qCWarning(lcTokenStore).noquote() << QStringLiteral("access_token 头部的 chunks 字段异常: %1")
                                                 .arg(QString::fromStdString(dump_unescaped(chunks)));
        return std::nullopt;
    }
    // The count is capped so that the index fits the int taken by token_chunk_key. A count larger
    // than the stored chunks ends the loop at the first missing item.
    const std::int64_t count = chunks.is_number_unsigned()
                                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(chunks.get<std::uint64_t>(), INT32_MAX))
                                   : std::min<std::int64_t>(chunks.get<std::int64_t>(), INT32_MAX);
    QString token;
    for (std::int64_t index = 0; index < count; ++index) {
        std::optional<std::string> piece;
        try {
            piece = ks_read(layer, _service_name, token_chunk_key(static_cast<int>(index)));
        } catch (const KeyStoreError& error) {
            throw TokenStoreError("读取 access_token 分片 " + std::to_string(index) + "/" + std::to_string(count) +
                                      " 失败: " + error.what(),
                                  std::current_exception());
        }
        if (!piece) {
            qCWarning(lcTokenStore).noquote()
                << QStringLiteral("access_token 分片 %1/%2 缺失，丢弃 token").arg(index).arg(count);
            // One missing piece drops the whole token; joining the rest would give a text that no
            // server issued.
            return std::nullopt;
        }
        // Each piece can be decoded by itself because _chunk_text cuts between code points.
        token += QString::fromUtf8(piece->data(), static_cast<qsizetype>(piece->size()));
    }
    return token;
}

// Reads the plain-text file without changing it; load deletes it after the move. Whatever is
// unreadable, of another schema or without a usable token gives none, so a damaged file does not
// stop the start.
std::optional<StoredToken> TokenStore::_load_legacy_json() {
    std::error_code ec;
    if (!fs::exists(to_path(_legacy_path), ec)) return std::nullopt;
    utils::Json document;
    try {
        document = utils::read_untrusted_json_file(_legacy_path, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const auto schema = document.find("schema");
    if (schema == document.end() || !schema->is_number() || schema->get<double>() != LEGACY_TOKEN_FILE_SCHEMA)
        return std::nullopt;
    // A missing, null, empty-text or empty-array "data" leaves this object empty, and the token
    // test below then returns none.
    utils::Json data = utils::Json::object();
    if (const auto it = document.find("data"); it != document.end() && !it->is_null()) {
        if (it->is_object()) data = *it;
        else if (!(it->is_string() && it->get_ref<const std::string&>().empty()) && !(it->is_array() && it->empty()))
            return std::nullopt;  // present but neither an object nor empty
    }
    const auto access = data.find("access_token");
    if (access == data.end() || !access->is_string() || access->get_ref<const std::string&>().empty()) return std::nullopt;
    StoredToken token;
    try {
        // Six fields are taken from the file; login_method and login_hint stay unset for a
        // migrated token.
        token.access_token = QString::fromStdString(access->get<std::string>());
        token.refresh_token = optional_text(data, "refresh_token");
        token.expires_at = optional_number(data, "expires_at");
        token.user_id = optional_text(data, "user_id");
        token.nickname = optional_text(data, "nickname");
        token.saved_at = optional_number(data, "saved_at").value_or(0.0);
    } catch (const std::invalid_argument&) {
        // A member of the wrong kind: keep the token, drop the rest.
        token = token_alone(QString::fromStdString(access->get<std::string>()));
    }
    qCInfo(lcTokenStore).noquote() << QStringLiteral("发现旧版本的明文令牌文件，迁移到系统钥匙串后将删除: %1").arg(_legacy_path);
    return token;
}

// Stores the token, deletes the legacy file and, for an explicit login, lifts the logout. The
// caller's token is changed: saved_at gets the current time. A throw can come after the key store
// was written, in which case a marker that still stands keeps load from returning the token.
void TokenStore::save(StoredToken& token, bool explicit_login, const std::optional<QStringList>& logout_intents) {
    if (token.access_token.isEmpty()) throw TokenStoreError("拒绝保存空的 access_token");
    // Keeps a background save, such as one started before the user logged out, from undoing the
    // logout. An explicit login passes and has to clear the marker below.
    if (!explicit_login && restore_is_blocked(_logout_marker))
        throw TokenStoreError("Only an explicit login may supersede local logout");
    std::optional<QStringList> intents = logout_intents;
    // Captured before the key store is touched. A logout that arrives during the write is not in
    // the list, so its intent stays and this login does not erase it. A caller can pass a list
    // captured earlier still, to cover a longer login.
    if (explicit_login && !intents) intents = pending_logout_intents(_logout_marker);
    token.saved_at = now_seconds();
    const std::shared_ptr<KeyStore> layer = _import_key_store();
    if (_single_item_keychain()) {
        _save_single_item(*layer, token);
    } else {
        _save_chunked(*layer, token, without_access_token(token.to_mapping()));
    }
    // The plain file goes after the key store has accepted and given back the token.
    _purge_legacy_file(true);
    if (!explicit_login) return;
    // All names are checked before the first one is removed, so one bad name leaves every intent
    // in place.
    for (const QString& name : intents.value_or(QStringList()))
        if (!is_intent_name(name)) throw TokenStoreError("Invalid local logout intent");
    try {
        for (const QString& name : intents.value_or(QStringList())) {
            std::error_code ec;
            fs::remove(to_path(_logout_marker) / name.toStdString(), ec);
            // An intent that is already gone is fine: another login may have removed it.
            if (ec && ec != std::errc::no_such_file_or_directory)
                throw fs::filesystem_error("cannot remove a logout intent", ec);
        }
        // Fails while an intent recorded after the capture is still inside.
        if (::rmdir(_logout_marker.toLocal8Bit().constData()) != 0 && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "cannot remove the logout marker");
    } catch (const std::system_error&) {
        // The token is already stored at this point. The caller must treat the login as failed all
        // the same, because load returns none while the marker stands.
        throw TokenStoreError("Could not supersede local logout intent", std::current_exception());
    }
}

// Writes the header with 0, deletes old chunks, writes the new ones and the metadata, then writes
// the header with the real count. For a token of three chunks the header goes from 0 to 3, and a
// reader in between finds no token. The result is read back before the save counts as done.
void TokenStore::_save_chunked(KeyStore& layer, const StoredToken& token, const utils::Json& metadata) {
    const QStringList chunks = _chunk_text(token.access_token, TOKEN_CHUNK_CHARS);
    const int count = static_cast<int>(chunks.size());
    const auto header = [](int n) {
        utils::Json value = utils::Json::object();
        value["version"] = TOKEN_CHUNK_HEADER_VERSION;
        value["chunks"] = n;
        return value.dump();
    };
    // Used while another failure is being handled; an error from the cleanup must not take its
    // place.
    const auto remove_quietly = [&](const std::string& item) {
        try {
            ks_remove(layer, _service_name, item);
        } catch (const KeyStoreError&) {
        }
    };
    try {
        // The placeholder first and the final header last, so a reader never
        // joins chunks of two writes.
        ks_write(layer, _service_name, KEY_ACCESS_TOKEN, header(0));
        // Old chunks go before the new ones are written, so a shorter token does not leave the
        // tail of a longer one behind it.
        _delete_token_chunks(layer, TOKEN_CHUNK_PROBE_LIMIT);
        for (int index = 0; index < count; ++index)
            ks_write(layer, _service_name, token_chunk_key(index), chunks[index].toStdString());
        ks_write(layer, _service_name, KEY_META, dump_unescaped(metadata));
        ks_write(layer, _service_name, KEY_ACCESS_TOKEN, header(count));
    } catch (const KeyStoreError& error) {
        try {
            // Cleaning up after a failed write takes away chunks and header together, so the
            // outcome is no token and not a part of one.
            _delete_token_chunks(layer, count > 0 ? count : TOKEN_CHUNK_PROBE_LIMIT);
        } catch (const KeyStoreError&) {
        }
        remove_quietly(KEY_ACCESS_TOKEN);
        throw TokenStoreError(std::string(WRITE_FAILED) + ": " + error.what() +
                                  "；请确认 Windows 凭据管理器、macOS Keychain 或 Linux Secret Service 可用。",
                              std::current_exception());
    }
    const std::optional<StoredToken> back = _load_from_key_store(false);
    // Catches a key store that accepts a write but cuts or alters the text. The log gives lengths
    // and the service name and leaves the token out.
    if (!back || back->access_token != token.access_token) {
        qCCritical(lcTokenStore).noquote() << QStringLiteral("钥匙串回读校验失败: service=%1, 期望长度=%2, 实际长度=%3")
                                                  .arg(_service_name)
                                                  .arg(token.access_token.size())
                                                  .arg(back ? QString::number(back->access_token.size()) : QStringLiteral("None"));
        try {
            // Probes twice the written count, or the usual limit if that is larger, to reach
            // leftovers past the new chunks.
            _delete_token_chunks(layer, std::max(2 * count, TOKEN_CHUNK_PROBE_LIMIT));
        } catch (const KeyStoreError&) {
        }
        remove_quietly(KEY_ACCESS_TOKEN);
        throw TokenStoreError(
            "钥匙串写入后回读校验失败：access_token 不一致或缺失，可能有旧的分片残留占用了相同位置；请退出登录后重新登录。");
    }
}

// Deletes chunks by trying names in turn, since the header may be gone or wrong. Two missing items
// in a row end the search, so a single gap is passed over: with 0 and 2 present, 0 is deleted, 1
// is missing, 2 is deleted, and 3 and 4 end it. Names the store refused to delete go into
// `refused` when the caller gives a list.
bool TokenStore::_delete_token_chunks(KeyStore& layer, int probe_limit, std::vector<std::string>* refused) {
    int missing = 0;
    const int limit = std::max(probe_limit, 1);
    for (int index = 0; index < limit; ++index) {
        const std::string item = token_chunk_key(index);
        try {
            ks_remove(layer, _service_name, item);
            missing = 0;
        } catch (const KeyStoreDeleteError& error) {
            if (_delete_refused(error)) {
                // A refused item does exist, so the run of missing items starts again and the
                // search goes on behind it.
                missing = 0;
                if (refused) refused->push_back(item);
            } else if (++missing >= 2) {
                break;
            }
        } catch (const KeyStoreError& error) {
            // Another failure says nothing about whether the item exists, so it neither adds to
            // the missing run nor resets it.
            qCWarning(lcTokenStore).noquote() << QStringLiteral("删除钥匙串分片 %1 失败: %2")
                                                     .arg(QString::fromStdString(item), QString::fromUtf8(error.what()));
        }
    }
    // Only Windows has chunk items under older naming schemes to clean.
    return true;
}

// Logs out: records the intent, deletes everything, then reads back to prove it. It returns
// normally when the intent is on disk and nothing that could restore the token is left. The marker
// stays even then; save with explicit_login removes it.
void TokenStore::clear() {
    std::exception_ptr held;
    try {
        // The intent comes before the first delete, so a stop halfway leaves load blocked. If it
        // cannot be recorded, the error is held and the deletion still goes ahead.
        record_logout_intent(_logout_marker);
    } catch (const TokenStoreError&) {
        held = std::current_exception();
    }
    const std::shared_ptr<KeyStore> layer = _import_key_store();
    std::vector<std::string> refused;
    const bool chunks_clean = _delete_token_chunks(*layer, TOKEN_CHUNK_PROBE_LIMIT, &refused);
    for (const char* item : {KEY_CREDENTIAL, KEY_ACCESS_TOKEN, KEY_META}) {
        try {
            ks_remove(*layer, _service_name, item);
        } catch (const KeyStoreDeleteError& error) {
            // Refusals are collected and judged at the end, so one stubborn item does not keep the
            // others from being deleted.
            if (_delete_refused(error)) refused.push_back(item);
        } catch (const KeyStoreError& error) {
            qCWarning(lcTokenStore).noquote() << QStringLiteral("删除钥匙串条目 %1 失败: %2")
                                                     .arg(QString::fromLatin1(item), QString::fromUtf8(error.what()));
        }
    }
    _purge_legacy_file(true);

    const auto was_refused = [&](const std::string& item) {
        return std::find(refused.begin(), refused.end(), item) != refused.end();
    };
    bool remaining = false;
    try {
        std::vector<std::string> items = {KEY_CREDENTIAL, KEY_ACCESS_TOKEN, KEY_META};
        for (int index = 0; index < TOKEN_CHUNK_PROBE_LIMIT; ++index) items.push_back(token_chunk_key(index));
        // Deletion is checked by reading, because a failed delete was just logged above. Refused
        // items are skipped here: they are known to exist and are judged separately below.
        for (const std::string& item : items)
            if (!was_refused(item) && ks_read(*layer, _service_name, item)) remaining = true;
    } catch (const KeyStoreError&) {
        // A check that cannot be made counts as a failure, since the credentials may still be
        // there.
        throw TokenStoreError("Could not verify credential removal; logout marker retained", std::current_exception());
    }
    std::error_code ec;
    const bool legacy_left = fs::exists(to_path(_legacy_path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("cannot test the legacy token file", to_path(_legacy_path), ec);

    // A refused chunk or metadata item is just reported. _load_chunked needs the header to reach
    // either, so they cannot bring the token back by themselves. A refused credential or header
    // item can, and fails the logout below.
    QStringList kept;
    for (const std::string& item : refused)
        if (item != KEY_CREDENTIAL && item != KEY_ACCESS_TOKEN) kept << QString::fromStdString(item);
    if (!kept.isEmpty())
        qCWarning(lcTokenStore).noquote() << QStringLiteral("钥匙串拒绝删除 %1 个无法恢复令牌的旧条目，已保留: %2")
                                                 .arg(kept.size())
                                                 .arg(kept.join(QStringLiteral(", ")));
    if (remaining || was_refused(KEY_CREDENTIAL) || was_refused(KEY_ACCESS_TOKEN) || !chunks_clean || legacy_left)
        throw TokenStoreError("Credential cleanup incomplete; logout marker retained");
    // The credentials are gone but the logout was not recorded, so the caller still gets the first
    // error.
    if (held) std::rethrow_exception(held);
}

// Overwrites the plain token with zeros and then deletes the file. The overwriting is an extra: if
// opening or writing fails, the file is deleted all the same. With `quiet`, a failed delete is
// logged instead of thrown.
void TokenStore::_purge_legacy_file(bool quiet) {
    const fs::path path = to_path(_legacy_path);
    std::error_code ec;
    // symlink_status looks at the link itself, so a link is removed below even when its target is
    // gone.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return;
    // Through a symbolic link only the link goes: never zero another file.
    if (fs::is_regular_file(status)) {
        // O_NOFOLLOW covers the moment between the status test and the open: if a link has taken
        // the file's place, the open fails and nothing is overwritten.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat info;
            if (::fstat(fd, &info) == 0 && info.st_size > 0) {
                static const char zeros[4096] = {};
                off_t left = info.st_size;
                bool ok = true;
                while (left > 0 && ok) {
                    // A file of 10000 bytes takes writes of 4096, 4096 and 1808. The size stays as
                    // it was, because zeros replace bytes and none are added.
                    const size_t n = static_cast<size_t>(std::min<off_t>(left, sizeof(zeros)));
                    const ssize_t done = ::write(fd, zeros, n);
                    ok = done > 0;
                    // write may take fewer bytes than asked, so the remainder falls by what was
                    // really written. A result of 0 or an error ends the loop.
                    if (ok) left -= done;
                }
                (void)::fsync(fd);
            }
            ::close(fd);
        }
    }
    fs::remove(path, ec);
    if (ec) {
        if (!quiet) throw fs::filesystem_error("cannot delete the legacy token file", path, ec);
        qCWarning(lcTokenStore).noquote() << QStringLiteral("删除旧版本明文令牌文件失败: %1").arg(QString::fromStdString(ec.message()));
        return;
    }
    qCInfo(lcTokenStore).noquote() << QStringLiteral("已删除旧版本的明文令牌文件: %1").arg(_legacy_path);
}

}  // namespace tarvo::comm::userbackend
