#pragma once
// Synthetic italics: spans set in a font that declares itself upright but
// drawn with a forward-sheared text matrix. A span is proved one when the same
// font is drawn upright, at the same size, in three independent units of its page.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/recognition_units.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::pdf {

struct SyntheticItalicPolicy {
    std::string revision = "pdf-synthetic-italic-1";
    double min_shear = 0.15;
    double max_shear = 0.5;
    double upright_shear = 0.01;
    double shear_spread = 0.02;
    double relative_tolerance = 0.05;
    std::int64_t min_witnesses = 3;
    std::int64_t min_glyphs = 4;
    std::int64_t max_witnesses = 256;  // per page and font; one more drops them all
    friend bool operator==(const SyntheticItalicPolicy&, const SyntheticItalicPolicy&) = default;
};

namespace synthetic_italic {
inline const SyntheticItalicPolicy POLICY{};
}  // namespace synthetic_italic

struct SyntheticItalicProof {
    std::string revision;
    std::string span_id;
    double shear;
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> witnesses;  // (unit index, sorted line ids)
    friend bool operator==(const SyntheticItalicProof&, const SyntheticItalicProof&) = default;
};

// The span's italic evidence is usable and says the font is not italic.
bool _regular(const PdfSpanV4& span);
// (horizontal scale, vertical scale, box height, shear), or none when the
// span cannot be measured.
std::optional<std::array<double, 4>> _metrics(const PdfSpanV4& span);

// Span id to proof, in the order first proven. KeyError for a unit that
// names, with content, a span that is no revision-4 span of the document.
std::vector<std::pair<std::string, SyntheticItalicProof>> collect_synthetic_italics(
    const PdfDocumentIRV4& document, const std::vector<PdfRecognitionUnit>& units);

}  // namespace leafmill::pdf
