#pragma once
// Geometric unit segmentation: the visual rows of a PDF cut into recognition
// units. Rows are compared and keyed by identity (the Row object's address),
// never by text or position.
#include "app/leafmill/pdf/geometric_rows.h"
#include "app/leafmill/pdf/geometric_styles.h"
#include "app/leafmill/pdf/geometric_view.h"
#include "app/leafmill/v11/model.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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

}  // namespace leafmill::pdf::geometric_units
