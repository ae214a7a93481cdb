#pragma once
// Records of the geometric view: the hand-over from the geometric route's
// units to source preparation. For each unit its text, the source slices
// that tile it, the hidden layout slices, where each row begins and the
// pages and boxes of its rows; for the document the layout lines, the lines
// held out of the body, the body row count and the kept rows.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/structure_view.h"

#include <cstdint>
#include <string>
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

}  // namespace leafmill::pdf
