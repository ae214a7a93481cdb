#pragma once
// Stage-direction suggestion: proposes an italic text-style rule when a Word
// script has enough wholly italic paragraphs outside tables and none of them
// holds a speaker label.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/role_induction.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace leafmill::docx::stage_suggestion {

using Json = nlohmann::ordered_json;

inline constexpr std::int64_t ITALIC_STAGE_MIN = 3;

// Every run holding visible text is italic (false without such a run).
bool whole_italic(const IRParagraph& paragraph);

// {"rule": {"kind": "text_style", "style": "italic"}, "paragraphCount": n}, or
// none. Any failure answers none; a cancellation (leafmill::Cancelled) passes.
std::optional<Json> stage_suggestion(const DocumentIR& document,
                                     const std::optional<role_induction::RoleInduction>& induction = std::nullopt,
                                     bool include_tables = false);

}  // namespace leafmill::docx::stage_suggestion
