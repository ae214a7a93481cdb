#pragma once
// Records of the tagged-structure view: the units an accepted tagged PDF is
// cut into, each with its text, the spans it came from, its visual rows and
// the labelled boundary between every two consecutive rows. Plain immutable
// values; they check nothing when built. Offsets count code points.
#include "app/leafmill/pdf/document_ir_v4.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::pdf {

namespace structure_view {
// Combined revision of unit cutting, structure acceptance and view construction.
inline constexpr std::string_view POLICY = "pdf-structure-units-v1+acceptance-v1+view-v1";
}  // namespace structure_view

using Rejection = std::string;  // "unsupported_seam", "native_lf_in_layout"
using Seam = std::string;       // "source_whitespace", "wide_script", "dash"
// Page index, block ordinal, line ordinal, span index in its line, character index in the span.
using Address = std::array<std::int64_t, 5>;

struct Boundary {
    std::int64_t offset;  // where the later row starts in the unit's text
    std::string kind;     // "soft" or "hard"
    Seam seam;
    Address left;
    Address right;
    friend bool operator==(const Boundary&, const Boundary&) = default;
};

// The text of one span of the document model, addressed in its line.
struct Slice {
    std::string line_id;
    std::int64_t start;
    std::int64_t end;
    std::string block_id;
    std::string span_id;
    friend bool operator==(const Slice&, const Slice&) = default;
};

struct ViewUnit {
    std::int64_t position;
    std::int64_t page_index;
    std::int64_t paragraph;
    std::u32string text;
    std::vector<Slice> slices;
    std::vector<Slice> hidden;
    std::vector<std::int64_t> row_starts;
    std::vector<BBox> row_boxes;
    std::vector<Boundary> boundaries;
    // Every character white space; an empty text is blank.
    bool blank() const;
    friend bool operator==(const ViewUnit&, const ViewUnit&) = default;
};

struct StructureView {
    std::vector<ViewUnit> units;
    std::vector<std::string> whitespace_lines;
    std::optional<Rejection> rejection = std::nullopt;
    std::int64_t unit_boundaries = 0;
    std::optional<std::map<std::int64_t, double>> margins = std::nullopt;
    friend bool operator==(const StructureView&, const StructureView&) = default;
};

}  // namespace leafmill::pdf
