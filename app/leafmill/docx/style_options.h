#pragma once
// Summary of the paragraph styles a parsed document uses, for the format step.
#include "app/leafmill/docx/document_ir.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace leafmill::docx {

inline constexpr std::size_t SAMPLE_LIMIT = 80;

// One {"id", "name", "paragraphCount", "sample"} object per style id, sorted
// by id in code-point order.
nlohmann::ordered_json style_options(const std::vector<IRParagraph>& paragraphs);

}  // namespace leafmill::docx
