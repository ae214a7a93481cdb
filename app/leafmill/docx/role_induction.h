#pragma once
// Speaker-role induction for Word scripts: learns the speaker names of a
// script from its own line evidence (recurring labels with one dominant
// boundary and varied bodies, extended by the head shapes they share) when
// no known speaker layout matched, and turns the result into a role-names
// profile proposal. Pure, single-threaded functions over immutable inputs;
// nothing is kept between calls. Offsets and lengths count code points.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/line_evidence.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::docx::role_induction {

using Json = nlohmann::ordered_json;
using Text = std::u32string;
// Paragraph ordinal -> full paragraph text.
using Texts = std::map<std::int64_t, std::u32string>;
using Tier = std::string;  // "seed", "shape"
using Flag = std::optional<bool>;

inline constexpr std::string_view INDUCTION_REVISION = "docx-role-induction-2";

struct InductionPolicy {
    std::string revision = std::string(INDUCTION_REVISION);
    std::int64_t seed_min_lines = 2;
    double seed_boundary_share = 0.8;
    double seed_body_variety = 0.5;
    double seed_body_present = 0.8;
    std::int64_t max_tokens = 6;
    std::int64_t grammar_min_labels = 2;
    double isolated_seed_share = 0.1;
    std::int64_t min_letters = 2;
    std::int64_t extension_extra_tokens = 1;
    std::int64_t extension_extra_chars = 8;
    friend bool operator==(const InductionPolicy&, const InductionPolicy&) = default;
};

extern const InductionPolicy POLICY;

// (bold, italic)
using Format = std::pair<Flag, Flag>;
// (boundary, anchor, script, case)
using Group = std::tuple<std::string, std::string, std::string, std::string>;

struct Shape {
    std::string boundary;  // a kind of STRONG
    std::string anchor;    // "start", "run"
    std::string script;    // "alpha", "cjk", "mixed"
    std::string case_;     // "upper", "first_upper", "lower", "uncased"
    Flag bold;
    Flag italic;
    Group group() const { return {boundary, anchor, script, case_}; }
    friend bool operator==(const Shape&, const Shape&) = default;
};
// Sorting order of shapes: the four texts by code point, then bold and
// italic with false before absent before true.
bool operator<(const Shape& a, const Shape& b);

struct HeadEvent {
    std::int64_t line;
    std::int64_t ordinal;
    std::int64_t start;
    std::int64_t end;  // after trailing TRAILING characters were trimmed
    Text label;
    Shape shape;
    Tier tier;
    friend bool operator==(const HeadEvent&, const HeadEvent&) = default;
};

struct InducedRole {
    Text label;
    std::string script;
    Tier tier;
    std::int64_t lines;
    std::vector<std::int64_t> events;  // positions in RoleInduction::events
    friend bool operator==(const InducedRole&, const InducedRole&) = default;
};

struct RoleInduction {
    std::vector<InducedRole> roles;
    std::vector<HeadEvent> events;
    std::vector<Shape> grammar;  // sorted
    std::string policy = std::string(INDUCTION_REVISION);
    // "candidates", "seeds", "grammar_groups", "heading_labels", in that order.
    std::vector<std::pair<std::string, std::int64_t>> notes = {};
    // The count under `key`; std::out_of_range when there is none.
    std::int64_t note(std::string_view key) const;
    friend bool operator==(const RoleInduction&, const RoleInduction&) = default;
};

// One head candidate: one per distinct label span of a line. Mutable only
// while the candidates are collected.
struct Candidate {
    std::int64_t line;
    std::int64_t ordinal;
    std::int64_t start;
    std::int64_t end;
    Text label;
    std::set<std::string> boundaries;
    std::string anchor;  // "start", "run"
    // Stand-alone: ended by the end of its line and by nothing else.
    bool stand_alone() const { return boundaries.size() == 1 && *boundaries.begin() == "eol"; }
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

using CandidateKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;  // (line, start, end)
// In order of first insertion.
using CandidateMap = std::vector<std::pair<CandidateKey, Candidate>>;

// The boundary kinds that can end a candidate, in order of precedence.
extern const std::vector<std::string> STRONG;
extern const std::set<char32_t> TRAILING;
extern const std::set<char32_t> SENTENCE_MARKS;
extern const std::set<char32_t> NUMERALS;
extern const std::set<char32_t> ROMAN;
extern const std::set<char32_t> OPEN_QUOTES;
extern const std::set<char32_t> CLOSE_QUOTES;

// ---- label text -----------------------------------------------------------------------------
std::string _script(std::u32string_view label);
// Script class of the letters of a text; none when it has no letter.
std::optional<std::string> _letter_script(std::u32string_view text);
std::string _case(std::u32string_view label);
bool _label_shaped(std::u32string_view label, const InductionPolicy& policy);
Text _fold(std::u32string_view label);
bool _latin(char32_t c);
Text _skeleton(std::u32string_view label);
// Pieces left after splitting at white space, empty pieces dropped.
std::int64_t _words(std::u32string_view text);

// ---- line context ---------------------------------------------------------------------------
Format _format(const LineFact& fact, std::int64_t start, std::int64_t end);
// std::invalid_argument for a candidate without any STRONG kind.
std::string _boundary(const Candidate& c);
Text _rest(const Texts& texts, const LineFact& fact, std::int64_t end);
Text _body(const Texts& texts, const std::vector<LineFact>& facts, const Candidate& c);
Text _follow(const Texts& texts, const std::vector<LineFact>& facts, const Candidate& c);
bool _foreign_follow(const Texts& texts, const std::vector<LineFact>& facts, const Candidate& c);
std::set<std::int64_t> _quoted_lines(const Texts& texts, const std::vector<LineFact>& facts,
                                     const std::set<std::int64_t>& starts);
bool _record_line(const Texts& texts, const LineFact& fact, const Candidate& c);
using ShapeOf = std::function<Shape(const Candidate&)>;
bool _short_run(const std::vector<Candidate>& cands, const Candidate& c, const ShapeOf& shape);

// ---- candidates, seeds and selection -----------------------------------------------------------
CandidateMap _candidates(const Texts& texts, const std::vector<LineFact>& facts,
                         const std::vector<HeadOpportunity>& opps);
std::set<Text> _seeds(const Texts& texts, const std::vector<LineFact>& facts, const std::vector<Candidate>& cands,
                      const InductionPolicy& policy);
std::vector<Candidate> _select(const Texts& texts, const std::vector<LineFact>& facts,
                                const std::vector<Candidate>& cands, const std::set<Text>& accept,
                                const std::set<Text>& seeds);
// Labels in order of first appearance.
std::vector<std::pair<Text, std::set<std::int64_t>>> _lines_by_label(const std::vector<Candidate>& cands);
std::set<Text> _heading_families(const std::set<Text>& labels, const std::vector<Candidate>& cands);

// ---- grammar of one run ---------------------------------------------------------------------
// Groups in order of first appearance; none: the group's heads showed several formats.
using Grammar = std::vector<std::pair<Group, std::optional<Format>>>;

// The local operations of one induction run. They read the run's facts,
// policy and folded seed labels by reference, so `in_grammar` sees the seed
// folds as they stand at each call.
class InductionRun {
public:
    InductionRun(const std::vector<LineFact>& facts, const InductionPolicy& policy, const std::set<Text>& seed_folds)
        : _facts(facts), _policy(policy), _seed_folds(seed_folds) {}
    Shape shape(const Candidate& c) const;
    Grammar grammar_groups(const std::vector<Candidate>& events) const;
    bool in_grammar(const Grammar& groups, const Shape& sh, std::u32string_view label = U"") const;

private:
    const std::vector<LineFact>& _facts;
    const InductionPolicy& _policy;
    const std::set<Text>& _seed_folds;
};

// ---- entry points ---------------------------------------------------------------------------
struct InductionOptions {
    bool include_tables = true;
    const InductionPolicy* policy = nullptr;  // null: POLICY
};

// Errors of the callees (line evidence) reach the caller unchanged.
RoleInduction induce_roles(const DocumentIR& document, const std::optional<std::vector<LineFact>>& facts = std::nullopt,
                           const std::optional<std::vector<HeadOpportunity>>& opportunities = std::nullopt,
                           const InductionOptions& options = {});

struct ProposalAnswer {
    Json detection;  // the detection given, or a new "matched" one with the role-names profile
    std::optional<RoleInduction> induction;  // none when the induction itself failed
};

// Every failure of the induction and validation is absorbed and answers the
// detection given; a cancellation (leafmill::Cancelled) is not a failure and
// passes through.
ProposalAnswer role_names_proposal(const DocumentIR& ir, const Json& detection);

std::size_t hash_value(const Shape& s);

}  // namespace leafmill::docx::role_induction

template <>
struct std::hash<leafmill::docx::role_induction::Shape> {
    std::size_t operator()(const leafmill::docx::role_induction::Shape& s) const {
        return leafmill::docx::role_induction::hash_value(s);
    }
};
