// Fetching the announcement document and its cache file.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cmath>
#include <filesystem>

#include "app/comm/client_headers.h"
#include "app/core/announcements.h"
#include "app/core/announcements_private.h"
#include "app/core/update_checker.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"
#include "app/utils/json_bridge.h"
#include "app/utils/utf8.h"

namespace tarvo::core {

using Json = nlohmann::ordered_json;

namespace {

double wall_now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

QString form_decode(const QString& part) {
    // Plus signs become spaces before percent-decoding, so an encoded plus survives: "a+b%2Bc"
    // gives "a b+c". In the other order both would turn into spaces.
    QByteArray bytes = part.toUtf8();
    bytes.replace('+', ' ');
    return QUrl::fromPercentEncoding(bytes);
}

QString form_encode(const QString& text) {
    QString out;
    // Works on UTF-8 bytes, so one character can give several escapes: "a b/é" becomes
    // "a+b%2F%C3%A9".
    for (unsigned char c : text.toUtf8()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '~')
            out += QLatin1Char(static_cast<char>(c));
        else if (c == ' ')
            out += QLatin1Char('+');
        else
            out += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// One line, ", " and ": " as separators, non-ASCII kept.
std::string dump_spaced(const Json& value) {
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            // The key is dumped as a JSON string of its own, which gives it its quotes and
            // escapes. {"a":[1,2]} comes out as {"a": [1, 2]}.
            out += Json(it.key()).dump() + ": " + dump_spaced(*it);
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + dump_spaced(value[i]);
        return out + "]";
    }
    // Strict handling throws on text that is not valid UTF-8; the cache writer catches that and
    // goes on without a cache file.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

// Accepts a number, a boolean as 1 or 0, or numeric text such as " 12.5 ". Anything else gives no
// value, which makes the cache reader reject the entry.
std::optional<double> stamp_of(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return d;
    }
    return std::nullopt;
}

FetchOutcome parsed(const Json& document, const config::AnnouncementSettings& s, const char* source, double stamp,
                    std::optional<QString> error = std::nullopt) {
    // Entries are set even when every item was skipped. The controller therefore replaces its list
    // with an empty one, unlike an outcome without entries, which leaves the list alone.
    return FetchOutcome{parse_entries(document, s.allowed_link_hosts), QString::fromLatin1(source), std::move(error),
                        stamp};
}

QString local_stamp(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QString _cache_path(const config::AnnouncementSettings& settings) {
    // A path of blanks counts as unset and falls back to the file in the cache root.
    const QString custom = settings.cache_file_path.trimmed();
    if (!custom.isEmpty()) return custom;
    return QDir(persistence::get_cache_root()).filePath(QStringLiteral("announcements_cache.json"));
}

QString _state_path(const config::AnnouncementSettings& settings) {
    const QString custom = settings.state_file_path.trimmed();
    if (!custom.isEmpty()) return custom;
    return QDir(persistence::get_config_root()).filePath(QStringLiteral("announcements_state.json"));
}

QString build_request_url(const config::AnnouncementSettings& settings, const std::optional<QString>& platform_name) {
    const QString base = settings.endpoint_url.trimmed();
    // An empty result tells the callers that no endpoint is configured; a malformed endpoint
    // throws instead.
    if (base.isEmpty()) return QString();
    if (!update_checker::split_url_authority(base))
        throw std::invalid_argument("Invalid announcements endpoint: " + base.toStdString());
    const QString raw_platform = platform_name ? *platform_name : normalize_platform().value_or(QStringLiteral("linux"));
    // A name that normalize_platform does not know is sent as given rather than dropped.
    const QString platform = normalize_platform(raw_platform).value_or(raw_platform);

    QString rest = base, fragment;
    bool has_fragment = false;
    // The fragment is cut off before the query is looked for, because a question mark after the
    // hash belongs to the fragment.
    if (const int hash = rest.indexOf(QLatin1Char('#')); hash >= 0) {
        fragment = rest.mid(hash + 1);
        rest = rest.left(hash);
        has_fragment = true;
    }
    QString query;
    if (const int q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    std::vector<std::pair<QString, QString>> pairs;
    static const QStringList reserved{QStringLiteral("kind"), QStringLiteral("platform"), QStringLiteral("product"),
                                      QStringLiteral("channel")};
    for (const QString& part : query.split(QLatin1Char('&'))) {
        if (part.isEmpty()) continue;
        const int eq = part.indexOf(QLatin1Char('='));
        // Decoded before the comparison with the reserved names, so an escaped spelling such as
        // "%6Bind" is recognised as "kind" too.
        const QString name = form_decode(eq >= 0 ? part.left(eq) : part);
        const QString value = eq >= 0 ? form_decode(part.mid(eq + 1)) : QString();
        // The endpoint's own parameters keep their order and repeats, apart from the four set
        // below, so each of those appears once. A query "a=1&kind=x" becomes "a=1" followed by
        // platform, channel, kind=announcements and product.
        if (!reserved.contains(name)) pairs.emplace_back(name, value);
    }
    const QString product = settings.product.trimmed();
    pairs.emplace_back(QStringLiteral("platform"), platform);
    pairs.emplace_back(QStringLiteral("channel"), update_checker::normalize_update_channel(settings.channel));
    pairs.emplace_back(QStringLiteral("kind"), QStringLiteral("announcements"));
    pairs.emplace_back(QStringLiteral("product"), product.isEmpty() ? QStringLiteral("tarvo") : product);
    QStringList encoded;
    for (const auto& [name, value] : pairs) encoded << form_encode(name) + QLatin1Char('=') + form_encode(value);
    // This text is also the key of the cache file: a change in parameter order, encoding or values
    // makes an existing cache entry stop matching.
    QString url = rest + QLatin1Char('?') + encoded.join(QLatin1Char('&'));
    if (has_fragment) url += QLatin1Char('#') + fragment;
    return url;
}

// Each reason not to use the cache gives the same empty answer: caching off, no file, unreadable
// JSON, another request URL, an invalid document, or too old unless `allow_stale` is set. Callers
// cannot tell these apart and simply go on without it.
std::optional<CachedDocument> _load_cached_document(const config::AnnouncementSettings& settings,
                                                     const QString& request_url, bool allow_stale) {
    if (!settings.cache_enabled) return std::nullopt;
    const QString path = _cache_path(settings);
    if (!QFileInfo::exists(path)) return std::nullopt;
    Json entry;
    try {
        entry = utils::read_untrusted_json_file(path);
    } catch (const std::exception& error) {
        qCDebug(lcAnnouncements).noquote()
            << QStringLiteral("Ignoring unreadable announcements cache %1: %2").arg(path, QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    if (!entry.is_object()) return std::nullopt;
    const auto url = entry.find("request_url");
    // A document stored for another endpoint, platform, channel or product must not be shown for
    // this one, however fresh it is.
    if (url == entry.end() || !url->is_string() || QString::fromStdString(url->get<std::string>()) != request_url)
        return std::nullopt;
    const Json document = entry.contains("document") ? entry["document"] : Json();
    // A missing stamp counts as 0, the epoch, so the document is normally usable only as stale; a
    // stamp that is present but not numeric rejects the entry.
    const std::optional<double> stamp = entry.contains("cached_at") ? stamp_of(entry["cached_at"]) : 0.0;
    try {
        if (!stamp) throw AnnouncementValidationError("cached_at is not a number");
        validate_document(document);
    } catch (const std::exception& error) {
        qCInfo(lcAnnouncements).noquote()
            << QStringLiteral("Ignoring invalid announcements cache entry %1: %2").arg(path, QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    // A stamp in the future, as after the clock was set back, counts as age 0 instead of a
    // negative age.
    const double age = std::max(wall_now() - *stamp, 0.0);
    // Written as a negated "within the limit" so that a NaN age, which fails every comparison,
    // counts as expired. A negative lifetime is treated as 0.
    if (!allow_stale && !(age <= std::max(settings.cache_ttl_seconds, 0.0))) return std::nullopt;
    return CachedDocument{document, *stamp};
}

// Returns the stamp even when caching is off or the write fails, because the caller uses it as the
// time of the data. A failed write is only logged and the fetched document is still shown.
double _write_cached_document(const config::AnnouncementSettings& settings, const QString& request_url,
                              const Json& document) {
    const double stamp = wall_now();
    if (!settings.cache_enabled) return stamp;
    const QString path = _cache_path(settings);
    Json entry = Json::object();
    entry["cached_at"] = stamp;
    entry["request_url"] = request_url.toStdString();
    entry["document"] = document;
    try {
        const std::filesystem::path target = QFile::encodeName(path).toStdString();
        // The folder may not exist on the first run, and the file cannot be created without it.
        if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
        const utils::AtomicWriteResult written = utils::write_file_atomic(target, dump_spaced(entry));
        if (!written) throw std::runtime_error(written.error);
    } catch (const std::exception& error) {
        qCDebug(lcAnnouncements).noquote()
            << QStringLiteral("Unable to persist announcements cache %1: %2").arg(path, QString::fromUtf8(error.what()));
    }
    return stamp;
}

Json decode_announcement_body(const std::string& body, const std::string& content_type) {
    QString charset = QStringLiteral("utf-8");
    // The first segment is the media type and is skipped. Without a charset parameter UTF-8 is
    // assumed; if several are given, the last one counts.
    for (const QString& param : QString::fromStdString(content_type).split(QLatin1Char(';')).mid(1)) {
        const QString p = param.trimmed();
        if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            charset = p.mid(8).trimmed().toLower();
            // A quoted value is accepted as well: charset="UTF-8" arrives here in lower case and
            // leaves as utf-8.
            if (charset.size() >= 2 && charset.startsWith(QLatin1Char('"')) && charset.endsWith(QLatin1Char('"')))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    std::string utf8;
    if (charset == QLatin1String("utf-8") || charset == QLatin1String("utf8")) {
        if (!utils::is_valid_utf8(body)) throw AnnouncementContentError("'utf-8' codec can't decode the response");
        utf8 = body;
    } else if (charset == QLatin1String("iso-8859-1") || charset == QLatin1String("latin-1") ||
               charset == QLatin1String("latin1")) {
        // Every byte is a Latin-1 character, so this step cannot fail: byte E9 becomes the UTF-8
        // pair C3 A9.
        utf8 = QString::fromLatin1(body.data(), static_cast<qsizetype>(body.size())).toStdString();
    } else if (charset == QLatin1String("us-ascii") || charset == QLatin1String("ascii")) {
        for (unsigned char c : body)
            if (c > 0x7f) throw AnnouncementContentError("'ascii' codec can't decode the response");
        utf8 = body;
    } else {
        // Deliberately not a content error: in fetch_announcements it passes the inner handlers
        // and ends in the outermost one, so an unknown charset is reported without falling back to
        // the cache.
        throw std::runtime_error("unknown encoding: " + charset.toStdString());
    }
    // Checked on the text, before a tree is built. The limit also bounds dump_spaced, which
    // recurses once per level when the document is cached.
    if (utils::json_nesting_exceeds(utf8))
        throw AnnouncementContentError("Announcements response nests deeper than " +
                                       std::to_string(utils::MAX_UNTRUSTED_JSON_DEPTH) + " levels");
    try {
        return Json::parse(utf8);
    } catch (const Json::exception& error) {
        throw AnnouncementContentError(error.what());
    }
}

// Reads only the cache file, makes no request and ignores age. Nothing usable gives an outcome
// with neither entries nor an error, which the controller leaves unapplied.
FetchOutcome load_cached_announcements(const config::AnnouncementSettings* settings) {
    const config::AnnouncementSettings& s = settings ? *settings : config::get_announcement_settings();
    if (!s.enabled) return {};
    const QString url = build_request_url(s);
    if (url.isEmpty()) return {};
    const std::optional<CachedDocument> cached = _load_cached_document(s, url, true);
    if (!cached) return {};
    return parsed(cached->document, s, update_checker::SOURCE_CACHE, cached->cached_at);
}

// Tries in turn a fresh cache entry (unless forced), the network, and then a cached document of
// whatever age together with the error text. If that fails too, the outcome carries the error
// alone. It blocks for the length of the request, so the controller calls it on a worker thread.
FetchOutcome fetch_announcements(const config::AnnouncementSettings* settings, bool force_refresh) {
    const config::AnnouncementSettings& s = settings ? *settings : config::get_announcement_settings();
    if (!s.enabled) return {};
    // Stands outside the try, so a malformed endpoint leaves this function as an exception; the
    // controller's worker turns it into a failed outcome.
    const QString url = build_request_url(s);
    if (url.isEmpty()) {
        qCInfo(lcAnnouncements).noquote() << QStringLiteral("Announcements skipped: endpoint URL is not configured.");
        return {};
    }
    try {
        if (!force_refresh)
            if (const std::optional<CachedDocument> fresh = _load_cached_document(s, url, false))
                return parsed(fresh->document, s, update_checker::SOURCE_CACHE, fresh->cached_at);
        try {
            Json document;
            try {
                const std::optional<QString> version = _safe_call(s.current_version_provider, "current version");
                update_checker::HttpRequest request;
                request.url = url;
                request.headers.emplace_back("Accept", "application/json");
                for (const auto& [name, value] : comm::client_headers(QStringLiteral("Announcements"), version))
                    request.headers.emplace_back(name.toStdString(), value.toStdString());
                request.timeout_seconds = s.request_timeout_seconds;
                const std::int64_t limit = std::max<std::int64_t>(s.max_document_bytes, 0);
                // Asks for one byte beyond the limit so that a body of exactly the limit can be
                // told from a longer one: with a limit of 100, 100 bytes pass and 101 are refused.
                request.max_body_bytes = limit + 1;
                const update_checker::HttpResponse response = _open_announcements(request);
                if (static_cast<std::int64_t>(response.body.size()) > limit)
                    throw AnnouncementContentError("Announcements response exceeds " + std::to_string(limit) + " bytes");
                document = decode_announcement_body(response.body, response.header("content-type"));
                // Has to come before the cache write, so that an invalid answer does not replace a
                // good cached document that the fallback below may need.
                validate_document(document);
            } catch (const update_checker::NetworkError& error) {
                // The four expected failures become one FetchError holding their description,
                // which is what leads to the stale-cache fallback.
                throw FetchError(update_checker::describe_error(error).toStdString());
            } catch (const update_checker::HttpError& error) {
                throw FetchError(update_checker::describe_error(error).toStdString());
            } catch (const AnnouncementContentError& error) {
                throw FetchError(update_checker::describe_error(error).toStdString());
            } catch (const AnnouncementValidationError& error) {
                throw FetchError(update_checker::describe_error(error).toStdString());
            }
            const double stamp = _write_cached_document(s, url, document);
            return parsed(document, s, update_checker::SOURCE_NETWORK, stamp);
        } catch (const FetchError& failure) {
            const QString description = QString::fromUtf8(failure.what());
            // Staleness is allowed even on a forced refresh, since old items are better than none.
            // The outcome then holds both entries and an error: the items are shown while a
            // scheduled run still counts as failed.
            if (const std::optional<CachedDocument> fallback = _load_cached_document(s, url, true)) {
                qCWarning(lcAnnouncements).noquote()
                    << QStringLiteral("Announcements request failed (%1); using cached document from %2")
                           .arg(description, local_stamp(fallback->cached_at));
                return parsed(fallback->document, s, update_checker::SOURCE_FALLBACK, fallback->cached_at, description);
            }
            qCWarning(lcAnnouncements).noquote() << QStringLiteral("Announcements fetch failed: %1").arg(description);
            return FetchOutcome{std::nullopt, std::nullopt, description, std::nullopt};
        }
    } catch (const std::exception& error) {
        // Reached by failures outside the four expected kinds; the cache is not consulted, and the
        // controller keeps whatever entries it already holds.
        const QString message = update_checker::describe_error(error);
        qCWarning(lcAnnouncements).noquote() << QStringLiteral("Unexpected announcements fetch failure: %1").arg(message);
        qCDebug(lcAnnouncements).noquote() << QStringLiteral("Unexpected announcements fetch failure details") << message;
        return FetchOutcome{std::nullopt, std::nullopt, message, std::nullopt};
    }
}

update_checker::HttpResponse _open_announcements(const update_checker::HttpRequest& request) {
    return update_checker::open_url(request);
}

}  // namespace tarvo::core
