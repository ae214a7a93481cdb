#pragma once
// Geometric unit segmentation: the body rows of a PDF script cut into units
// (runs of rows of one speech, one stage direction or one speaker header),
// every join between two rows proven and every break counted under its
// cause, all work charged to one step budget per segmentation.
//
// Rows are the records of the geometric rows and are never copied: every
// table keyed by a row is keyed by the row's address, and the result keeps
// the rows by shared pointer, so its keys stay valid while it lives.
#include "app/leafmill/pdf/geometric_rows.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/model.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::pdf::geometric_styles {
class LineStyles;
}

namespace leafmill::pdf::geometric_units {

using geometric_rows::G;
using geometric_rows::GeometricRows;
using geometric_rows::GeometryBudget;
using geometric_rows::GeometryBudgetExceeded;
using geometric_rows::Page;
using geometric_rows::PagePtr;
using geometric_rows::Row;
using geometric_rows::RowPtr;
using v11::FormatState;

// ============================================================================
// Records, aliases and constants of the segmentation
// ============================================================================

// Horizontal white space (space, U+3000, tab, U+00A0): only ever a set of
// characters to strip or test, so its order means nothing.
inline constexpr std::u32string_view HWS_CHARS = U"\u0020\u3000\u0009\u00A0";
// Sentence-final marks.
inline constexpr std::u32string_view FINAL_MARKS =
    U"!.?\u2026\u203C\u2047\u2048\u2049\u3002\uFF01\uFF1F";
// Closing marks that may stand after a sentence end.
inline constexpr std::u32string_view CLOSING =
    U"\"')]\u00BB\u2019\u201D\u300D\u300F\u3011\u3015\uFF09";
// Opening marks that may stand before a sentence start.
inline constexpr std::u32string_view OPENING =
    U"\"'(-[\u00AB\u2013\u2014\u2018\u201C\u300C\u300E\u3010\u3014\uFF08";

// "in-page" or "cross-page".
using Condition = std::string;
// A row of the reports: {"page", "row", "lines"}; report records are JSON
// objects in their written key order.
using Json = nlohmann::ordered_json;
using Address = Json;
// "stage" or "ambiguous".
using RowStyle = std::string;
// The style marks of rows, by row identity.
using StyledRows = std::map<const Row*, RowStyle>;
// A break or join cause.
using Cause = std::string;

// A forced decision for one pair of rows: when the open unit ends with
// `upper` and the next row is `lower` (both by identity), join when `join`
// is true and break with "flip" otherwise.
struct Flip {
    RowPtr upper;
    RowPtr lower;
    bool join;
};

// How a bracketed stage text opens: ("class", bracket class, empty) or
// ("custom", opening delimiter, closing delimiter).
struct Opener {
    std::string kind;
    std::u32string value;
    std::u32string close;
    friend bool operator==(const Opener&, const Opener&) = default;
};

// Tracks the opening of a unit over its rows: the bracket nesting and the
// visible text before the first colon outside brackets.
struct Head {
    std::vector<std::string> stack = {};  // bracket classes open, innermost last
    bool broken = false;
    std::optional<std::u32string> visible = std::u32string{};  // none once the colon is read
    std::optional<std::u32string> base = std::nullopt;
    std::optional<std::u32string> key = std::nullopt;

    // Texts fed one after another read as one text.
    void feed(std::u32string_view text);
    // The label key of the base; none while broken, while a bracket is open
    // or without a base. Computed once and kept.
    std::optional<std::u32string> header_key();
};

// The bracketed passage (or custom delimiter pair) a unit opens with.
struct Brackets {
    // `text` is the first row's text without its leading horizontal white
    // space; it is fed at once.
    Brackets(Opener opener, std::u32string_view text);
    void feed(std::u32string_view text);

    Opener opener;
    std::int64_t depth = 0;
    std::u32string tail = {};
    bool closed = false;
};

// The profile rules in force for one segmentation and the styled rows.
class Rules {
public:
    explicit Rules(const v11::ImportProfile& profile, std::optional<StyledRows> styled = std::nullopt);

    // Stage-direction then cue rules, text-style rules left out.
    std::vector<v11::Rule> rules;
    std::vector<v11::Delimiter> delimiters;
    std::vector<v11::Prefix> prefixes;
    StyledRows styled;

    // "style" for a row with a style mark.
    std::optional<Cause> style_cause(const Row& row) const;
    // "classification", "opener" or none.
    std::optional<Cause> classification_cause(std::u32string_view text) const;
    std::optional<Opener> opener(std::u32string_view text) const;
    bool prefix_row(std::u32string_view text) const;

    friend bool operator==(const Rules&, const Rules&) = default;
};

// The separate-line speaker headers of a document.
struct SeparateHeaders {
    Rules rules;
    std::set<std::u32string> keys;
    std::set<const Row*> rows = {};

    std::optional<std::u32string> key(std::u32string_view text) const;
    std::optional<Cause> cause(std::u32string_view text) const;
    bool header_row(const Row& row) const;

    friend bool operator==(const SeparateHeaders&, const SeparateHeaders&) = default;
};

// One unit while it is built. Held by shared pointer and compared by
// identity.
struct UnitState {
    UnitState(std::vector<RowPtr> rows, Cause start_cause, bool prefix, std::optional<Brackets> brackets,
              Head head, bool style = false)
        : rows(std::move(rows)), start_cause(std::move(start_cause)), prefix(prefix), brackets(std::move(brackets)),
          head(std::move(head)), style(style) {}
    UnitState(const UnitState&) = delete;
    UnitState& operator=(const UnitState&) = delete;

    std::vector<RowPtr> rows;
    Cause start_cause;
    bool prefix;
    std::optional<Brackets> brackets;
    Head head;
    bool style = false;

    // The bracket the unit opened with has closed; never for a unit without one.
    bool closed() const;
    // Appends the row and feeds the bracket tracker, not the head.
    void extend(RowPtr row);
};
using UnitPtr = std::shared_ptr<UnitState>;

// (soft, slack, header, classification) of an upper row and the row below it.
struct PairFacts {
    bool soft;
    std::optional<double> slack;
    std::optional<Cause> header;          // "header", "header_shape"
    std::optional<Cause> classification;  // "classification", "opener", "style"
    friend bool operator==(const PairFacts&, const PairFacts&) = default;
};
using RowPair = std::pair<const Row*, const Row*>;

// A join taken back after segmentation: (upper, lower, "header" or "style").
struct WithdrawnJoin {
    RowPtr a;
    RowPtr b;
    std::string kind;
};

// The state of one segmentation run; lives for one call of `segment`.
class Segmenter {
public:
    Segmenter(std::vector<PagePtr> pages, Rules rules, std::map<const Row*, std::optional<double>> margins,
              std::map<RowPair, PairFacts> pair_facts, GeometryBudget& budget,
              std::set<std::u32string> anchored = {}, std::optional<SeparateHeaders> separate = std::nullopt)
        : pages(std::move(pages)), rules(std::move(rules)), margins(std::move(margins)),
          pair_facts(std::move(pair_facts)), budget(budget), anchored(std::move(anchored)),
          separate(std::move(separate)) {}

    std::vector<PagePtr> pages;
    Rules rules;
    std::map<const Row*, std::optional<double>> margins;
    std::map<RowPair, PairFacts> pair_facts;
    GeometryBudget& budget;
    std::set<std::u32string> anchored;
    std::optional<SeparateHeaders> separate;
    std::map<Cause, std::int64_t> breaks = {};
    std::vector<Json> header_breaks = {};
    std::vector<Json> near = {};
    std::vector<Json> continuations = {};
    std::vector<Json> unanchored = {};

    // "header" or "header_shape" of a lone text, from the separate headers
    // when the document has them.
    std::optional<Cause> header_of(std::u32string_view text) const;
    // The stored facts of the pair, or facts computed (and charged) anew.
    PairFacts facts(const Row& a, const Row& b);
    // The first textual or unit-state reason why b cannot join the unit
    // that ends with a, and the wrap slack. May feed the unit's head.
    std::pair<std::optional<Cause>, std::optional<double>> common_conditions(const Row& a, const Row& b,
                                                                             UnitState& state);
    bool begins_unanchored(Head& head) const;
    UnitPtr start(const RowPtr& row, const Cause& cause);
    // None when b, the first body row of page p, continues the open unit;
    // otherwise the refusal cause, counted.
    std::optional<Cause> cross_page(std::size_t p, UnitState& state, const RowPtr& b);
    // Counts the cause and hands it back.
    Cause fail(const Cause& cause);
    // Takes withdrawn joins out of the records and counts them as breaks.
    void withdraw(const std::vector<WithdrawnJoin>& withdrawn);
};

// The result of one segmentation.
struct GeometricUnits {
    Condition condition;
    std::vector<std::vector<RowPtr>> units;
    std::vector<Cause> start_causes;
    std::map<Cause, std::int64_t> breaks;
    std::int64_t joins;
    std::optional<double> reference_pitch;
    std::map<std::string, std::int64_t> margin_sources;
    std::vector<Json> header_breaks;
    std::vector<Json> near_joins;
    std::vector<Json> page_continuations;
    std::int64_t steps = 0;
    std::vector<Json> unanchored_headers = {};
    std::int64_t anchored_bases = 0;
    std::set<std::u32string> anchored = {};
    std::set<std::int64_t> wrapped_into = {};
    std::optional<SeparateHeaders> separate = std::nullopt;
    std::map<std::int64_t, FormatState> styles = {};
    std::set<std::int64_t> style_ambiguous = {};
    std::optional<std::pair<std::int64_t, std::int64_t>> style_rows = std::nullopt;
    StyledRows marks = {};

    friend bool operator==(const GeometricUnits&, const GeometricUnits&) = default;
};

// The report address of a row: its page, its ordinal and its distinct line
// addresses in ascending order.
Address address(const std::vector<PagePtr>& pages, const Row& row);

// (page of "a", row of "a", page of "b", row of "b") of a report record;
// std::logic_error when "a" or "b" is not an address.
std::array<std::int64_t, 4> ends(const Json& item);

// Splits finished units at the separate-line header rows and styled rows
// they hold, unless the profile classifies the unit's whole text; the exempt
// join is never taken back. Returns the units and the joins withdrawn.
std::pair<std::vector<UnitPtr>, std::vector<WithdrawnJoin>>
withdraw_exception(const std::vector<UnitPtr>& units, const SeparateHeaders& separate, GeometryBudget& budget,
                   const std::optional<std::pair<const Row*, const Row*>>& exempt = std::nullopt);

// Segments the body rows under `condition` with a budget of `limit` steps
// (G.units_budget when absent). `force` needs a profile with the separate
// speaker layout (std::logic_error otherwise). GeometryBudgetExceeded
// passes out; the inputs are not changed.
GeometricUnits segment(const GeometricRows& rows, const v11::ImportProfile& profile, const Condition& condition,
                       std::optional<std::int64_t> limit = std::nullopt, const Flip* force = nullptr,
                       const geometric_styles::LineStyles* styles = nullptr);

// The ids of the source lines that carry the speaker header at the start of
// the row (from its first visible character to its colon), first met first.
std::vector<std::string> header_lines(const Row& row);

// The units that open with a speaker header whose key is not anchored and
// that are wrapped into or have a header line among `uncertified`.
std::set<std::int64_t> unresolved_headers(const GeometricUnits& units, const std::set<std::string>& uncertified);

// ============================================================================
// Header shapes, segmentation rules, separate-header census, bracket
// tracking, track margins and near-join reasons
// ============================================================================

}  // namespace leafmill::pdf::geometric_units
