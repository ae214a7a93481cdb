#pragma once
// Translation append: an existing authoring document in its source language
// and a second authoring document holding a translation of the same script.
// The host parses a request (parse_request), asks for a character pairing
// (suggest_roles) and then for the placement of every translated text onto
// the source's blocks (align). align proves its own answer with
// check_conservation before returning it. Nothing is kept between calls;
// the module holds only its constants.
#include "app/leafmill/bilingual/group_aligner.h"
#include "app/leafmill/bilingual/ir_session.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::translation_append {

using Json = nlohmann::ordered_json;
using bilingual::ir_session::BilingualError;
using bilingual::group_aligner::CoarseGroup;
using bilingual::group_aligner::CoarseGroupAligner;
using bilingual::group_aligner::CoarseUnit;
using bilingual::group_aligner::SimilarityScorer;

inline constexpr std::string_view VERSION = "1";
extern const std::set<std::string> ROLES_KEYS;  // a role-suggestion request
extern const std::set<std::string> ALIGN_KEYS;  // an alignment request: ROLES_KEYS and "roles"
extern const std::set<std::string> ROLE_KEYS;   // one item of "roles"
// Block types that carry script text.
extern const std::set<std::string> NARRATIVE;

// A broken internal invariant of the alignment, never a fault of the
// request; it carries only its message.
class ConservationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Translation character id -> source character id (null: none), in the
// order of the request's items.
using Roles = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct AppendRequest {
    std::string source_language;
    std::string language;
    Json document;
    Json translation;
    std::int64_t revision;
    Roles roles;
};

// One entry of speech or stage text of one document.
struct Entry {
    std::int64_t index;  // in the document's full block list
    std::string block_id;
    std::string kind;
    std::string text;
    std::optional<std::string> character;
    std::int64_t position;
    bool operator==(const Entry&) const = default;
};

// ---- the host's document-snapshot parser -------------------------------------------------------
// Our stand-in for the host's check of one authoring document: the
// authoring schema and its references, plus the keys this module reads
// ("revision" included). Its result is not used.
class DocumentSnapshotError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
void parse_document_snapshot(const Json& value);
// The host's blank-text test.
bool is_blank(std::string_view text);

// ---- request ------------------------------------------------------------------------------
// `roles`: false for a role-suggestion request, true for an alignment
// request. Every rejection is BilingualError "MALFORMED_REQUEST" without
// issues or reason; a snapshot refusal is nested in it as its cause.
AppendRequest parse_request(const Json& value, bool roles);
BilingualError _malformed();
Roles _roles(const Json& value, const Json& document, const Json& translation);

// ---- role suggestion ------------------------------------------------------------------------
Json suggest_roles(const AppendRequest& request);
// Character id -> label (canonical display name; the k-th of one name gets
// NUL and k appended), in character order.
std::vector<std::pair<std::string, std::string>> _labels(const Json& document);
// The label of each change of speaker among the narrative, non-blank blocks.
std::vector<std::string> _head_sequence(const Json& document,
                                        const std::vector<std::pair<std::string, std::string>>& labels);

// ---- entries ------------------------------------------------------------------------------
struct Entries {
    std::vector<Entry> entries;
    std::vector<CoarseUnit> units;
    std::vector<std::size_t> owners;  // entry index of each unit
};
using CharacterOf = std::function<std::optional<std::string>(const Json& block)>;
Entries _entries(const Json& blocks, const CharacterOf& character, std::string_view side, std::int64_t first);

// ---- alignment ----------------------------------------------------------------------------
CoarseGroupAligner default_aligner(std::string_view source_language, std::string_view language);
// A supplied aligner is used as it is, and `scorer` is then ignored.
Json align(const AppendRequest& request, const SimilarityScorer& scorer = nullptr,
           CoarseGroupAligner* aligner = nullptr);
void _check_groups(const std::vector<CoarseGroup>& groups, std::size_t sources, std::size_t targets);

// (source entry index, first translation entry index, last translation entry index).
using AnchorSpan = std::tuple<std::size_t, std::size_t, std::size_t>;
// Translation entry index -> source entry index.
using Placed = std::map<std::size_t, std::size_t>;
// The anchors of the groups that give one source speech one or more
// translation speeches, their speech placements added to `placed`; a group
// mixing characters (or empty) is ConservationError.
std::vector<AnchorSpan> _anchors(const std::vector<CoarseGroup>& groups, const Entries& source,
                                 const Entries& translation, Placed& placed);
// Pairs the stage directions of each stretch between anchors when both
// sides hold as many; returns the number of pairs added to `placed`.
std::int64_t _stage_directions(const std::vector<Entry>& source, const std::vector<Entry>& translation,
                               const std::vector<AnchorSpan>& anchors, Placed& placed);

// ---- conservation -------------------------------------------------------------------------
// `members`: the translation block ids of each assignment, then one list
// per unplaced item.
void check_conservation(const AppendRequest& request, const Json& result,
                        const std::vector<std::vector<std::string>>& members);

}  // namespace leafmill::translation_append
