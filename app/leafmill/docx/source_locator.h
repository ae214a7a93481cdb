#pragma once
// Namespace names of the Word vocabularies, expanded-name helpers and the
// locator that points from every record back into the source package.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::docx {

inline constexpr std::string_view W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view W14 = "http://schemas.microsoft.com/office/word/2010/wordml";
inline constexpr std::string_view R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view PR = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view CT = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view M = "http://schemas.openxmlformats.org/officeDocument/2006/math";

// Prefix to namespace, in the order prefixes are looked up.
const std::vector<std::pair<std::string, std::string>>& NS();
// Namespace of a prefix of NS(); empty when the prefix is unknown.
std::string_view ns_uri(std::string_view prefix);

// "{W}name": expanded name of a WordprocessingML element or attribute.
std::string q(std::string_view name);
// Prefix form of an expanded name for paths and messages ("w:p", "Q{urn:x}y").
// Throws std::invalid_argument for "{" without "}".
std::string qualified(std::string_view tag);

struct SourceLocator {
    std::string part;
    std::string path;
    std::optional<std::string> native_para_id = std::nullopt;

    bool operator==(const SourceLocator&) const = default;
};

struct SourceLocatorHash {
    std::size_t operator()(const SourceLocator& loc) const;
};

// "irb:" + SHA-256 hex of part NUL path NUL native_para_id.
std::string block_id(const SourceLocator& source);

}  // namespace leafmill::docx
