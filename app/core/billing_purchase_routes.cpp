/*
 * Turns an untrusted text into the checkout address the console may open, or into no value.
 * validate_checkout_url cuts the text up with split_uri and split_host_port, tests each part, and
 * rebuilds the base from the network location alone. checkout_url then adds the page language, and
 * with_handoff appends a code that handoff_code has checked, so it has to come last. The override
 * functions decide whether environment variables count at all. Apart from compiled patterns,
 * nothing is kept between calls.
 */
#include "app/core/billing_purchase_routes.h"

#include <QRegularExpression>
#include <QStringList>
#include <string_view>

#include "app/edition/edition.h"
#include "app/utils/packaged_runtime.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core {

namespace {

// The address split by the generic URI syntax; no value when it cannot be split.
struct UriParts {
    QString scheme;
    bool has_authority = false;
    QString netloc;
    QString path;
    QString query;
    QString fragment;
};

std::optional<UriParts> split_uri(const QString& text) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(?:\\?([^#]*))?(?:#(.*))?")),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    UriParts parts;
    parts.scheme = match.captured(1).toLower();
    parts.has_authority = match.capturedStart(2) >= 0;
    parts.netloc = match.captured(3);
    parts.path = match.captured(4);
    parts.query = match.captured(5);
    parts.fragment = match.captured(6);
    return parts;
}

// Host name and port of a network location without user information; no
// value for an unbalanced bracket or a port that is not 0..65535.
struct HostPort {
    QString host;
    std::optional<int> port;  // none: absent or empty
};

// "pelsa.app:443" gives the host "pelsa.app" and port 443, while "pelsa.app:" gives the same host
// and no port.
std::optional<HostPort> split_host_port(const QString& netloc) {
    HostPort out;
    QString rest;
    if (netloc.startsWith(QLatin1Char('['))) {
        const qsizetype close = netloc.indexOf(QLatin1Char(']'));
        if (close < 0) return std::nullopt;
        // For "[::1]:443" the closing bracket is at 4, so the host is the three characters "::1"
        // and the rest is ":443", which loses its colon below.
        out.host = netloc.mid(1, close - 1);
        rest = netloc.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))) return std::nullopt;
        rest = rest.mid(1);
    } else {
        if (netloc.contains(QLatin1Char('[')) || netloc.contains(QLatin1Char(']'))) return std::nullopt;
        const qsizetype colon = netloc.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) {
            out.host = netloc;
        } else {
            out.host = netloc.left(colon);
            rest = netloc.mid(colon + 1);
        }
    }
    if (!rest.isEmpty()) {
        // Five digits are enough for 65535 and keep toInt far from overflow; a longer number is
        // refused even if it only has leading zeros.
        if (rest.size() > 5) return std::nullopt;
        for (const QChar c : rest)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const int port = rest.toInt();
        if (port > 65535) return std::nullopt;
        out.port = port;
    }
    out.host = out.host.toLower();
    return out;
}

}  // namespace

bool env_overrides_allowed_for(bool mas, const QString& build_edition, bool packaged) {
    // Tested first, so that an app-store build refuses overrides even when its edition is the
    // internal one.
    if (mas) return false;
    if (build_edition == QLatin1String(edition::INTERNAL)) return true;
    return !packaged;
}

bool env_overrides_allowed() {
    return env_overrides_allowed_for(edition::is_mas(), QString::fromLatin1(edition::BUILD_EDITION),
                                     utils::is_packaged());
}

std::optional<QString> env_override(const char* name) {
    if (!env_overrides_allowed()) return std::nullopt;
    const QString value = utils::strip(qEnvironmentVariable(name));
    // A blank variable counts as unset, so callers fall back to the server's value instead of
    // using an empty one.
    if (value.isEmpty()) return std::nullopt;
    return value;
}

bool host_allowed(const std::optional<QString>& host) {
    if (!host || host->isEmpty()) return false;
    QString name = host->toLower();
    while (name.endsWith(QLatin1Char('.'))) name.chop(1);
    // Whole labels are compared, not text endings: "shop.pelsa.app" ends in the labels "pelsa" and
    // "app" and passes, while "notpelsa.app" does not. A host of dots only has become empty here
    // and splits into one empty label, which is refused.
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString& label : labels)
        if (label.isEmpty()) return false;
    for (const char* domain : ALLOWED_ROOT_DOMAINS) {
        const QStringList wanted = QString::fromLatin1(domain).split(QLatin1Char('.'));
        if (labels.size() < wanted.size()) continue;
        if (labels.mid(labels.size() - wanted.size()) == wanted) return true;
    }
    return false;
}

std::optional<QString> validate_checkout_url(const utils::Json& value) {
    if (!value.is_string()) return std::nullopt;
    const QString raw = utils::from_utf8(value.get_ref<const std::string&>());
    const QString text = utils::strip(raw);
    if (text.isEmpty()) return std::nullopt;
    const std::optional<UriParts> parts = split_uri(text);
    if (!parts) return std::nullopt;
    // Any at sign is user information, even with an empty name before it.
    const bool user_info = parts->netloc.contains(QLatin1Char('@'));
    // With user information the split is skipped and an empty placeholder keeps the later
    // dereferences valid; the user_info test below then refuses the address.
    const std::optional<HostPort> host_port =
        user_info ? std::optional<HostPort>(HostPort{}) : split_host_port(parts->netloc);
    if (!host_port) return std::nullopt;
    if (parts->scheme != QLatin1String("https")) return std::nullopt;
    if (user_info) return std::nullopt;
    if (host_port->port && *host_port->port != 443) return std::nullopt;
    // A bare "#" at the end leaves an empty fragment that looks like none, so the raw text is
    // searched for the sign as well.
    if (!parts->query.isEmpty() || !parts->fragment.isEmpty() || raw.contains(QLatin1Char('#'))) return std::nullopt;
    if (parts->path != QLatin1String("/checkout") && parts->path != QLatin1String("/checkout/")) return std::nullopt;
    if (!parts->has_authority || !host_allowed(host_port->host)) return std::nullopt;
    return QStringLiteral("https://") + parts->netloc + QStringLiteral("/checkout/");
}

std::optional<QString> checkout_url(const utils::Json& value, const QString& language) {
    if (edition::is_mas()) return std::nullopt;
    const std::optional<QString> base = validate_checkout_url(value);
    if (!base) return std::nullopt;
    // The match is exact, so "en" stays "en" but "EN" or "en-US" gives the page in "zh".
    QString page_language = QStringLiteral("zh");
    for (const char* known : CHECKOUT_LANGUAGES)
        if (language == QLatin1String(known)) page_language = language;
    return *base + QStringLiteral("?lang=") + form_encode(page_language);
}

std::optional<QString> handoff_code(const utils::Json& value) {
    static const QRegularExpression HANDOFF_CODE(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{22,512}")));
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("code");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    const QString code = utils::from_utf8(it->get_ref<const std::string&>());
    // The pattern covers the whole text, so a code with a space or line break around it is refused
    // rather than trimmed.
    if (!HANDOFF_CODE.match(code).hasMatch()) return std::nullopt;
    return code;
}

// The url must not have a fragment yet, which holds for results of checkout_url. Browsers do not
// send the fragment with the page request, so the code stays out of that request.
QString with_handoff(const QString& url, const QString& code) {
    return url + QStringLiteral("#handoff=") + form_encode(code);
}

QString form_encode(const QString& text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    QString out;
    // The byte must be unsigned: a negative char would index outside HEX after the shift. "é" is
    // the bytes C3 A9 and becomes "%C3%A9".
    for (const unsigned char byte : text.toUtf8()) {
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                          byte == '-' || byte == '_' || byte == '.' || byte == '~';
        if (kept) {
            out.append(QLatin1Char(static_cast<char>(byte)));
        } else if (byte == ' ') {
            out.append(QLatin1Char('+'));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(HEX[byte >> 4]));
            out.append(QLatin1Char(HEX[byte & 0x0F]));
        }
    }
    return out;
}

}  // namespace tarvo::core
