#pragma once
// Geometric unit segmentation: the visual rows of a PDF cut into recognition
// units. Rows are compared and keyed by identity (the Row object's address),
// never by text or position.
#include "app/leafmill/pdf/geometric_rows.h"
#include "app/leafmill/pdf/geometric_styles.h"
#include "app/leafmill/pdf/geometric_view.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/model.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

namespace leafmill::pdf::geometric_units {

// --- Row tests: header shapes, rules, census, brackets, margins, corridors ---

using geometric_rows::GeometricRows;
using geometric_rows::GeometryBudget;
using geometric_rows::Page;
using geometric_rows::Row;
using geometric_styles::RowStyle;

// The characters of HWS, stripped from the ends of texts.
const std::u32string& HWS_CHARS();

// "in-page" or "cross-page" (declared with the geometric view).
using pdf::Condition;
// Where the segmenter reports a row to be.
using Address = nlohmann::ordered_json;

// A forced join decision for one seam: the open unit's last row is `a` and
// the candidate is `b` (both by identity).
struct Flip {
    const Row* a;
    const Row* b;
    bool join;
};

// The label before the first colon outside brackets, trimmed of HWS, when
// it is non-empty, holds no line feed and holds a letter.
std::optional<std::u32string> header_base(const std::u32string& text);
bool masked_header_shape(const std::u32string& text);
// "header" (the inline matcher accepts the whole text), "header_shape"
// (only the shape), or no value.
std::optional<std::string> header_cause(const std::u32string& text);

// header_base read incrementally over texts fed one after another.
class Head {
public:
    void feed(std::u32string_view text);
    // label_key of the base once settled, unbroken and with no bracket open.
    std::optional<std::u32string> header_key();

    std::vector<std::string> stack = {};
    bool broken = false;
    std::optional<std::u32string> visible = std::u32string{};
    std::optional<std::u32string> base = std::nullopt;
    std::optional<std::u32string> key = std::nullopt;
};

// The opening delimiter a text begins with: kind "class" with the bracket
// class as value and an empty close, or kind "custom" with the pair's texts.
struct Opener {
    std::string kind;
    std::u32string value;
    std::u32string close;
    friend bool operator==(const Opener&, const Opener&) = default;
};

// Follows a bracketed passage that opens a unit across the unit's rows.
class Brackets {
public:
    // `text` is the first row's text with its leading HWS removed.
    Brackets(Opener opener, std::u32string_view text);
    void feed(std::u32string_view text);

    Opener opener;
    std::int64_t depth = 0;
    std::u32string tail = {};
    bool closed = false;
};

// The unit begins with one of the values followed by what the separator
// asks for ("NONE", "WHITESPACE", "DASH", "COLON").
bool prefix_form(std::u32string_view unit, const std::vector<std::u32string>& values, std::string_view separator);

using StyledRows = std::map<const Row*, RowStyle>;

// The profile's stage-direction and cue rules (text-style rules left out)
// and the styled rows, tested row by row. Shares the profile's rules: the
// profile must outlive it.
class Rules {
public:
    explicit Rules(const v11::ImportProfile& profile, std::shared_ptr<const StyledRows> styled = nullptr);

    // "style" for a styled row (by identity).
    std::optional<std::string> style_cause(const Row& row) const;
    // "classification" (a rule matches the whole text) or "opener" (the text
    // opens a delimiter it does not close).
    std::optional<std::string> classification_cause(const std::u32string& text) const;
    std::optional<Opener> opener(std::u32string_view text) const;
    bool prefix_row(std::u32string_view text) const;

    std::vector<const v11::Rule*> rules;
    std::vector<const v11::Delimiter*> delimiters;
    std::vector<const v11::Prefix*> prefixes;
    std::shared_ptr<const StyledRows> styled;

private:
    std::vector<std::vector<std::u32string>> _prefix_values;  // per prefix rule, in UTF-32
    std::vector<std::vector<std::pair<std::u32string, std::u32string>>> _custom;  // per delimiter rule
};

// Speaker names that stand alone on at least two body rows.
struct SeparateHeaders {
    std::shared_ptr<const Rules> rules;
    std::set<std::u32string> keys;
    std::set<const Row*> rows = {};

    std::optional<std::u32string> key(const std::u32string& text) const;
    std::optional<std::string> cause(const std::u32string& text) const;
    bool header_row(const Row& row) const;
};

// One pass over the body rows, charging len × (rules + 2) + 1 per row.
SeparateHeaders separate_headers(const GeometricRows& rows, std::shared_ptr<const Rules> rules,
                                 GeometryBudget& budget);
// The header fact of a body row: from the census when there is one, from the
// header shape alone otherwise.
std::optional<std::string> body_header(const Row& row, const SeparateHeaders* separate);

// --- Track margins and wrap slack ---

// Keyed by row identity: one entry per body row given to track_margins.
using Margins = std::map<const Row*, std::optional<double>>;
// How many body rows took their margin from where: "track",
// "file_short_track", "file_sparse_track"; unused keys are absent.
using MarginSources = std::map<std::string, std::int64_t>;

// Half an average character of tolerance before a row's margin.
inline constexpr double WRAP_TOLERANCE = 0.5;

// The sorted value at index trunc(q × (n − 1)); std::out_of_range when empty.
double percentile(std::vector<double> values, double q);
// A right margin per body row: its track's own when the track (rows of one
// rounded left edge) has enough rows reaching far enough right, else the file's.
std::pair<Margins, MarginSources> track_margins(const std::vector<const Row*>& body);
// (soft, slack): whether the first word of b would not have fitted on a
// before a's margin, and by how many of b's characters it overshoots.
std::pair<bool, std::optional<double>> wrap_slack(const Row& a, const Row& b, const Margins& margins);
// Mean width of one character of the row.
double char_width(const Row& row);

// --- Near-join reasons and corridors ---

extern const std::set<char32_t> FINAL_MARKS;
extern const std::set<char32_t> CLOSING;
extern const std::set<char32_t> OPENING;

// "sentence_end" and "script_change", in this order, for a pair the
// segmenter joined.
std::vector<std::string> near_join_reasons(const Row& a, const Row& b);
// A kept row or an image of the page reaches into the band between the
// rows' centres across their joint width. Charges rows + images first.
bool corridor_blocked(const Page& page, const Row& a, const Row& b, GeometryBudget& budget);

// --- end of the row-test section ---


// --- Records of the segmentation: units, the segmenter and its result ---

using geometric_rows::G;
using geometric_rows::GeometryBudgetExceeded;
using geometric_rows::PagePtr;
using geometric_rows::RowPtr;
using v11::FormatState;

using Json = nlohmann::ordered_json;
// A break or join cause.
using Cause = std::string;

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

// The facts of a followed by b, computed: the wrap and its slack under the
// margins, b's header fact under the separate headers (or its header shape
// without them), and b's classification or else its style cause. Charges
// nothing; callers charge len(b.text) × (rules + 2) + 1 first.
PairFacts compute_facts(const Row& a, const Row& b, const Margins& margins, const Rules& rules,
                        const SeparateHeaders* separate);

// A join taken back after segmentation: (upper, lower, "header" or "style").
struct WithdrawnJoin {
    RowPtr a;
    RowPtr b;
    std::string kind;
};

// The state of one segmentation run; lives for one call of `segment`.
class Segmenter {
public:
    Segmenter(std::vector<PagePtr> pages, std::shared_ptr<const Rules> rules, Margins margins,
              std::map<RowPair, PairFacts> pair_facts, GeometryBudget& budget,
              std::set<std::u32string> anchored = {}, std::optional<SeparateHeaders> separate = std::nullopt)
        : pages(std::move(pages)), rules(std::move(rules)), margins(std::move(margins)),
          pair_facts(std::move(pair_facts)), budget(budget), anchored(std::move(anchored)),
          separate(std::move(separate)) {}

    std::vector<PagePtr> pages;
    std::shared_ptr<const Rules> rules;
    Margins margins;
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

    // Field by field; the separate headers by their keys, rows and rules.
    friend bool operator==(const GeometricUnits&, const GeometricUnits&);
};

// A real of the reports: rounded half to even at 3 places, null when absent.
Json report_real(const std::optional<double>& value);
// The seam between the end of `upper` and the start of `lower` has a class;
// an empty text stands for a missing character.
bool has_seam(const std::u32string& upper, const std::u32string& lower);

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

}  // namespace leafmill::pdf::geometric_units
