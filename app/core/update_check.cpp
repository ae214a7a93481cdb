/*
 * Finds out whether a newer program version is on offer by reading a JSON manifest and comparing
 * its version with the running one. The check parses the running version, obtains a manifest from
 * the mock setting, a fresh cache entry, the network or a stale entry, in that order, and turns it
 * into an UpdateInfo. The request address doubles as the cache key, so the platform and channel
 * written into it decide which stored manifest counts. A fetched manifest is validated before it
 * replaces the single cache entry. The check returns download links as read; select_download_url
 * applies the link rule when one has to be chosen.
 */
#include "app/core/update_check.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cctype>
#include <chrono>
#include <system_error>
#include <typeinfo>
#include <filesystem>

#include "app/comm/client_headers.h"
#include "app/config/update_settings.h"
#include "app/core/update_checker.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"
#include "app/utils/json_separators.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core::update_checker {

namespace {

Q_LOGGING_CATEGORY(lcCheck, "app.core.update_checker")

const config::UpdateCheckSettings& settings_or_build(const config::UpdateCheckSettings* settings) {
    return settings ? *settings : config::get_update_settings();
}

// Wall-clock time rather than a steady clock, because the value is stored in the cache file and
// compared with readings taken in later runs.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QString from_utf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The generic URI split of RFC 3986, appendix B. Parts that are absent stay
// null; present but empty parts are empty strings.
struct UriParts {
    QString scheme, authority, path, query, fragment;
    bool has_authority = false, has_query = false, has_fragment = false;
};

UriParts split_uri(const QString& url) {
    static const QRegularExpression re(QStringLiteral("^(?:([A-Za-z][A-Za-z0-9+.\\-]*):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?$"),
                                       QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = re.match(url);
    UriParts p;
    p.scheme = m.captured(1).toLower();
    // Groups 2, 5 and 7 include the delimiter, and their start is -1 when they took no part in the
    // match. That is how "p?" (query present but empty) is told from "p" (no query).
    p.has_authority = m.capturedStart(2) >= 0;
    p.authority = m.captured(3);
    p.path = m.captured(4);
    p.has_query = m.capturedStart(5) >= 0;
    p.query = m.captured(6);
    p.has_fragment = m.capturedStart(7) >= 0;
    p.fragment = m.captured(8);
    // Refuses an authority that holds only one of the two brackets. build_manifest_request_url
    // lets this exception through, while is_allowed_installer_url turns it into a plain refusal.
    if (p.authority.contains(QLatin1Char('[')) != p.authority.contains(QLatin1Char(']')))
        throw InvalidManifest("Invalid IPv6 URL");
    return p;
}

// "+" is a space, percent escapes are UTF-8 with replacement characters for
// broken sequences; a malformed escape stays as written.
QString form_decode(const QString& text) {
    // Works on bytes and decodes UTF-8 once at the end, because one character can span several
    // escapes: "%C3%A9" must become two bytes before they can be read as a single letter.
    QByteArray bytes = text.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
            out += char(QByteArray::fromHex(bytes.mid(i + 1, 2)).at(0));
            // Skips the two digits; the loop's own increment steps over the percent sign.
            i += 2;
        } else {
            out += c;
        }
    }
    return QString::fromUtf8(out);
}

QString form_encode(const QString& text) {
    QString out;
    // Encodes byte by byte in UTF-8, so "é b" becomes "%C3%A9+b". The bound of 0x80 below keeps a
    // locale in which isalnum accepts high bytes from letting them through unescaped.
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 0x80) out += QLatin1Char(c);
        else if (c == '_' || c == '.' || c == '-' || c == '~') out += QLatin1Char(c);
        else if (c == ' ') out += QLatin1Char('+');
        else out += QStringLiteral("%%1").arg(uint(u), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString python_list(const QStringList& items) {
    QStringList quoted_items;
    for (const QString& item : items) quoted_items << quoted(item);
    return QLatin1Char('[') + quoted_items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Gives nullptr both for a missing key and for a value that is not an object, so callers handle
// the two alike. A key holding JSON null still yields a pointer, to a null value. The pointer
// refers into the object and must not outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Uppercase digits are refused, so a digest has exactly one accepted spelling.
bool sha256_shape(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

QString local_time_text(double seconds, const char* format) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0)).toString(QString::fromLatin1(format));
}

// A body decoded strictly with the response's character set.
QString decode_body(const std::string& body, const QString& charset) {
    const QString name = charset.isEmpty() ? QStringLiteral("utf-8") : charset;
    // Stateless makes a multi-byte sequence cut off at the end of the body an error; otherwise the
    // decoder would hold it back and wait for more input.
    QStringDecoder decoder(name.toUtf8().constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) throw InvalidManifest(("unknown encoding: " + name).toStdString());
    // The decoder converts only when its result is turned into a QString, so this assignment has
    // to come before hasError is asked.
    const QString text = decoder(QByteArrayView(body.data(), qsizetype(body.size())));
    if (decoder.hasError()) throw InvalidManifest(("the response is not valid " + name).toStdString());
    return text;
}

QString content_charset(const std::string& content_type) {
    // Takes the value with or without quotes, so both charset=utf-8 and charset="utf-8" give
    // utf-8. Without a match the result is empty, which decode_body reads as utf-8.
    static const QRegularExpression re(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(from_utf8(content_type));
    return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

// ---- link policy ----

bool is_allowed_installer_url(const QString& url, const config::UpdateCheckSettings* settings, const QString& kind) {
    // The general download rule comes first; the checks below only narrow it further for links to
    // an installer file.
    if (!is_allowed_download_url(url, settings)) return false;
    UriParts parts;
    try {
        parts = split_uri(utils::strip(url));
    } catch (const InvalidManifest&) {
        return false;
    }
    if (!parts.query.isEmpty() || !parts.fragment.isEmpty()) return false;
    // Only the path is lowered, so kind must already be in lower case: "/App.EXE" passes for the
    // kind "exe". Testing the path and not the whole link keeps a host name from supplying the
    // ending.
    return parts.path.toLower().endsWith(QLatin1Char('.') + kind);
}

QString select_download_url(const UpdateInfo& info, const config::UpdateCheckSettings* settings,
                            const std::optional<QString>& current_platform) {
    const config::UpdateCheckSettings& s = settings_or_build(settings);
    const QString platform =
        current_platform && !current_platform->isEmpty() ? *current_platform : running_platform_name();
    // For each sort of link the manifest's value precedes the one from the settings. Windows and
    // macOS try their own links, then the general link, then the download page, and never the
    // other system's link. Any other platform starts with the general link and the page and falls
    // back to the Windows and macOS links.
    QStringList candidates;
    if (platform.startsWith(QLatin1String("win")))
        candidates = {info.download_url_windows, s.download_url_windows, info.download_url, s.download_page_url};
    else if (platform == QLatin1String("darwin"))
        candidates = {info.download_url_macos, s.download_url_macos, info.download_url, s.download_page_url};
    else
        candidates = {info.download_url,         s.download_page_url, info.download_url_windows,
                      s.download_url_windows, info.download_url_macos, s.download_url_macos};
    QStringList refused;
    for (const QString& candidate : candidates) {
        // An unset link is not a refused one, so the warning below appears only when some link was
        // present and rejected.
        if (candidate.isEmpty()) continue;
        if (is_allowed_download_url(candidate, &s)) return candidate;
        refused << candidate;
    }
    if (!refused.isEmpty())
        qCWarning(lcCheck).noquote() << QStringLiteral("No allowed download URL for update; rejected: %1").arg(python_list(refused));
    return QString();
}

// ---- manifest ----

QString build_manifest_request_url(const QString& manifest_url, const std::optional<QString>& current_platform,
                                   const std::optional<QString>& update_channel) {
    // A blank address gives an empty string, which load_payload and get_last_network_success_at
    // take to mean that no service is configured.
    const QString base = utils::strip(manifest_url);
    if (base.isEmpty()) return QString();
    const QString platform = utils::strip(
        current_platform && !current_platform->isEmpty() ? *current_platform : running_platform_name());
    const QString channel = normalize_update_channel(update_channel.value_or(QString()));
    const UriParts p = split_uri(base);

    QList<std::pair<QString, QString>> pairs;
    for (const QString& piece : p.query.split(QLatin1Char('&'))) {
        // Splitting an empty query still yields one empty piece, and "&&" yields one as well;
        // neither may turn into a nameless pair.
        if (piece.isEmpty()) continue;
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        const QString name = form_decode(eq < 0 ? piece : piece.left(eq));
        const QString value = eq < 0 ? QString() : form_decode(piece.mid(eq + 1));
        // Compared after decoding, so an escaped spelling such as "%70latform" is dropped too. The
        // comparison is case-sensitive, so "Platform" stays.
        if (name == QLatin1String("platform") || name == QLatin1String("channel")) continue;
        pairs.append({name, value});
    }
    pairs.append({QStringLiteral("platform"), platform});
    pairs.append({QStringLiteral("channel"), channel});
    QStringList encoded;
    for (const auto& [name, value] : pairs) encoded << form_encode(name) + QLatin1Char('=') + form_encode(value);

    QString url;
    if (!p.scheme.isEmpty()) url += p.scheme + QLatin1Char(':');
    QString path = p.path;
    if (!p.authority.isEmpty() || p.has_authority) {
        if (!path.isEmpty() && !path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
        url += QStringLiteral("//") + p.authority;
    }
    // The question mark needs no condition, because the platform and channel pairs are always
    // there.
    url += path + QLatin1Char('?') + encoded.join(QLatin1Char('&'));
    if (p.has_fragment && !p.fragment.isEmpty()) url += QLatin1Char('#') + p.fragment;
    return url;
}

// An absent member gives empty text, which callers treat as not set, whereas a null gives the
// non-empty text "None". Numbers are accepted as well, so a version written as the integer 2 reads
// as "2"; arrays and objects come back as their JSON text.
QString read_text(const Json* value) {
    if (!value) return QString();
    if (value->is_string()) return utils::strip(from_utf8(value->get<std::string>()));
    if (value->is_null()) return QStringLiteral("None");
    if (value->is_boolean()) return value->get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (value->is_number_float()) {
        // Python's repr: at least one digit after the point in positional form.
        QString text = from_utf8(value->dump());
        // The tests for "e" and "n" keep ".0" off exponent forms such as 1e+20 and off "null",
        // which dump writes for a number that is not finite.
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
            text += QStringLiteral(".0");
        return text;
    }
    return utils::strip(from_utf8(value->dump()));
}

// A single string becomes a list of one, and blank notes are dropped. Null in place of the list
// means no notes, but a null inside the list goes through read_text and appears as "None".
QStringList normalize_release_notes(const Json* value) {
    if (!value || value->is_null()) return {};
    if (value->is_string()) {
        const QString note = read_text(value);
        return note.isEmpty() ? QStringList() : QStringList{note};
    }
    if (value->is_array()) {
        QStringList notes;
        for (const Json& element : *value) {
            const QString note = read_text(&element);
            if (!note.isEmpty()) notes << note;
        }
        return notes;
    }
    // Thrown for a number, boolean or object. Unlike a bad installer block, this fails the whole
    // manifest, because parse_update_payload does not catch it.
    throw InvalidManifest("release_notes must be a string or list of strings");
}

std::optional<InstallerSpec> parse_installer_spec(const Json& payload, const QString& version,
                                                  const config::UpdateCheckSettings* settings,
                                                  const std::optional<QString>& platform_name) {
    const QString kind = installer_kind_for_platform(platform_name);
    const Json* block = member(payload, "installer");
    if (!block || block->is_null()) return std::nullopt;
    // Each rule below reports a breach by throwing, and the handler at the end turns it into a
    // warning and no installer. A bad block therefore costs only the installer, and the rest of
    // the manifest stays usable.
    try {
        // Exactly three members plus the presence of all three names means that any extra key
        // refuses the block. It also guarantees the keys for the const subscripts below, which
        // must not be used on a missing key.
        if (!block->is_object() || block->size() != 3 || !block->contains("url") || !block->contains("sha256") ||
            !block->contains("size"))
            throw InvalidManifest("installer must have exactly url, sha256 and size");
        const Json& url = (*block)["url"];
        // The type test must come before get: on a non-string, get throws a Json exception, which
        // is not an invalid_argument and would escape the handler below.
        if (!url.is_string() || !is_allowed_installer_url(from_utf8(url.get<std::string>()), settings, kind))
            throw InvalidManifest("installer.url is not an allowed installer link");
        const Json& sha = (*block)["sha256"];
        if (!sha.is_string() || !sha256_shape(sha.get<std::string>()))
            throw InvalidManifest("installer.sha256 must be 64 lowercase hex digits");
        const Json& size = (*block)["size"];
        std::int64_t bytes = 0;
        // The parser stores non-negative integers as unsigned. Anything above the limit is cut to
        // the limit plus one before the cast, so 18446744073709551615 fails the range check
        // instead of wrapping to -1. A negative number takes the signed branch and fails as below
        // 1, and a fraction such as 1024.0 is refused outright.
        if (size.is_number_unsigned()) {
            const auto u = size.get<std::uint64_t>();
            bytes = u > std::uint64_t(INSTALLER_MAX_SIZE) ? INSTALLER_MAX_SIZE + 1 : std::int64_t(u);
        } else if (size.is_number_integer()) {
            bytes = size.get<std::int64_t>();
        } else {
            throw InvalidManifest("installer.size is out of range");
        }
        if (bytes < 1 || bytes > INSTALLER_MAX_SIZE) throw InvalidManifest("installer.size is out of range");
        // Called only for the error it raises on an unusable version; the parsed value is dropped.
        parse_version(version);
        InstallerSpec spec;
        spec.version = version;
        spec.url = utils::strip(from_utf8(url.get<std::string>()));
        spec.sha256 = from_utf8(sha.get<std::string>());
        spec.size = bytes;
        spec.kind = kind;
        return spec;
    } catch (const std::invalid_argument& error) {
        qCWarning(lcCheck).noquote() << QStringLiteral("Ignoring the installer in the update manifest: %1")
                                            .arg(QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

UpdateInfo parse_update_payload(const Json& payload, const QString& current_version) {
    const QString latest = read_text(member(payload, "latest_version"));
    if (latest.isEmpty()) throw InvalidManifest("Missing latest_version in update payload");
    // Parsed here only to reject the manifest early; the text itself is stored, and
    // check_for_update_detailed hands it to compare_versions later.
    parse_version(latest);
    std::optional<QString> minimum;
    // The minimum version is optional, but once given it has to parse, or the whole manifest is
    // refused.
    if (const QString text = read_text(member(payload, "minimum_supported_version")); !text.isEmpty()) {
        parse_version(text);
        minimum = text;
    }
    UpdateInfo info;
    info.current_version = current_version;
    info.latest_version = latest;
    info.minimum_supported_version = minimum;
    info.release_notes = normalize_release_notes(member(payload, "release_notes"));
    info.download_url = read_text(member(payload, "download_url"));
    info.download_url_windows = read_text(member(payload, "download_url_windows"));
    info.download_url_macos = read_text(member(payload, "download_url_macos"));
    info.installer = parse_installer_spec(payload, latest);
    return info;
}

void validate_update_payload(const Json& payload) {
    // Needed for a clear message: member finds nothing in a non-object, so the parser would report
    // a missing latest_version instead.
    if (!payload.is_object()) throw InvalidManifest("Update payload must be a JSON object");
    // A trial run of the parser whose result is dropped. The "0" is merely copied into that
    // result; it is neither parsed nor compared.
    parse_update_payload(payload, QStringLiteral("0"));
}

// ---- cache ----

QString get_cache_path(const config::UpdateCheckSettings& settings) {
    const QString configured = utils::strip(settings.cache_file_path);
    if (!configured.isEmpty()) return configured;
    return QDir(persistence::get_cache_root()).filePath(QStringLiteral("update_check_cache.json"));
}

std::optional<CachedEntry> load_cached_entry(const config::UpdateCheckSettings& settings, const QString& request_url,
                                             bool allow_stale) {
    // With the cache disabled even a stale request finds nothing, so load_payload then has no
    // fallback when the network fails.
    if (!settings.cache_enabled) return std::nullopt;
    const QString path = get_cache_path(settings);
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    Json entry;
    try {
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        QStringDecoder utf8(QStringDecoder::Utf8);
        (void)utf8(bytes);
        if (utf8.hasError()) throw std::runtime_error("the file is not valid UTF-8");
        entry = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const std::exception& error) {
        qCDebug(lcCheck).noquote()
            << QStringLiteral("Ignoring unreadable update cache %1: %2").arg(path, QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    if (!entry.is_object()) return std::nullopt;
    const Json* url = member(entry, "request_url");
    // The file holds one entry. One stored for another address, platform or channel counts as
    // absent, so switching channels cannot bring up the old channel's manifest.
    if (!url || !url->is_string() || from_utf8(url->get<std::string>()) != request_url) return std::nullopt;
    const Json* payload = member(entry, "payload");
    if (!payload || !payload->is_object()) return std::nullopt;
    // An entry without cached_at keeps 0, the year 1970, so in practice it is usable only when
    // stale entries are allowed. Booleans and numeric strings are accepted as numbers, while any
    // other type or text discards the entry.
    double cached_at = 0.0;
    if (const Json* at = member(entry, "cached_at")) {
        if (at->is_boolean()) {
            cached_at = at->get<bool>() ? 1.0 : 0.0;
        } else if (at->is_number()) {
            cached_at = at->get<double>();
        } else if (at->is_string()) {
            bool ok = false;
            cached_at = utils::strip(from_utf8(at->get<std::string>())).toDouble(&ok);
            if (!ok) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    try {
        // Validated again on each load, since the file can change after it was written. Without
        // this step a damaged payload could be returned as a usable manifest.
        validate_update_payload(*payload);
    } catch (const std::exception& error) {
        qCInfo(lcCheck).noquote()
            << QStringLiteral("Ignoring invalid update cache entry %1: %2").arg(path, QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    const double ttl = std::max(settings.cache_ttl_seconds, 0.0);
    // A cached_at in the future, as after the clock is set back, counts as age 0 and therefore as
    // fresh. With a lifetime of 3600 an entry stored at 1000 is fresh up to and including 4600. A
    // negative lifetime counts as 0.
    const double age = std::max(now_seconds() - cached_at, 0.0);
    if (allow_stale || age <= ttl) return CachedEntry{*payload, cached_at};
    return std::nullopt;
}

double write_cached_payload(const config::UpdateCheckSettings& settings, const QString& request_url,
                            const Json& payload) {
    // Taken once, so the stored time and the returned time are the same value, whatever happens to
    // the file.
    const double now = now_seconds();
    if (!settings.cache_enabled) return now;
    const QString path = get_cache_path(settings);
    Json entry = Json::object();
    entry["cached_at"] = now;
    entry["request_url"] = request_url.toStdString();
    entry["payload"] = payload;
    // Collects both ways of failing, the error returned by the atomic write and an exception, for
    // one debug message. A failed write does not fail the check.
    QString failure;
    try {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) throw std::runtime_error(("cannot create " + folder).toStdString());
        // One line with ", " and ": " separators, non-ASCII kept.
        const std::string spaced =
            utils::with_spaced_separators(entry.dump(-1, ' ', false, Json::error_handler_t::replace));
        const utils::AtomicWriteResult written = utils::write_file_atomic(std::filesystem::path(path.toStdString()), spaced);
        if (!written) failure = QString::fromStdString(written.error);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty())
        qCDebug(lcCheck).noquote() << QStringLiteral("Unable to persist update cache %1: %2").arg(path, failure);
    return now;
}

std::optional<double> get_last_network_success_at(const config::UpdateCheckSettings* settings) {
    const config::UpdateCheckSettings& s = settings_or_build(settings);
    // A mock answer involves no service, so there is no success time to report.
    if (s.use_mock_response) return std::nullopt;
    const QString url = build_manifest_request_url(s.manifest_url, std::nullopt, s.update_channel);
    if (url.isEmpty()) return std::nullopt;
    // Stale entries are allowed because the question is when the last success happened, not
    // whether the manifest is still fresh.
    const std::optional<CachedEntry> entry = load_cached_entry(s, url, true);
    if (!entry) return std::nullopt;
    return entry->cached_at;
}

// ---- the check ----

Json fetch_manifest(const config::UpdateCheckSettings& settings, const QString& manifest_url) {
    HttpRequest request;
    request.url = manifest_url;
    QString version;
    if (settings.current_version_provider) version = settings.current_version_provider();
    request.headers = {{"Accept", "application/json"}};
    // The version announced to the service is the one its answer is compared with.
    for (const auto& [name, value] : comm::client_headers(QStringLiteral("UpdateChecker"), version))
        request.headers.emplace_back(name.toStdString(), value.toStdString());
    request.timeout_seconds = settings.request_timeout_seconds;
    request.max_body_bytes = MAX_MANIFEST_BYTES;
    const HttpResponse response = open_url(request);
    // Tested before decoding, so a body cut at the limit is reported as too large and not as
    // broken JSON.
    if (response.body_truncated)
        throw InvalidManifest("Update manifest is larger than " + std::to_string(MAX_MANIFEST_BYTES) + " bytes");
    const QString text = decode_body(response.body, content_charset(response.header("content-type")));
    return Json::parse(text.toStdString());
}

namespace {

// The failures that make a request count as failed (anything else passes).
template <class F>
bool expected_request_failure(F&& body, QString& description) {
    try {
        body();
        return false;
    } catch (const HttpError& e) {
        description = describe_error(e);
    } catch (const NetworkError& e) {
        description = describe_error(e);
    } catch (const Json::exception& e) {
        description = describe_error(e);
    } catch (const std::invalid_argument& e) {
        // InvalidManifest arrives here, so a manifest that is too large, wrongly encoded or
        // against the rules counts as a failed request, and load_payload may fall back to the
        // cache. An exception of a type not listed leaves load_payload without that fallback.
        description = describe_error(e);
    } catch (const std::system_error& e) {
        description = describe_error(e);
    }
    return true;
}

}  // namespace

// Nothing returned means that no address is configured, while ManifestFetchError means that a
// request was tried and neither it nor the cache gave a manifest. The caller reports the two
// differently.
std::optional<PayloadOutcome> load_payload(const config::UpdateCheckSettings& settings, bool force_refresh) {
    if (settings.use_mock_response) {
        qCInfo(lcCheck).noquote()
            << QStringLiteral("Update check is using local mock response; no real update server is configured yet.");
        // The mock is neither validated here nor written to the cache; the caller's
        // parse_update_payload is the first to check it.
        return PayloadOutcome{settings.mock_response, QString::fromLatin1(SOURCE_NETWORK), now_seconds(), std::nullopt};
    }
    const QString request_url = build_manifest_request_url(settings.manifest_url, std::nullopt, settings.update_channel);
    if (request_url.isEmpty()) {
        qCInfo(lcCheck).noquote() << QStringLiteral("Update check skipped: manifest URL is not configured.");
        return std::nullopt;
    }
    // Forcing a refresh skips only this early return. The stale entry below can still be used if
    // the request then fails.
    if (!force_refresh) {
        if (std::optional<CachedEntry> fresh = load_cached_entry(settings, request_url, false)) {
            qCDebug(lcCheck).noquote() << QStringLiteral("Update check cache hit for %1").arg(request_url);
            return PayloadOutcome{std::move(fresh->payload), QString::fromLatin1(SOURCE_CACHE), fresh->cached_at,
                                  std::nullopt};
        }
    }
    Json payload;
    QString network_error;
    const bool failed = expected_request_failure(
        [&] {
            payload = fetch_manifest(settings, request_url);
            // Validation belongs inside the guarded call: a refused manifest then counts as a
            // failure and never reaches write_cached_payload, so the last good entry survives.
            validate_update_payload(payload);
        },
        network_error);
    if (failed) {
        if (std::optional<CachedEntry> stale = load_cached_entry(settings, request_url, true)) {
            qCWarning(lcCheck).noquote() << QStringLiteral("Update check request failed (%1); using cached payload from %2")
                                                .arg(network_error, local_time_text(stale->cached_at, "yyyy-MM-dd HH:mm:ss"));
            // The error travels with the old payload, so the caller can show the data and still
            // report that the service could not be used.
            return PayloadOutcome{std::move(stale->payload), QString::fromLatin1(SOURCE_FALLBACK), stale->cached_at,
                                  network_error};
        }
        throw ManifestFetchError(network_error.toStdString());
    }
    // Written before the payload is moved into the outcome on the next line. The returned time
    // becomes the data time even when the cache is off or the write fails.
    const double accepted_at = write_cached_payload(settings, request_url, payload);
    return PayloadOutcome{std::move(payload), QString::fromLatin1(SOURCE_NETWORK), accepted_at, std::nullopt};
}

UpdateCheckResult check_for_update_detailed(const config::UpdateCheckSettings* settings, bool force_refresh) {
    const config::UpdateCheckSettings& s = settings_or_build(settings);
    if (!s.enabled) {
        qCInfo(lcCheck).noquote() << QStringLiteral("Update check skipped: feature disabled by configuration.");
        return {};
    }
    const auto failed_with = [](const std::exception& error, const char* summary, const char* details) {
        const QString message = describe_error(error);
        qCWarning(lcCheck).noquote() << QString::fromLatin1(summary).arg(message);
        // typeid on a reference to a polymorphic class gives the type actually thrown, which the
        // debug line adds to the message.
        qCDebug(lcCheck).noquote() << QString::fromLatin1(details) << QString::fromLatin1(typeid(error).name())
                                   << message;
        UpdateCheckResult result;
        result.error_message = message;
        return result;
    };
    try {
        const QString current = s.current_version_provider ? s.current_version_provider() : QString();
        // Comes before load_payload, so a running version that does not parse ends the check
        // without a request.
        parse_version(current);
        std::optional<PayloadOutcome> outcome;
        try {
            outcome = load_payload(s, force_refresh);
        } catch (const ManifestFetchError& error) {
            const QString message = describe_error(error);
            qCWarning(lcCheck).noquote() << QStringLiteral("Update check failed: %1").arg(message);
            UpdateCheckResult result;
            result.error_message = message;
            result.network_error = message;
            return result;
        }
        // An unconfigured address gives the same blank result as a disabled check, without an
        // error.
        if (!outcome) return {};
        UpdateInfo info = parse_update_payload(outcome->payload, current);
        UpdateCheckResult result;
        result.source = outcome->source;
        result.network_error = outcome->network_error;
        result.data_time = outcome->data_time;
        // Source, network error and data time are already set, so a result without an update still
        // says where the answer came from. An equal version compares as 0 and an older one as
        // negative; neither counts as an update.
        if (compare_versions(info.latest_version, current) <= 0) {
            qCDebug(lcCheck).noquote()
                << QStringLiteral("Update check completed: current=%1 latest=%2 source=%3, no newer version.")
                       .arg(current, info.latest_version, outcome->source);
            return result;
        }
        result.update_info = std::move(info);
        return result;
    } catch (const HttpError& e) {
        return failed_with(e, "Update check failed: %1", "Update check failure details");
    } catch (const NetworkError& e) {
        return failed_with(e, "Update check failed: %1", "Update check failure details");
    } catch (const Json::exception& e) {
        return failed_with(e, "Update check failed: %1", "Update check failure details");
    } catch (const std::invalid_argument& e) {
        return failed_with(e, "Update check failed: %1", "Update check failure details");
    } catch (const std::system_error& e) {
        return failed_with(e, "Update check failed: %1", "Update check failure details");
    } catch (const std::exception& e) {
        // Must stay last: it is the base class of the types above and would otherwise catch them
        // and log ordinary failures as unexpected.
        return failed_with(e, "Unexpected update check failure: %1", "Unexpected update check failure details");
    }
}

// Keeps only the update, so up to date, disabled, unconfigured and failed all look the same;
// callers that must tell them apart need check_for_update_detailed.
std::optional<UpdateInfo> check_for_update(const config::UpdateCheckSettings* settings, bool force_refresh) {
    return check_for_update_detailed(settings, force_refresh).update_info;
}

}  // namespace tarvo::core::update_checker
