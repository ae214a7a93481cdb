// The span mapping check: the glyph partition held against the spans and
// lines of the page's document model.
#include <algorithm>
#include <set>

#include "app/glyphyard/structure_acceptance.h"
#include "app/leafmill/pdf/document_ir_v4.h"

namespace glyphyard::structure_acceptance {

namespace rows = leafmill::pdf::structure_rows;
using Owner = std::optional<std::int64_t>;

// Holds the classes and owners set by partition against the page model's spans and lines. One pass
// over the blocks tests each span and line and lists the spans in page order; a second pass over
// that list looks for separators inside a paragraph. It only adds reasons, so every test runs even
// after one has failed.
void Evaluation::mapping_and_partition() {
    // 1. Glyphs without a text mapping; the page's own count decides first.
    if (page.provenance.unmapped_glyph_count != 0 ||
        std::any_of(glyphs.begin(), glyphs.end(),
                    [](const evidence::Glyph& g) { return g.text.find("\xEF\xBF\xBD") != std::string::npos; }))
        reasons.insert("unmapped_glyph");

    // No owner is a value of its own, so a set holding an owned and an unowned glyph has two
    // members.
    auto owner_of = [&](std::int64_t o) -> Owner {
        const auto found = owner.find(o);
        return found == owner.end() ? Owner() : Owner(found->second);
    };
    // 2. Spans and lines.
    std::vector<const leafmill::pdf::PdfSpan*> flat;
    for (const auto& block : page.blocks)
        for (const auto& line : block->lines) {
            std::set<std::string> kinds;
            std::vector<std::int64_t> order;
            for (const auto& span : line->spans) {
                tick();
                // Listed before the filter below, because the second pass recognises separators by
                // the places they take in this list.
                flat.push_back(span.get());
                if (span->provenance != "native_text" || span->glyph_ordinals.empty()) continue;
                std::set<std::string> span_classes;
                std::set<Owner> paragraphs;
                for (auto o : span->glyph_ordinals) {
                    span_classes.insert(classes.at(static_cast<std::size_t>(o)));
                    paragraphs.insert(owner_of(o));
                }
                const bool owned = span_classes == std::set<std::string>{std::string(rows::P_OWNED)};
                // Mixed means two classes in one span, or one owned span shared by two paragraphs.
                if (span_classes.size() > 1 || (owned && paragraphs.size() > 1)) reasons.insert("mixed_owner_span");
                kinds.insert(span_classes.begin(), span_classes.end());
                if (owned && paragraphs.size() == 1) {
                    const std::int64_t p = paragraphs.begin()->value();
                    if (order.empty() || order.back() != p) {
                        // A paragraph may not resume after another on the same line: owners 7, 7,
                        // 9 pass, but a further 7 is already in order without being last.
                        if (std::find(order.begin(), order.end(), p) != order.end())
                            reasons.insert("mixed_owner_span");
                        order.push_back(p);
                    }
                }
            }
            if (kinds.count(std::string(rows::P_OWNED)) && kinds.count(std::string(rows::ARTIFACT)))
                reasons.insert("mixed_artifact_line");
        }

    // 3-4. A layout separator between two native spans of one paragraph.
    std::vector<std::size_t> natives;
    for (std::size_t i = 0; i < flat.size(); ++i)
        if (flat[i]->provenance == "native_text") natives.push_back(i);
    for (std::size_t k = 1; k < natives.size(); ++k) {
        const std::size_t before = natives[k - 1], after = natives[k];
        // Neighbouring places have nothing between them. With native spans at 0, 1 and 3, only the
        // pair 1 and 3 goes on, across line and block ends too.
        if (after == before + 1) continue;
        std::set<Owner> owners;
        for (const auto* span : {flat[before], flat[after]})
            for (auto o : span->glyph_ordinals) owners.insert(owner_of(o));
        // The single owner must also be a real paragraph, so two unowned spans add nothing.
        if (owners.size() == 1 && *owners.begin()) reasons.insert("layout_separator_in_paragraph");
    }
}

}  // namespace glyphyard::structure_acceptance
