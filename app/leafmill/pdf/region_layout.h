#pragma once
// Hanging-indent flows of one page: rows that alternate between a left
// anchor and an indent anchor and read as one continuous text. The search
// proposes runs of such rows; certification proves each run against its own
// median row height.
#include "app/leafmill/pdf/document_ir.h"
#include "app/leafmill/pdf/geometry_policy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::pdf {

// One clean row of a page, reduced to what flow certification needs.
struct LayoutRow {
    BBox bbox;
    double baseline;          // of the leftmost fragment
    std::int64_t first_glyph;  // first glyph of the leftmost fragment
    std::int64_t last_glyph;   // last glyph of the rightmost fragment
    std::vector<std::string> line_ids;
    bool clear_before;  // nothing lies between this row and the one above
    friend bool operator==(const LayoutRow&, const LayoutRow&) = default;
};

// A page's rows top first; absent where a row was set aside.
using LayoutRows = std::vector<std::optional<LayoutRow>>;

struct IndentedFlow {
    std::int64_t page_index;
    std::string policy_revision;
    std::vector<std::int64_t> row_indices;
    std::vector<std::string> line_ids;
    std::pair<double, double> anchors;  // (left, indent)
    double height;                      // median row height
    std::vector<std::vector<std::string>> bridge_line_ids;
    std::vector<double> forward_pitches;  // multiples of height
    std::vector<double> return_pitches;
    friend bool operator==(const IndentedFlow&, const IndentedFlow&) = default;
};

// A candidate run: consecutive present rows from `start`, side 0 at the left
// anchor and 1 at the indent anchor.
struct IndentedRun {
    std::int64_t start;
    std::vector<LayoutRow> members;
    std::vector<int> sides;
    std::pair<double, double> anchors;
    friend bool operator==(const IndentedRun&, const IndentedRun&) = default;
};

double row_height(const LayoutRow& row);
// b directly continues a downward: clear between them, wholly below, a
// bounded baseline step and the next glyph of the page.
bool row_edge(const LayoutRow& a, const LayoutRow& b);
// The candidate runs of a page, in increasing start, sharing no row, found
// one at a time: a consumer with a budget stops the work when it stops
// asking. Reads `rows`, which must outlive the search.
class IndentedRunSearch {
public:
    explicit IndentedRunSearch(const LayoutRows& rows) : _rows(rows) {}
    std::optional<IndentedRun> next();

private:
    const LayoutRows& _rows;
    std::size_t _start = 0;
};
// Every run of the search.
std::vector<IndentedRun> indented_runs(const LayoutRows& rows);
// Every pitch lies within the pitch deviation of the median of the others;
// needs enough other pitches to compare with.
bool stable_pitches(const std::vector<double>& pitches, double height);
// The flows proven on one page, in run order.
std::vector<IndentedFlow> certify_indented_flows(std::int64_t page_index, const LayoutRows& rows);

}  // namespace leafmill::pdf
