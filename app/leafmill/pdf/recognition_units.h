#pragma once
// Recognition units: the visual text lines of a PDF, each with the exact
// source text it shows and the mapping from its text back into the source
// lines, and the geometry assessment that holds them. Plain immutable values;
// a changed record is a copy with some fields replaced. Offsets count code
// points.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/source_provenance.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::pdf {

// Input the geometry assessment cannot accept; an invalid-value error.
class PdfRecognitionInputError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Page position, block in page, line in block, span in line.
using Enumeration = std::array<std::int64_t, 4>;

// One piece of a unit's matching text and the segment whose whole text it is.
struct ViewSlice {
    std::int64_t start;
    std::int64_t end;
    PdfSourceSegment source;
    friend bool operator==(const ViewSlice&, const ViewSlice&) = default;
};

// One span of the source as entered in the assessment's ledger.
struct SourceSlice {
    PdfSourceSegment source;
    Enumeration enumeration;
    std::string disposition;  // "matching", "layout_terminal_lf", "layout_join_lf", "unclassified"
    std::optional<std::int64_t> unit_index;
    friend bool operator==(const SourceSlice&, const SourceSlice&) = default;
};

struct GeometryIssue {
    std::int64_t page_index;
    std::string reason;
    std::vector<std::string> line_ids;
    BBox bbox;
    friend bool operator==(const GeometryIssue&, const GeometryIssue&) = default;
};

struct PdfRecognitionUnit {
    std::int64_t index;  // position in the assessment; also names units in role observations
    std::int64_t page_index = 0;
    std::int64_t region_index = 0;
    std::int64_t line_index = 0;
    std::int64_t chain_index = 0;
    std::string policy_revision = {};
    BBox bbox = {};
    double baseline = 0;
    std::u32string matching_text = {};
    std::vector<PdfSourceSegment> source_slices = {};
    std::vector<Enumeration> original_enumeration = {};
    std::vector<Enumeration> visual_enumeration = {};
    std::vector<ViewSlice> mapping = {};
    std::vector<PdfSourceSegment> layout_separators = {};  // line-feed separators, not in matching_text
    std::optional<std::int64_t> following = std::nullopt;  // the unit proven to continue this one
    bool independent_witness = true;
    std::optional<std::int64_t> location_index = std::nullopt;

    // location_index when present, else index.
    std::int64_t location() const { return location_index.value_or(index); }
    // The source pieces that show matching_text[start, end), each segment
    // narrowed to its overlap, in text order. "unit view range is out of
    // bounds" unless 0 <= start <= end <= length of matching_text.
    std::vector<PdfSourceSegment> map_range(std::int64_t start, std::int64_t end) const;
    friend bool operator==(const PdfRecognitionUnit&, const PdfRecognitionUnit&) = default;
};

struct ColumnGutter {
    std::int64_t page_index;
    double x0, x1, y0, y1;
    friend bool operator==(const ColumnGutter&, const ColumnGutter&) = default;
};

// The assessment of one document. The flow, margin and spacing evidence
// sequences join it with the assessment itself.
struct GeometryAssessment {
    std::string policy_revision;
    std::vector<PdfRecognitionUnit> units;
    std::vector<SourceSlice> ledger = {};
    std::vector<GeometryIssue> issues = {};
    std::vector<std::int64_t> unavailable_pages = {};
    std::vector<std::pair<std::int64_t, std::string>> unavailable_images = {};
    std::int64_t source_line_count = 0;
    std::vector<PdfDiagnostic> source_diagnostics = {};
    std::vector<std::string> page_mark_line_ids = {};
    std::vector<std::int64_t> indented_unit_indices = {};
    std::vector<std::int64_t> wide_left_unit_indices = {};
    std::vector<ColumnGutter> column_gutters = {};
    friend bool operator==(const GeometryAssessment&, const GeometryAssessment&) = default;
};

}  // namespace leafmill::pdf
