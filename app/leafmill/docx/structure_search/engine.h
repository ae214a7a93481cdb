#pragma once
// The Word structure search: reads each paragraph once into a fact, tries a
// closed family of speaker layouts with optional stage-direction rules,
// compiles each combination into a validated version-11 profile, scores every
// distinct profile against the document and proposes the best unambiguous
// one. Integer arithmetic only; offsets count code points of paragraph texts.
// Pure computation on the caller's thread.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/structure_search/policy.h"
#include "app/leafmill/grammar.h"
#include "app/leafmill/v11/model.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::docx::structure_search {

using Json = nlohmann::ordered_json;

// Closed enumerations, held as their exact texts.
using Placement = std::string;  // "whole", "paragraph", "line", "style", "head_line"
using Scope = std::string;      // "following", "none", "blank_separated", "next_marker"
inline constexpr const char* PLACEMENTS[] = {"whole", "paragraph", "line", "style", "head_line"};
inline constexpr const char* SCOPES[] = {"following", "none", "blank_separated", "next_marker"};

// (paragraph ordinal, start, end): sorts by paragraph, then position.
using LocatedSpan = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

struct Marker {
    std::u32string label;
    TextSpan header;
    std::optional<TextSpan> body;
    std::int64_t line_start = 0;
    friend bool operator==(const Marker&, const Marker&) = default;
};

struct Fact {
    IRParagraph paragraph;
    std::int64_t segment;
    bool blank_before;
    std::optional<Marker> whole;
    std::optional<Marker> paragraph_marker;
    std::vector<Marker> lines;
    bool italic;
    bool bold;
    std::optional<Marker> head = std::nullopt;
    // The paragraph's text in code points, the space of every offset above.
    std::u32string text = {};
    friend bool operator==(const Fact&, const Fact&) = default;

    // Id of the paragraph's style, absent without one.
    std::optional<std::string> style() const;
};

struct Program {
    Placement placement;
    Scope scope;
    std::vector<std::string> speaker_styles = {};
    std::vector<std::string> body_styles = {};
    friend bool operator==(const Program&, const Program&) = default;
};

struct Evaluation {
    v11::ImportProfile profile;
    std::set<LocatedSpan> markers;
    std::set<std::int64_t> support;
    std::int64_t body_mass;
    std::int64_t contradictions;
    std::int64_t stage_witnesses;
    std::int64_t complexity;
    bool passed;
    friend bool operator==(const Evaluation&, const Evaluation&) = default;

    // Support, body mass, stage witnesses, -contradictions, -complexity;
    // greater is better, compared element by element.
    std::array<std::int64_t, 5> rank() const;
};

struct SearchResult {
    std::optional<v11::ImportProfile> proposal;
    bool ambiguous;
    bool limit_reached;
    std::int64_t candidate_count;
    std::int64_t supported_count;
    std::int64_t fact_count;
    std::vector<std::pair<std::string, std::string>> programs;
    std::vector<Evaluation> evaluations;
    friend bool operator==(const SearchResult&, const SearchResult&) = default;

    // policy (always POLICY's revision), candidateCount, supportedCount,
    // factCount, programs, ambiguous, limitReached, proposal (or null).
    Json summary() const;
};

class SearchCancelled : public std::runtime_error {
public:
    SearchCancelled() : std::runtime_error("DOCX structure search cancelled") {}
};

bool _shape(const std::u32string& label, const SearchPolicy& policy);
// attribute: "effective_bold", "effective_italic" or "effective_underline".
bool _whole_format(const IRParagraph& paragraph, const std::string& attribute);

std::vector<Fact> _facts(const DocumentIR& document, bool include_tables, const SearchPolicy& policy);
std::vector<Marker> _markers(const Fact& fact, const Program& program);

// (programs, limited)
std::pair<std::vector<Program>, bool> _programs(const std::vector<Fact>& facts, const SearchPolicy& policy);
// (stage atoms, limited)
std::pair<std::vector<Json>, bool> _stage_atoms(const std::vector<Fact>& facts, const SearchPolicy& policy);
// std::invalid_argument "unsupported native search program" when the
// combination does not validate.
v11::ImportProfile _compile(const Program& program, const std::vector<Json>& stage, const DocumentIR& document);
bool _stage_matches(const Fact& fact, const std::vector<v11::Rule>& rules);

std::int64_t _union_mass(const std::vector<LocatedSpan>& spans);
Evaluation _evaluate(const v11::ImportProfile& profile, const Program& program, const std::vector<Fact>& facts,
                     const SearchPolicy& policy);
// Canonical text of a profile without its version: the identity of a candidate.
std::string _signature(const v11::ImportProfile& profile);
Program _baseline_program(const v11::ImportProfile& profile);

struct SearchOptions {
    bool include_tables = true;
    const SearchPolicy* policy = nullptr;  // null: POLICY
    std::function<bool()> is_cancelled = nullptr;
};

// SearchCancelled when is_cancelled answers true at a checkpoint; every
// other error of the callees or the callback propagates.
SearchResult search(const DocumentIR& document, const std::optional<v11::ImportProfile>& baseline = std::nullopt,
                    const SearchOptions& options = {});

std::size_t hash_value(const Marker&);
std::size_t hash_value(const Program&);

}  // namespace leafmill::docx::structure_search

LEAFMILL_STD_HASH(leafmill::docx::structure_search::Marker)
LEAFMILL_STD_HASH(leafmill::docx::structure_search::Program)
