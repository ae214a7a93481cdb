/*
 * Splits the block list into sequences in one pass, starting a new one when the table position
 * changes or the previous paragraph ended a section.
 */
#include "app/leafmill/docx/sequences.h"

namespace leafmill::docx {

std::optional<TableKey> table_key(const IRParagraph& paragraph) {
    if (!paragraph.table_context) return std::nullopt;
    TableKey key;
    for (const auto& c : paragraph.table_context->coordinates) key.push_back({c.table, c.row, c.cell});
    return key;
}

std::vector<ParagraphSequence> contract_sequences(const DocumentIR& document, bool include_tables) {
    std::vector<ParagraphSequence> result;
    ParagraphSequence current;
    std::optional<TableKey> previous;
    bool section_end = false;
    for (std::size_t i = 0; i < document.blocks.size(); ++i) {
        const IRParagraph& p = document.blocks[i];
        auto key = table_key(p);
        if (i != 0 && (key != previous || section_end)) {
            if (!current.empty()) result.push_back(std::move(current));
            current.clear();
        }
        current.push_back(&p);
        previous = std::move(key);
        // Read on the next round, so the paragraph that carries the section still belongs to the
        // sequence it closes.
        section_end = p.section.has_value();
    }
    if (!current.empty()) result.push_back(std::move(current));
    if (include_tables) return result;
    std::vector<ParagraphSequence> body;
    for (auto& s : result) {
        // The front paragraph speaks for the whole sequence, as its members share one key. Dropped
        // tables still separate the body text before and after them.
        if (!s.front()->table_context) body.push_back(std::move(s));
    }
    return body;
}

}  // namespace leafmill::docx
