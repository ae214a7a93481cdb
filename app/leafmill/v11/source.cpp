#include "app/leafmill/v11/source.h"

#include "app/leafmill/v11/unicode.h"

#include <algorithm>

namespace leafmill::v11 {

bool Unit::blank() const {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return WHITE_SPACE.count(c) > 0; });
}

ValidationContext validation_context(const docx::DocumentIR& document) {
    ValidationContext context{"docx"};
    for (const auto& block : document.blocks) {
        if (block.paragraph_style) context.style_ids.insert(block.paragraph_style->id);
    }
    return context;
}

ValidationContext validation_context(const pdf::PdfDocumentIRV4&) { return ValidationContext{"pdf"}; }

}  // namespace leafmill::v11
