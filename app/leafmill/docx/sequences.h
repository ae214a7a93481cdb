#pragma once
// Grouping of a document's paragraphs into sequences: runs of consecutive
// paragraphs in one table cell (or outside tables) that do not cross a
// section end.
#include "app/leafmill/docx/document_ir.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace leafmill::docx {

using TableKey = std::vector<std::array<std::int64_t, 3>>;
using ParagraphSequence = std::vector<const IRParagraph*>;

// (table, row, cell) per enclosing table, outermost first; absent outside tables.
std::optional<TableKey> table_key(const IRParagraph& paragraph);
// The paragraphs are referenced, so the document must outlive the result.
std::vector<ParagraphSequence> contract_sequences(const DocumentIR& document, bool include_tables = true);

}  // namespace leafmill::docx
