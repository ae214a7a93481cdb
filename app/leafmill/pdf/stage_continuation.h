#pragma once
// Proofs that a PDF speech goes on after a stage direction of one to three
// lines: the line before, the stage lines and the resume line form one block
// of continuous text, and the same arrangement recurs elsewhere in the
// document, on more than one page.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/recognition_units.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::pdf {

struct ContinuationPolicy {
    std::string revision = "pdf-stage-continuation-1";
    std::int64_t max_stage_units = 3;
    double max_edge_height = 4.0;
    double max_window_height = 10.0;
    double track_height = 0.15;
    double height_variation = 0.1;
    double page_variation = 0.01;
    double position_fraction = 0.003;
    double pattern_deviation = 0.2;
    std::int64_t min_other_windows = 3;
    std::int64_t min_pages = 2;
    std::int64_t max_windows = 2048;
    friend bool operator==(const ContinuationPolicy&, const ContinuationPolicy&) = default;
};

namespace stage_continuation {
extern const ContinuationPolicy POLICY;
}

// One candidate run: the line before, its stage units and the resume line,
// with the arrangement that recurrence is judged by.
struct Window {
    std::int64_t before;
    std::vector<std::int64_t> stages;
    std::int64_t resume;
    std::int64_t page;
    std::vector<std::string> font;  // distinct signature renderings, ascending
    std::array<double, 3> sizes;    // line height, page width, page height
    std::vector<double> pattern;
    friend bool operator==(const Window&, const Window&) = default;
};

struct ContinuationProof {
    std::string policy_revision;
    std::int64_t before;
    std::vector<std::int64_t> stages;
    std::int64_t resume;
    std::vector<std::int64_t> witnesses;
    friend bool operator==(const ContinuationProof&, const ContinuationProof&) = default;
};

bool _compatible(const Window& a, const Window& b);
// The windows sharing the arrangement of `window`, or absent when too few,
// on too few pages, overlapping, or not agreeing across the group.
std::optional<std::vector<Window>> _neighborhood(const Window& window, const std::vector<Window>& windows);

// The text rendering of one font signature of a span.
std::string _font_signature(const PdfSpanV4& span);

// One proof per certified run, in ascending `before`. A source slice naming
// no revision-4 span of the document is std::invalid_argument.
std::vector<ContinuationProof> certify_stage_continuations(const PdfDocumentIRV4& document,
                                                           const GeometryAssessment& geometry,
                                                           const std::set<std::int64_t>& bodies,
                                                           const std::set<std::int64_t>& stages,
                                                           const std::set<std::int64_t>& returns);

}  // namespace leafmill::pdf
