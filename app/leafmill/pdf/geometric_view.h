#pragma once
// Records of the geometric view: the hand-over from the geometric route's
// units to source preparation. For each unit its text, the source slices
// that tile it, the hidden layout slices, where each row begins and the
// pages and boxes of its rows; for the document the layout lines, the lines
// held out of the body, the body row count and the kept rows.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/geometric_rows.h"
#include "app/leafmill/pdf/structure_view.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace leafmill::pdf {

using Condition = std::string;  // "in-page", "cross-page"

struct GeometricViewUnit {
    std::int64_t first;  // body-row position of the first row
    std::int64_t last;   // body-row position of the last row
    std::int64_t page_index;
    std::vector<std::int64_t> row_pages;
    std::u32string text;
    std::vector<Slice> slices;
    std::vector<std::int64_t> slice_pages;
    std::vector<Slice> hidden;
    std::vector<std::int64_t> row_starts;
    std::vector<BBox> row_boxes;
    friend bool operator==(const GeometricViewUnit&, const GeometricViewUnit&) = default;
};

struct GeometricView {
    std::vector<GeometricViewUnit> units;
    std::vector<std::string> whitespace_lines;
    std::vector<std::string> kept_lines;
    std::int64_t body_rows;
    std::vector<std::vector<std::string>> kept_rows = {};
    friend bool operator==(const GeometricView&, const GeometricView&) = default;
};

namespace geometric_units {
struct GeometricUnits;
}

namespace geometric_view {

// Units of a segmentation of `rows` (every unit row one of the body row
// objects) as a view over `document`. std::out_of_range for a span with text
// that is not the document's or a unit row outside the body;
// std::invalid_argument for an empty unit.
GeometricView build_view(const PdfDocumentIRV4& document, const geometric_rows::GeometricRows& rows,
                         const geometric_units::GeometricUnits& units);
BBox _box(const geometric_rows::Row& row);
GeometricViewUnit _with_hidden(const GeometricViewUnit& unit, std::vector<Slice> hidden);

// The white-space lines merged into kept rows.
std::set<std::string> _kept_whitespace(const geometric_rows::GeometricRows& rows);
// The lines of the rows that are layout only: white space without a native
// line feed, page by page.
std::vector<std::string> layout_lines(const geometric_rows::GeometricRows& rows);
// Every layout span (non-native text) of a line that some unit owns, as a
// hidden slice of the unit of the nearest owned span before it, else after
// it. Keys in order of first slice; std::logic_error when none is found.
std::vector<std::pair<std::int64_t, std::vector<Slice>>> _layout_spans(
    const PdfDocumentIRV4& document, const std::unordered_map<std::string, std::int64_t>& owner);
// "native_lf_in_layout" when a layout line of the view holds a native span
// with a line feed.
std::optional<std::string> rejection(const PdfDocumentIRV4& document, const GeometricView& view);

}  // namespace geometric_view

}  // namespace leafmill::pdf
