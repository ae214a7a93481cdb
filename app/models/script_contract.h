#pragma once
// Canonical JSON and the content hashes by which a script, its lines and
// its show-control anchors are identified. Every function here reads only
// its arguments and keeps no state; equal inputs give equal bytes on every
// build.
#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/models/models.h"

namespace tarvo::models {

// Not-a-number, infinities and text that is not well-formed UTF-8.
class CanonicalJsonError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Keys sorted by code point at every level, no whitespace, non-ASCII kept,
// only the JSON-required characters escaped.
QByteArray canonical_json_bytes(const Json& value);
// "sha256:" and the 64 lower-case hex digits of the canonical bytes.
QString canonical_sha256(const Json& value);
// Shortest round-trip decimal with the exponent rules of the canonical form.
std::string canonical_float_text(double value);

// CRLF and lone CR become LF, then NFC. Null becomes empty text; other
// non-text values become their text form.
QString normalize_source_text(const Json& value);
QString normalize_source_text(const std::optional<QString>& value);

Json line_context_projection(const Json& character, const Json& line);
QString line_context_hash(const Cue& cue);
QString line_context_hash(const Json& cue_mapping);

Json script_projection(const CueList& cues);
Json script_projection(const Json& cue_mappings);
QString script_hash(const CueList& cues);
QString script_hash(const Json& cue_mappings);

QString anchor_hash(const std::vector<ScriptAnchor>& anchors);
QString anchor_hash(const Json& anchor_mappings);

// RFC 3339 UTC text ending in "Z". Null or empty input gives `fallback`;
// unreadable text comes back unchanged for the schema check to reject.
// A readable time outside the years 0001..9999 after conversion throws
// std::range_error.
std::optional<QString> canonical_datetime(const Json& value,
                                          const std::optional<QString>& fallback = std::nullopt);
std::optional<QString> canonical_datetime(const std::optional<QString>& value,
                                          const std::optional<QString>& fallback = std::nullopt);

}  // namespace tarvo::models
