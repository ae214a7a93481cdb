#pragma once
// Pair geometry of neighbouring spans, the spacing samples measured between
// single glyphs of a line, and the evidence that lets an overlap between two
// spans be joined. Pure functions of their arguments and GEOMETRY_POLICY; a
// pair that does not qualify gives false or nullopt, never an error. A span
// reaching a step without what an earlier test guaranteed throws
// GeometryContractError.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/geometry_policy.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::pdf {

// One measured gap between two consecutive single-glyph spans of a line,
// normalised by the smaller glyph height.
struct SpacingSample {
    std::int64_t page_index;
    std::string line_id;
    std::string left_id;
    std::string right_id;
    std::shared_ptr<const FontResource> font;        // of the left span
    std::shared_ptr<const FontResource> right_font;  // of the right span
    std::array<double, 4> matrix;                    // linear part of the left span's matrix
    double x;                                        // left edge of the left span
    double baseline;                                 // baseline of the left span
    double height;                                   // smaller of the two box heights, > 0
    double gap_ratio;                                // gap / height, 0.0 when touching
    friend bool operator==(const SpacingSample& a, const SpacingSample& b);
};

// The kinds of join proof.
inline constexpr std::string_view GAP_NUMERIC_TOUCH = "numeric_touch";
inline constexpr std::string_view GAP_LOCAL_SPACING = "local_spacing";
inline constexpr std::string_view GAP_AFFINE_ROW = "affine_row";
inline constexpr std::string_view GAP_PROVEN_BOUNDARY = "proven_boundary";

struct SampleWitness {
    std::string line_id, left_id, right_id;
    friend bool operator==(const SampleWitness&, const SampleWitness&) = default;
};

// The recorded proof that the gap between two spans may be joined.
struct GapEvidence {
    std::string kind;
    std::string left_id;
    std::string right_id;
    double raw_gap;    // negative for an overlap
    double tolerance;  // touching tolerance of the pair
    std::optional<double> median_ratio = std::nullopt;
    std::optional<double> mad_ratio = std::nullopt;
    std::optional<std::pair<double, double>> support_interval = std::nullopt;
    std::vector<SampleWitness> witnesses = {};
    std::vector<std::pair<double, double>> projected_intervals = {};  // left span's first
    std::optional<double> projected_gap = std::nullopt;
    std::optional<std::pair<std::int64_t, std::int64_t>> glyph_ordinals = std::nullopt;
    friend bool operator==(const GapEvidence&, const GapEvidence&) = default;
};

// Distance within which two glyph boxes of text of this height touch.
double touching_tolerance(double height);

// b is drawn right after a (consecutive glyph ordinals) and lies to its
// right: left edges, right edges and origins strictly increase.
bool forward_pair(const PdfSpan& a, const PdfSpan& b);

// The "affine_row" proof for two glyphs whose boxes overlap only because
// their shear widens them: on the baseline they stand at most the join gap
// apart. a is the left span.
std::optional<GapEvidence> affine_gap_evidence(const PdfSpan& a, const PdfSpan& b);

// Whether the gap between a (left) and b can be measured as a sample.
bool observable_overlap(const PdfSpan& a, const PdfSpan& b);

// The sample of the pair, or nullopt.
std::optional<SpacingSample> observe_pair(const PdfSpan& a, const PdfSpan& b, std::int64_t page_index,
                                          const std::string& line_id);

// Proof that the overlap between a (left) and b may be joined: affine row
// evidence first, then a touch within tolerance, then the local spacing of
// the page's samples (those of lines in `excluded` never count).
std::optional<GapEvidence> negative_gap_evidence(const PdfSpan& a, const PdfSpan& b,
                                                 const std::vector<SpacingSample>& samples,
                                                 const std::vector<std::string>& excluded);

}  // namespace leafmill::pdf
