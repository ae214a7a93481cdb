#pragma once
// The layout-candidate analysis of one evidence page: its candidate lines,
// regions and reading-order succession, bounded by a cooperative work budget
// and checked against the page before it is returned. Records are plain
// values set whole when built; a changed record is a copy with fields
// replaced.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/glyphyard/evidence.h"
#include "app/glyphyard/overlap_policy.h"

namespace glyphyard::layout_candidates {

inline constexpr std::string_view VERSION = "pdf-layout-candidates-experiment-4";
// The only evidence version the analysis takes on.
inline constexpr std::string_view EVIDENCE_VERSION = evidence::VERSION;

// One glyph's piece of a line's text: the evidence slice.
using Slice = evidence::Slice;

// The limits of one run. Unchecked: any values are taken as they are.
struct Limits {
    // A page with more glyphs (strictly) is treated as an exhausted budget
    // before any work is charged.
    std::int64_t glyphs = 30000;
    // Largest total of work units one run may charge.
    std::int64_t work = 2000000;
    bool operator==(const Limits&) const = default;
};

struct Line {
    std::string id;
    std::vector<std::string> glyph_ids;  // text order
    std::vector<double> bbox;            // x0, y0, x1, y1
    std::optional<std::string> text;     // present exactly when "proposed"
    std::vector<Slice> slices;
    std::string status;                // "proposed" or "unresolved"
    std::vector<std::string> reasons;  // distinct, by code point; empty exactly when "proposed"
    std::vector<std::tuple<std::string, std::string, double>> gaps = {};
    std::vector<overlap_policy::Overlap> overlaps = {};
    bool operator==(const Line&) const = default;
};

struct Region {
    std::string id;
    std::vector<std::string> line_ids;
    std::vector<double> bbox;
    bool operator==(const Region&) const = default;
};

struct Layout {
    std::string version{VERSION};
    std::int64_t page_index = 0;
    std::vector<Line> lines;
    std::vector<Region> regions;
    std::vector<std::pair<std::string, std::string>> following;  // (upper line, the line below it)
    std::vector<std::string> unresolved_glyph_ids;
    std::string status;  // "candidates_only" or "budget_abstained"
    std::int64_t operations = 0;
    bool operator==(const Layout&) const = default;
};

// Hashes that follow the fields in declaration order, as equality does.
std::size_t hash_value(const Line& line);
std::size_t hash_value(const Region& region);
std::size_t hash_value(const Layout& layout);

// The budget of a run ran out. Its own type, so that callers catch exactly
// it and turn it into abstaining from the page; the message is empty.
class Exhausted : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

// The work budget of one run over one page, on one thread.
class Work {
public:
    using Check = std::function<void()>;
    Work(Limits limits, Check check) : limits(limits), check(std::move(check)) {}

    // Calls `check` (its failure passes out before anything is charged),
    // adds n and throws Exhausted once the count is past limits.work; the
    // count keeps the charge that exhausted it.
    void tick(std::int64_t n = 1);

    Limits limits;
    Check check;
    std::int64_t count = 0;
};

// ---- boxes and glyph eligibility ----

// A box is four numbers read by position: x0, y0, x1, y1.
using Box = std::vector<double>;

// The smallest box holding every box, each side taken in one pass as it
// stands (no rounding or widening, the first of equal extremes kept);
// std::invalid_argument for an empty sequence.
Box union_of(std::span<const Box> boxes);
// The glyph box's y1 - y0; zero or negative for a degenerate box.
double height(const evidence::Glyph& g);
// Overlap of positive area: boxes sharing only an edge or a corner, and
// boxes of zero width or height, do not intersect.
bool intersect(std::span<const double> a, std::span<const double> b);
// Why the glyph may not take part in candidate lines ("unsupported_direction",
// "degenerate_geometry", "visibility_unresolved", "unicode_unmapped" or
// "unicode_order_unresolved", the first test that fails), or nullopt.
// Finiteness is the caller's to check; a matrix of other than six numbers
// is a caller error (std::invalid_argument).
std::optional<std::string> eligible(const evidence::Glyph& g);

// ---- analysis ----

// Checks a finished layout against its page; std::invalid_argument with one
// fixed message ("layout identity", "overlap evidence", ...) on the first
// broken invariant, std::out_of_range naming a glyph id a line names and
// the page lacks.
void validate(const evidence::Page& page, const Layout& result);

// The regions and succession edges of a page's final candidate lines,
// charged to `work`.
struct Regions {
    std::vector<Region> regions;
    std::vector<std::pair<std::string, std::string>> edges;
};
Regions regions_and_succession(const evidence::Page& page, const std::vector<Line>& lines, Work& work);

struct AnalyzeOptions {
    Limits limits = {};
    Work::Check check = [] {};
};
// The validated candidate layout of one page, or an abstaining one when the
// budget runs out. The page checks fail with std::invalid_argument
// ("evidence version", "source identity", "geometry") before any work; what
// the position and graphics validators, `check` (other than Exhausted) and
// the final validation throw passes out.
Layout analyze(const evidence::Page& page, const AnalyzeOptions& options = {});

}  // namespace glyphyard::layout_candidates
