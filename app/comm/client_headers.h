#pragma once
// The identity headers that go only to the program's own services: who is
// asking (product, version, edition, operating system, component). Plain
// ASCII values, never failing.
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::comm {

inline constexpr const char* UA_PRODUCT = "Tarvo-Desktop";
inline constexpr const char* FALLBACK_VERSION = "0.0.0";
inline constexpr const char* VERSION_HEADER = "X-Tarvo-Version";
inline constexpr const char* EDITION_HEADER = "X-Tarvo-Edition";
inline constexpr const char* FALLBACK_EDITION = "unknown";
inline constexpr const char* FALLBACK_OS = "unknown";

QString _clean(const QString& value, const QString& fallback, int limit = 64);
QString app_version();
QString app_edition();
QString os_description();
QString user_agent(const std::optional<QString>& component = std::nullopt,
                   const std::optional<QString>& version = std::nullopt);
// "User-Agent", "X-Tarvo-Version", "X-Tarvo-Edition", in this order.
std::vector<std::pair<QString, QString>> client_headers(const std::optional<QString>& component = std::nullopt,
                                                        const std::optional<QString>& version = std::nullopt);

}  // namespace tarvo::comm
