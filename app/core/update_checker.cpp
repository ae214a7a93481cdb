/*
 * Compares dotted version numbers, decides which download links are acceptable and performs GET
 * requests through libcurl. Version texts become lists of digit strings that are compared segment
 * by segment, and links are split into their parts before the host is looked up in the allow-list.
 * open_url() follows redirects itself with a new curl handle for each hop, while two callbacks
 * collect body and headers in a Transfer. Bad versions and failed requests are thrown as
 * exceptions, whereas a link that cannot be split gives an empty optional. The only state that
 * outlives a call is the atomic loopback switch.
 */
#include "app/core/update_checker.h"

#include <QChar>
#include <QHostAddress>
#include <QUrl>
#include <atomic>
#include <curl/curl.h>
#include <typeinfo>

#include "app/config/update_settings.h"
#include "app/core/tls.h"

namespace tarvo::core::update_checker {

namespace {

bool is_unicode_space(char32_t c) { return QChar::isSpace(c); }

// Works on whole code points, so a character stored as a surrogate pair is tested once and never
// cut in half.
QString trim_unicode(const QString& text) {
    const std::u32string s = text.toStdU32String();
    std::size_t b = 0, e = s.size();
    while (b < e && is_unicode_space(s[b])) ++b;
    while (e > b && is_unicode_space(s[e - 1])) --e;
    return QString::fromStdU32String(s.substr(b, e - b));
}

// The number a port of ASCII digits stands for, leading zeros not counted;
// anything over 65535 reads as 65536, however long it is written.
qlonglong port_number(const QString& digits) {
    int first = 0;
    while (first < digits.size() - 1 && digits[first] == u'0') ++first;
    // More than five significant digits already exceed the port range, and converting a very long
    // text would overflow. "00443" gives 443; a five-digit 70000 is returned as it is and left to
    // the caller's range check.
    if (digits.size() - first > 5) return 65536;
    return digits.mid(first).toLongLong();
}

}  // namespace

std::optional<UrlAuthority> split_url_authority(const QString& url) {
    UrlAuthority a;
    const int colon = url.indexOf(QLatin1Char(':'));
    // Without a usable scheme the result is an empty UrlAuthority, not nullopt, so callers must
    // look at the scheme as well.
    if (colon <= 0) return a;
    const QString scheme = url.left(colon);
    if (!scheme[0].isLetter() || scheme[0].unicode() > 0x7f) return a;
    for (QChar c : scheme)
        if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))) return a;
    a.scheme = scheme.toLower();
    const QString rest = url.mid(colon + 1);
    if (!rest.startsWith(QLatin1String("//"))) return a;
    a.has_authority = true;
    // The authority ends at the first slash, question mark or hash. From "//user@Host:0443/x" it
    // is "user@Host:0443", which yields host "Host", port "0443" and port_number 443.
    int end = 2;
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#') ++end;
    QString authority = rest.mid(2, end - 2);
    // The last "@" counts: in "a@b@host" the host is "host", and everything before it is user
    // information.
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        a.has_userinfo = true;
        authority = authority.mid(at + 1);
    }
    const bool open = authority.contains(QLatin1Char('[')), close = authority.contains(QLatin1Char(']'));
    if (open != close) return std::nullopt;
    if (open) {
        const int o = authority.indexOf(QLatin1Char('[')), c = authority.indexOf(QLatin1Char(']'));
        if (o != 0 || c < o) return std::nullopt;
        // For "[::1]:443" the closing bracket is at index 4, so the host is the three characters
        // "::1" and the remainder ":443" gives the port.
        a.host = authority.mid(1, c - 1);
        const QString after = authority.mid(c + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) return std::nullopt;
            a.port = after.mid(1);
        }
        QHostAddress address;
        // A bracketed host beginning with "v" skips the IPv6 test, since the URL syntax reserves
        // that form for later address versions.
        if (!a.host.startsWith(QLatin1Char('v'), Qt::CaseInsensitive) &&
            (!address.setAddress(a.host) || address.protocol() != QAbstractSocket::IPv6Protocol))
            return std::nullopt;
    } else {
        // Splits at the first colon, so a second one lands in the port text and fails the digit
        // test below.
        const int pc = authority.indexOf(QLatin1Char(':'));
        a.host = pc >= 0 ? authority.left(pc) : authority;
        if (pc >= 0) a.port = authority.mid(pc + 1);
    }
    for (QChar c : a.port)
        if (c < u'0' || c > u'9') return std::nullopt;
    // A bare trailing colon leaves the port empty and port_number at -1, the same as no port.
    if (!a.port.isEmpty()) {
        a.port_number = port_number(a.port);
        if (a.port_number > 65535) return std::nullopt;
    }
    return a;
}

namespace {

// Keeps the last digit whatever it is: "007" becomes "7" and "000" becomes "0".
std::string strip_zeros(const std::string& digits) {
    std::size_t i = 0;
    while (i + 1 < digits.size() && digits[i] == '0') ++i;
    return digits.substr(i);
}

// Needs segments without leading zeros: then the longer one is the larger number, and equal
// lengths compare by text as they would by value. "10" beats "9" on length alone, and no number is
// too long.
int compare_segment(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

QString quoted(const QString& text) {
    // A text holding both kinds of quote gets single quotes, and its inner single quotes are
    // escaped.
    const bool double_quotes = text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"'));
    const QChar quote = double_quotes ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(quote);
    for (char32_t c : text.toStdU32String()) {
        if (c == U'\\') out += QStringLiteral("\\\\");
        else if (c == quote.unicode()) out += QStringLiteral("\\") + quote;
        else if (c == U'\t') out += QStringLiteral("\\t");
        else if (c == U'\n') out += QStringLiteral("\\n");
        else if (c == U'\r') out += QStringLiteral("\\r");
        else if (c != U' ' && (!QChar::isPrint(c))) {
            if (c <= 0xff) out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
            else if (c <= 0xffff) out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
            else out += QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
        } else out += QString::fromStdU32String(std::u32string(1, c));
    }
    return out + quote;
}

std::vector<std::string> parse_version(const QString& version) {
    const QString text = trim_unicode(version);
    if (text.isEmpty()) throw InvalidVersion("Version string is empty");
    std::vector<std::string> result;
    // Empty parts are kept by the split, so "1..2" or a trailing dot is refused instead of being
    // skipped.
    for (const QString& segment : text.split(QLatin1Char('.'))) {
        bool valid = !segment.isEmpty();
        // This pass lets through Number_Other characters that have a digit value; the conversion
        // loop below then refuses them with a different message. Both cases throw InvalidVersion.
        for (char32_t c : segment.toStdU32String())
            if (QChar::category(c) != QChar::Number_DecimalDigit && QChar::category(c) != QChar::Number_Other) valid = false;
            else if (QChar::category(c) == QChar::Number_Other && QChar::digitValue(c) < 0) valid = false;
        if (!valid) throw InvalidVersion(("Invalid version segment: " + quoted(segment)).toStdString());
        std::string digits;
        for (char32_t c : segment.toStdU32String()) {
            if (QChar::category(c) != QChar::Number_DecimalDigit)
                throw InvalidVersion(("invalid literal for int() with base 10: " + quoted(segment)).toStdString());
            // Decimal digits of other scripts are turned into ASCII, so they compare equal to the
            // same number in plain digits.
            digits.push_back(static_cast<char>('0' + QChar::digitValue(c)));
        }
        result.push_back(strip_zeros(digits));
    }
    return result;
}

int compare_versions(const QString& left, const QString& right) {
    std::vector<std::string> a = parse_version(left);
    std::vector<std::string> b = parse_version(right);
    const std::size_t n = std::max(a.size(), b.size());
    // The shorter version is padded with zeros: "1.2" becomes 1, 2, 0 and equals "1.2.0".
    a.resize(n, "0");
    b.resize(n, "0");
    for (std::size_t i = 0; i < n; ++i)
        if (const int c = compare_segment(a[i], b[i])) return c;
    return 0;
}

QString normalize_update_channel(const QString& value) {
    const QString v = value.trimmed().toLower();
    // Any text other than "beta", the empty one included, selects stable.
    return v == QLatin1String("beta") ? v : QStringLiteral("stable");
}

bool is_allowed_download_url(const QString& url, const config::UpdateCheckSettings* settings) {
    const config::UpdateCheckSettings& s = settings ? *settings : config::get_update_settings();
    const std::optional<UrlAuthority> a = split_url_authority(trim_unicode(url));
    if (!a || a->scheme != QLatin1String("https") || a->has_userinfo) return false;
    // An absent port and an explicit 443 are both accepted, "0443" too, because the number is
    // compared and not the text.
    if (a->port_number != -1 && a->port_number != 443) return false;
    const QString host = a->host.toLower();
    if (host.isEmpty()) return false;
    for (const QString& entry : s.allowed_download_hosts) {
        const QString allowed = trim_unicode(entry).toLower();
        // Only the whole host name matches, so a subdomain of a listed host is refused. Blank list
        // entries are skipped.
        if (!allowed.isEmpty() && allowed == host) return true;
    }
    return false;
}

QString describe_error(const std::exception& error) {
    const QString message = QString::fromUtf8(error.what());
    if (!message.isEmpty()) return message;
    // std::exception is polymorphic, so typeid names the thrown type and not the base; the
    // spelling depends on the compiler.
    return QString::fromLatin1(typeid(error).name());
}

QString describe_error(std::exception_ptr error) {
    try {
        // Rethrowing is the way to look inside an exception_ptr. A null pointer, or a thrown
        // object not derived from std::exception, ends at "unknown error".
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe_error(e);
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

std::string HttpResponse::header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    // A missing header and one with an empty value look the same to the caller.
    return it == headers.end() ? std::string() : it->second;
}

namespace {

// Filled by both callbacks during one hop; a negative limit means the body may grow without bound.
struct Transfer {
    std::string body;
    std::int64_t limit = -1;
    bool truncated = false;
    std::map<std::string, std::string> headers;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // With a limit of 10 and 8 bytes stored, a block of 5 adds only 2 and sets truncated. A body
    // of exactly 10 bytes is not truncated.
    if (t->limit >= 0 && static_cast<std::int64_t>(t->body.size() + n) > t->limit) {
        t->body.append(data, static_cast<size_t>(t->limit - static_cast<std::int64_t>(t->body.size())));
        t->truncated = true;
        // Returning fewer bytes than were handed over makes libcurl end the transfer with
        // CURLE_WRITE_ERROR; open_url() accepts that error only when truncated is set.
        return 0;  // stop reading: the rest of an oversized body never arrives
    }
    t->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string line(data, size * count);
    // libcurl passes status lines to this callback too; clearing here keeps headers of an interim
    // response out of the final set.
    if (line.rfind("HTTP/", 0) == 0) t->headers.clear();  // a new response (after a redirect or 100)
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        t->headers[name] = value;
    }
    return size * count;
}

// Host names are not resolved: apart from "localhost", only a literal loopback address counts.
bool is_loopback(const QUrl& url) {
    const QString host = url.host();
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

struct Origin {
    QString scheme, host;
    int port;
    bool operator==(const Origin&) const = default;
};
Origin origin_of(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // The default port is filled in, so an explicit 443 on https is the same origin as no port at
    // all.
    return {scheme, url.host().toLower(), url.port(scheme == QLatin1String("https") ? 443 : 80)};
}

}  // namespace

namespace {
// Atomic because open_url() may read it on a worker thread while another thread sets it.
std::atomic<bool> g_loopback_only{false};
}  // namespace

void set_loopback_only(bool on) { g_loopback_only.store(on); }

HttpResponse open_url(const HttpRequest& request) {
    QUrl current(request.url);
    // The loop has no end condition of its own: each pass returns, throws or follows one redirect.
    // The checks below run again for every redirect target.
    for (int hop = 0;; ++hop) {
        const QString scheme = current.scheme().toLower();
        if (!current.isValid() || current.host().isEmpty())
            throw NetworkError("invalid URL: " + request.url.toStdString());
        if (g_loopback_only.load() && !is_loopback(current))
            throw NetworkError("outside hosts are refused in this process: " + current.host().toStdString());
        if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && is_loopback(current)))
            throw NetworkError("refusing a non-https URL: " + current.toString().toStdString());

        CURL* curl = curl_easy_init();
        if (!curl) throw NetworkError("the HTTP client could not be created");
        // Releases the handle and the header list however the pass ends, by throw, continue or
        // return. libcurl does not copy the list, so it must live until the transfer is over.
        struct Cleanup {
            CURL* c;
            curl_slist* h = nullptr;
            ~Cleanup() {
                curl_slist_free_all(h);
                curl_easy_cleanup(c);
            }
        } cleanup{curl};
        std::map<std::string, std::string> merged;
        std::vector<std::string> order;
        for (const auto& [name, value] : request.headers) {
            std::string key = name;
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A repeated name keeps its first position but takes the last value: "Accept: a"
            // followed by "accept: b" sends just "accept: b".
            if (!merged.count(key)) order.push_back(key);
            merged[key] = name + ": " + value;
        }
        for (const std::string& key : order) cleanup.h = curl_slist_append(cleanup.h, merged[key].c_str());

        Transfer transfer;
        transfer.limit = request.max_body_bytes;
        const QByteArray address = current.toEncoded();
        // Declared outside the https branch so that the context is still held while the transfer
        // runs.
        std::shared_ptr<tls::TlsContext> context;
        curl_easy_setopt(curl, CURLOPT_URL, address.constData());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.h);
        // libcurl must not follow redirects itself, because the same-origin check further down
        // would then be bypassed.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its time-outs, which would be a problem in a
        // process with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme == QLatin1String("https") ? "https" : "http");
        // At least 1 ms, since libcurl takes 0 as "use the default" or "no limit". The time
        // applies to each hop afresh, so a chain of redirects can take longer than timeout_seconds
        // in total.
        const long timeout_ms = std::max(1L, static_cast<long>(request.timeout_seconds * 1000.0));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        if (scheme == QLatin1String("https")) {
            context = tls::verified_ssl_context();
            context->apply(curl);
        }
        const CURLcode code = curl_easy_perform(curl);
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.truncated))
            throw NetworkError(curl_easy_strerror(code));
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

        // A 3xx answer without a Location header is not followed and ends as an HttpError below.
        if (status >= 300 && status < 400 && transfer.headers.count("location")) {
            // Location may be relative, so it is resolved against the address just requested.
            const QUrl target = current.resolved(QUrl(QString::fromStdString(transfer.headers["location"])));
            if (!(origin_of(target) == origin_of(current)))
                throw HttpError(status, "Refusing redirect to another origin: " + target.toString().toStdString());
            // hop counts the redirects already followed: ten are allowed, and the eleventh throws.
            if (hop >= MAX_REDIRECTS) throw HttpError(status, "Too many redirects");
            current = target;
            continue;
        }
        if (status < 200 || status >= 300) throw HttpError(status, "HTTP Error " + std::to_string(status));
        HttpResponse response;
        response.status = status;
        response.body = std::move(transfer.body);
        response.body_truncated = transfer.truncated;
        response.headers = std::move(transfer.headers);
        response.final_url = current.toString();
        return response;
    }
}

}  // namespace tarvo::core::update_checker
