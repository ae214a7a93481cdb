#pragma once
// The Word profile detection that the import sessions call: the baseline
// detector always runs; with ZYL_DOCX_STRUCTURE_SEARCH set to exactly "1"
// (read at every call) the structure search may replace its result. The
// names match the baseline entry points, hence a namespace of their own.
#include "app/leafmill/docx/profile_detector.h"

#include <optional>
#include <utility>

namespace leafmill::docx::structure_search_bridge {

inline constexpr const char* STRUCTURE_SEARCH_SWITCH = "ZYL_DOCX_STRUCTURE_SEARCH";

// DocxProfileDetectorError "DOCX structure search cancelled" when the search
// is cancelled; every other error of the baseline or the search propagates.
// The context always describes the baseline decision.
std::pair<DocxProfileDetectionResult, DocxProfileContext> detect_docx_profile_with_context(
    const DocumentIR& document, const std::optional<DetectorOptions>& options = std::nullopt);
DocxProfileDetectionResult detect_docx_profile(const DocumentIR& document,
                                               const std::optional<DetectorOptions>& options = std::nullopt);

}  // namespace leafmill::docx::structure_search_bridge
