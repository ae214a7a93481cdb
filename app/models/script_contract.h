#pragma once
// Canonical JSON and the content hashes by which a script, its lines and
// its show-control anchors are identified. Every function here reads only
// its arguments and keeps no state; equal inputs give equal bytes on every
// build.
#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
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
// The same canonical form appended to `out`, and the form of one text.
void append_canonical_json(std::string& out, const Json& value);
void append_canonical_json_text(std::string& out, const std::string& text);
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
// The same hash from (line_id, line_hash) pairs already worked out, in cue order.
QString script_hash_of_lines(const std::vector<std::pair<QString, QString>>& lines);
// The same two hashes with UTF-8 text in and out, for the reader's pass
// over every cue of a parsed payload.
std::string line_context_hash_text(const Json& cue_mapping);
QString script_hash_of_text_lines(const std::vector<std::pair<std::string, std::string>>& lines);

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
// True when the text (with every "Z" read as "+00:00") is an ISO 8601 date
// or date-time by the same rules canonical_datetime reads.
bool is_iso_datetime(const QString& text);

// ---- identity contract vocabulary ----

// Canonical identity or immutable revision data is inconsistent.
class ScriptContractError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
    explicit ScriptContractError(const QString& message);
    QString message() const;
};

inline constexpr const char* APP_ID = "pelsa";
inline constexpr const char* PROJECT_ROLE = "script";
inline const std::set<std::string> ANCHOR_STATUSES{"exact", "needs_review", "broken", "relocated"};
inline const std::set<std::string> ANCHOR_EDGES{"after", "before"};
// Anchors in these statuses are never re-tied to a line automatically.
inline const std::set<std::string> FROZEN_ANCHOR_STATUSES{"needs_review", "broken"};
inline const std::set<std::string> REVISION_FIELDS{
    "revision_id", "revision_number", "parent_revision_id", "created_at",
    "script_hash", "anchor_hash", "line_hash_profile",  "script_hash_profile"};
inline const std::set<std::string> ANCHOR_FIELDS{"anchor_id", "line_id", "edge",
                                                 "status", "context_line_hash", "status_reason"};
inline const std::set<std::string> PROJECT_REF_FIELDS{"key", "role", "project_version",
                                                      "project_hash"};
inline const std::set<std::string> PROJECT_KEY_FIELDS{"app_id", "project_id"};

bool is_frozen_anchor_status(const QString& status);

// A value quoted for a contract message: '12', or "it's" when the text
// holds a single quote and no double quote; backslash, the quote and
// non-printable characters escaped.
QString quote_value(const QString& value);

// Members of `value` whose key is not in `known`, in order, deep-copied.
Json _unknown_fields(const Json& value, const std::set<std::string>& known);

// "rev_" and the first 26 hex digits of the canonical SHA-256 of the five
// identifying values.
QString _revision_id(const QString& project_id, qint64 revision_number,
                     const std::optional<QString>& parent_revision_id,
                     const QString& current_script_hash, const QString& current_anchor_hash);

// A first revision carries the metadata time (so two programs agree on
// revision 1); a later one the current UTC time.
QString _revision_created_at(const SubtitleDocument& document,
                             const std::optional<ScriptRevision>& previous);

// ---- anchors, revisions and cue renumbering ----

// Throws ScriptContractError on the first broken rule.
void validate_anchor(const ScriptAnchor& anchor);
// Missing members or values of the wrong kind throw RecordError.
ScriptAnchor anchor_from_mapping(const Json& mapping);
ScriptRevision revision_from_mapping(const Json& mapping);
// Version-5 UUID (URL namespace) of "pelsa-legacy:" + the script hash.
QString legacy_project_id(const QString& current_script_hash);

// Where an edit already decided an anchor goes.
struct AnchorTarget {
    CuePtr cue;
    QString status;
    std::optional<QString> status_reason;
};
using AnchorTargets = std::map<QString, AnchorTarget>;

// Numbers the cues 1..n in list order and carries every anchor to its
// line's new number, or marks it when its line is gone or now ambiguous.
// Never reorders, drops or refuses anything.
void renumber_cues_preserving_anchors(CueList& cues, std::vector<ScriptAnchor>& anchors,
                                      const AnchorTargets* anchor_targets = nullptr);

// ---- document identity contract ----

// Fills missing identifiers, refreshes line and context hashes, re-ties
// live anchors, and publishes a new revision only when the script or
// anchor hash (or a hash profile) changed. Returns the current revision.
// Changes made before a failure stay.
ScriptRevision ensure_document_contract(SubtitleDocument& document,
                                        const std::optional<QString>& created_at = std::nullopt);
ProjectRef project_ref_for(SubtitleDocument& document);
// {project_ref, script_revision, anchors} as the file writes them, without
// carried members.
Json canonical_contract_dict(SubtitleDocument& document);

// ---- contract upgrade of a parsed payload ----

// Re-derives the contract members of a shaped payload in place and refuses
// stored contract data that contradicts its cues. The payload may be left
// partly changed on failure. `hashes_current` says that every cue's
// stored string line_hash and meta.doc_hash were just computed from the
// payload's own cues (a payload the writer built), so they are taken
// instead of computed again.
void normalize_legacy_contract_payload(Json& payload, bool hashes_current = false);
// The known members of a stored project reference (and of its key).
Json _known_project_ref(const Json& value);

// ---- anchor creation and anchor references ----

// Places a new "exact" anchor on one edge of the cue that carries
// `line_id` (text or integer), appends it and runs the contract check, so a
// new revision is published. An empty `anchor_id` gets a fresh one.
ScriptAnchor create_anchor(SubtitleDocument& document, const Json& line_id, const QString& edge,
                           const std::optional<QString>& anchor_id = std::nullopt);
// {script_id, anchor_id, script_version, script_hash, context_line_ref} of
// the current revision, after the contract check.
Json script_anchor_ref(SubtitleDocument& document, const ScriptAnchor& anchor);

}  // namespace tarvo::models
