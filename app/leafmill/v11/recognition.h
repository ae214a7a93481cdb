#pragma once
// Recognition: a prepared source read under its confirmed roster. Every unit,
// or every part of a unit, becomes dialogue of a character, a stage direction
// or plain text; speaker headers are consumed or kept per layout; PDF output
// is put into page-geometry or tagged-structure order; and the result is one
// immutable value whose projection accounts for every source character once.
//
// A call keeps nothing between calls and starts no threads. Every failure
// ends it: a condition of the input is a std::invalid_argument with a fixed
// message, a broken internal invariant an InvariantError without one.
#include "app/leafmill/docx/profile_detector.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/ledger.h"
#include "app/leafmill/v11/roster.h"
#include "app/leafmill/v11/source.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::v11 {

// Closed vocabularies, held as their exact texts.
using IssueCode = std::string;
inline constexpr std::string_view ISSUE_CODES[] = {
    "UNCLASSIFIED_CONTENT",    "UNUSED_SPEAKER_HEADER",  "UNRESOLVED_SPEAKER",
    "EXCLUDED_SOURCE_CONTENT", "SCENE_HEADING_FALLBACK", "CUE_EFFECT_FALLBACK",
    "STRUCTURAL_AMBIGUITY",    "UNSUPPORTED_SOURCE_CONTENT", "NFC_CANONICALIZATION"};

using LetterScript = std::string;  // "alpha", "cjk", "mixed"
extern const std::set<LetterScript> SINGLE_SCRIPTS;

struct RecognitionIssue {
    IssueCode code;
    std::optional<std::int64_t> source_ordinal;
    std::optional<std::string> block_id = std::nullopt;
    friend bool operator==(const RecognitionIssue&, const RecognitionIssue&) = default;
};

struct BlockIdentity {
    std::string block_id;
    std::optional<std::string> character_id;
    std::optional<std::u32string> speaker_hint = std::nullopt;
    std::optional<std::string> candidate_id = std::nullopt;
    std::optional<std::string> occurrence_id = std::nullopt;
    std::optional<std::string> partner_occurrence_id = std::nullopt;
    std::optional<std::string> partner_candidate_id = std::nullopt;
    friend bool operator==(const BlockIdentity&, const BlockIdentity&) = default;
};

// Block id to identity, keys in order of first appearance.
class IdentityMap {
public:
    void put(const BlockIdentity& identity);
    const BlockIdentity* find(std::string_view block_id) const;
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    const std::vector<std::pair<std::string, BlockIdentity>>& entries() const { return _entries; }

private:
    std::vector<std::pair<std::string, BlockIdentity>> _entries;
    std::map<std::string, std::size_t, std::less<>> _index;
};

struct Recognition {
    std::shared_ptr<const SourceContext> source_context;
    std::shared_ptr<const Projection> projection;
    std::vector<BlockIdentity> identities;
    std::vector<RecognitionIssue> issues;
    std::int64_t unavailable_source_count = 0;
    std::vector<Occurrence> occurrences = {};

    // The projection's own blocks, in presentation order.
    const std::vector<RecognizedBlock>& blocks() const { return projection->blocks; }
    // Built anew on every call: a repeated block id keeps its first position
    // and maps to the last identity.
    IdentityMap identity_by_block() const;
    friend bool operator==(const Recognition& a, const Recognition& b);
};

struct RecognizeOptions {
    bool recognize_unresolved = false;
    bool allow_recovery = true;
    // The Word detection of the very document the source was prepared from.
    const docx::DocxProfileContext* format_context = nullptr;
    bool cross_script = false;
};

Recognition recognize(const std::shared_ptr<const PreparedSource>& source, const std::shared_ptr<const Roster>& roster,
                      const RecognizeOptions& options = {});

// ---- recovery anchors ------------------------------------------------------------------

// Unit id to the speaker-label paragraphs whose detected bodies hold an
// excluded header of that unit. Empty outside a Word Separate source whose
// own detection selected a layout.
std::map<std::string, std::set<std::string>> recovery_anchors(const PreparedSource& source, const Roster& roster,
                                                              const docx::DocxProfileContext* context);

// ---- letter scripts and counterparts ------------------------------------------------------

// "cjk", "alpha", "mixed", or absent for a text without letters.
std::optional<LetterScript> letter_script(std::u32string_view text);

using KeyPair = std::pair<std::u32string, std::u32string>;
using PairCounts = std::map<KeyPair, std::int64_t>;
// Label-key pairs (earlier, later) whose two keys are each other's single
// most frequent cross-script neighbour, from the dominant direction.
std::set<KeyPair> counterpart_keys(const std::vector<Occurrence>& occurrences);
PairCounts _mutual_best(const PairCounts& counts);

// ---- span trimming -----------------------------------------------------------------------

// The span narrowed past horizontal white space (and line feeds, unless pdf).
std::pair<std::int64_t, std::int64_t> _trim(std::u32string_view text, std::int64_t start, std::int64_t end, bool pdf);

// ---- presentation orders -------------------------------------------------------------------

struct PdfEvent {
    std::vector<std::int64_t> anchor;
    std::vector<std::int64_t> first;
    std::vector<RecognizedBlock> blocks;
    double bottom;
    double top;
    bool vertical_valid() const;
    friend bool operator==(const PdfEvent&, const PdfEvent&) = default;
};

// One page's events in reading order.
std::vector<PdfEvent> _pdf_event_order(const std::vector<PdfEvent>& events);
// The projection's blocks in page-geometry order (line-unit PDF sources).
std::shared_ptr<const Projection> _pdf_presentation(const PreparedSource& source, const Projection& projection);
// The projection's blocks in unit order with uncertified lines slotted in (structure sources).
std::shared_ptr<const Projection> _structure_presentation(const PreparedSource& source, const Projection& projection);
std::pair<std::int64_t, std::int64_t> _unit_offsets(const RecognizedBlock& block);

// ---- unavailable content -------------------------------------------------------------------

std::pair<std::int64_t, std::vector<RecognitionIssue>> _unavailable(const PreparedSource& source);

std::size_t hash_value(const PdfEvent&);

}  // namespace leafmill::v11

LEAFMILL_STD_HASH(leafmill::v11::PdfEvent)
