/*
 * Builds the User-Agent text and the version and edition headers sent with requests. Free text is
 * reduced by _clean to a small ASCII set, while the edition must match one of two known words.
 * Each lookup catches its own exceptions and yields a fallback, and user_agent and client_headers
 * add a last catch that builds a constant answer.
 */
#include "app/comm/client_headers.h"

#include <QSysInfo>
#include <mutex>

#include "app/edition/edition.h"
#include "app/version/version.h"

namespace tarvo::comm {

namespace {
// Line breaks are outside this list, so a value cannot start another header line; brackets,
// semicolons and slashes are too, so it cannot imitate the User-Agent's own punctuation.
bool is_safe(QChar c) {
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' ||
           u == '+' || u == '-' || u == ' ';
}
}  // namespace

QString _clean(const QString& value, const QString& fallback, int limit) {
    QString kept;
    for (QChar c : value)
        if (is_safe(c)) kept += c;
    // The second trim is for a cut that lands just after a space: with limit 4, "abc def" becomes
    // "abc " and then "abc".
    kept = kept.trimmed().left(limit).trimmed();
    return kept.isEmpty() ? fallback : kept;
}

QString app_version() {
    try {
        return _clean(version::get_app_version(), QString::fromLatin1(FALLBACK_VERSION), 32);
    } catch (...) {
        return QString::fromLatin1(FALLBACK_VERSION);
    }
}

QString app_edition() {
    try {
        const QString edition = edition::current_edition().trimmed().toLower();
        if (edition == QLatin1String("internal") || edition == QLatin1String("release")) return edition;
    } catch (...) {
    }
    return QString::fromLatin1(FALLBACK_EDITION);
}

QString os_description() {
    static std::once_flag once;
    static QString description;
    // The exception is caught inside the lambda, so call_once counts as done and a failed lookup
    // keeps the fallback until the process ends.
    std::call_once(once, [] {
        try {
#if defined(__APPLE__)
            const QString name = QStringLiteral("macOS");
#elif defined(_WIN32)
            const QString name = QStringLiteral("Windows");
#else
            const QString name = QStringLiteral("Linux");
#endif
            description = _clean((name + QLatin1Char(' ') + QSysInfo::productVersion()).trimmed(),
                                 QString::fromLatin1(FALLBACK_OS));
        } catch (...) {
            description = QString::fromLatin1(FALLBACK_OS);
        }
    });
    return description;
}

namespace {
QString chosen_version(const std::optional<QString>& version) {
    return version ? _clean(*version, QString::fromLatin1(FALLBACK_VERSION), 32) : app_version();
}
}  // namespace

QString user_agent(const std::optional<QString>& component, const std::optional<QString>& version) {
    try {
        const QString base = QString::fromLatin1(UA_PRODUCT) + QLatin1Char('/') + chosen_version(version) +
                             QStringLiteral(" (") + app_edition() + QStringLiteral("; ") + os_description() +
                             QLatin1Char(')');
        // The empty fallback lets a component with no permitted characters vanish, instead of
        // leaving a trailing space.
        const QString part = component && !component->isEmpty() ? _clean(*component, QString(), 64) : QString();
        return part.isEmpty() ? base : base + QLatin1Char(' ') + part;
    } catch (...) {
        return QString::fromLatin1(UA_PRODUCT) + QLatin1Char('/') + QString::fromLatin1(FALLBACK_VERSION);
    }
}

std::vector<std::pair<QString, QString>> client_headers(const std::optional<QString>& component,
                                                        const std::optional<QString>& version) {
    try {
        // Settled once and handed to user_agent, so both headers carry the same version; cleaning
        // it again there changes nothing.
        const QString v = chosen_version(version);
        return {{QStringLiteral("User-Agent"), user_agent(component, v)},
                {QString::fromLatin1(VERSION_HEADER), v},
                {QString::fromLatin1(EDITION_HEADER), app_edition()}};
    } catch (...) {
        return {{QStringLiteral("User-Agent"), QString::fromLatin1(UA_PRODUCT) + QStringLiteral("/0.0.0")},
                {QString::fromLatin1(VERSION_HEADER), QString::fromLatin1(FALLBACK_VERSION)},
                {QString::fromLatin1(EDITION_HEADER), QString::fromLatin1(FALLBACK_EDITION)}};
    }
}

}  // namespace tarvo::comm
