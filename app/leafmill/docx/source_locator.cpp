/*
 * Keeps the table of namespace prefixes and builds on it the two ways of writing an XML name,
 * expanded with the namespace URI in braces or short with a prefix. The same locator fields feed
 * both the hash used for lookups and the block id, so a change to a part or path string changes
 * both.
 */
#include "app/leafmill/docx/source_locator.h"

#include "app/leafmill/digest.h"

#include <functional>
#include <stdexcept>

namespace leafmill::docx {

const std::vector<std::pair<std::string, std::string>>& NS() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"w", std::string(W)},   {"w14", std::string(W14)}, {"r", std::string(R)}, {"pr", std::string(PR)},
        {"ct", std::string(CT)}, {"mc", std::string(MC)},   {"m", std::string(M)},
    };
    return table;
}

std::string_view ns_uri(std::string_view prefix) {
    for (const auto& [p, uri] : NS()) {
        if (p == prefix) return uri;
    }
    return {};
}

std::string q(std::string_view name) {
    std::string out = "{";
    out += W;
    out += "}";
    out += name;
    return out;
}

// "{urn:x}y" closes at index 6, giving uri "urn:x" and local "y"; no table entry matches, so the Q
// form is returned. Text without a leading brace comes back unchanged.
std::string qualified(std::string_view tag) {
    if (tag.empty() || tag.front() != '{') return std::string(tag);
    const auto close = tag.find('}');
    if (close == std::string_view::npos) throw std::invalid_argument("expanded name without closing brace");
    const std::string_view uri = tag.substr(1, close - 1);
    const std::string_view local = tag.substr(close + 1);
    for (const auto& [prefix, ns] : NS()) {
        if (ns == uri) return prefix + ":" + std::string(local);
    }
    return "Q{" + std::string(uri) + "}" + std::string(local);
}

std::size_t SourceLocatorHash::operator()(const SourceLocator& loc) const {
    std::size_t h = std::hash<std::string>{}(loc.part);
    h ^= std::hash<std::string>{}(loc.path) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    if (loc.native_para_id) {
        h ^= std::hash<std::string>{}(*loc.native_para_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

std::string block_id(const SourceLocator& source) {
    // The NUL separators keep field borders apart: parts and paths "ab","c" and "a","bc" give
    // different keys.
    std::string key = source.part;
    key.push_back('\0');
    key += source.path;
    key.push_back('\0');
    if (source.native_para_id) key += *source.native_para_id;
    return "irb:" + sha256_hex(key);
}

}  // namespace leafmill::docx
