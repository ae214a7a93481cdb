// Paragraph layouts made up from the input, handed straight to the code that
// reads a parsed Word document for its speaker layout: line evidence, inline
// turns, line heads, the profile detector and the structure search. Bypassing
// the package keeps the mutations on texts, formatting and table placement.
// Input: pieces separated by NUL bytes, one paragraph each; the first byte of
// a piece holds its flags, the rest is its UTF-8 text (invalid text is
// skipped). Nothing here may throw.
#include "app/leafmill/docx/inline_turns.h"
#include "app/leafmill/docx/line_evidence.h"
#include "app/leafmill/docx/line_heads.h"
#include "app/leafmill/docx/profile_detector.h"
#include "app/leafmill/docx/sequences.h"
#include "app/leafmill/docx/structure_search/engine.h"
#include "app/leafmill/text.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace leafmill::docx;

IRRun run_of(const std::string& text, std::int64_t start, std::int64_t end, unsigned flags) {
    IRRun run{text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, start, end, {"p", "r"}};
    // Two bits per attribute: unset, true, false.
    const auto tri = [](unsigned bits) -> std::optional<bool> {
        if (bits == 1) return true;
        if (bits == 2) return false;
        return std::nullopt;
    };
    run.bold = tri(flags & 3u);
    run.italic = tri((flags >> 2) & 3u);
    run.effective_bold = run.bold;
    run.effective_italic = run.italic;
    run.effective_underline = tri((flags >> 4) & 3u);
    run.underline = run.effective_underline;
    return run;
}

DocumentIR document_of(std::string_view input) {
    DocumentIR document{{"fuzz.docx", static_cast<std::int64_t>(input.size())}, {}, {}};
    std::int64_t ordinal = 0;
    for (const auto& piece : fuzz_support::split_at_nul(input, 96)) {
        if (piece.empty()) continue;
        const auto flags = static_cast<unsigned char>(piece[0]);
        const std::string text = piece.substr(1);
        if (!leafmill::text::is_valid_utf8(text)) continue;
        const std::u32string cps = leafmill::text::to_u32(text);
        IRParagraph p{"irb:" + std::to_string(ordinal), ordinal, text, leafmill::text::is_blank(text), {}};
        p.source_locator = {"word/document.xml", "/p[" + std::to_string(ordinal) + "]"};
        // Up to three runs tiling the text, cut at code points chosen by the flags.
        const auto n = static_cast<std::int64_t>(cps.size());
        const std::int64_t cut1 = n ? (flags * 7) % (n + 1) : 0;
        const std::int64_t cut2 = n ? std::max(cut1, static_cast<std::int64_t>((flags * 13) % (n + 1))) : 0;
        const std::int64_t cuts[] = {0, cut1, cut2, n};
        for (int k = 0; k < 3; ++k) {
            if (cuts[k] >= cuts[k + 1]) continue;
            const std::string part = leafmill::text::to_utf8(
                std::u32string_view(cps).substr(static_cast<std::size_t>(cuts[k]), static_cast<std::size_t>(cuts[k + 1] - cuts[k])));
            p.runs.push_back(run_of(part, cuts[k], cuts[k + 1], (flags >> (2 * k)) ^ (flags >> 5)));
        }
        if (flags & 0x08) p.numbering = IRNumberingRef{"1", "0"};
        if (flags & 0x10) p.table_context = IRTableContext{{{0, ordinal / 3, (flags >> 5) & 1, {"p", "t"}}}, 0};
        if (flags & 0x20) p.paragraph_style = IRStyleRef{std::string(1, static_cast<char>('A' + (flags >> 6)))};
        if ((flags & 0xC0) == 0xC0) p.section = IRSectionSignal{0, std::nullopt, {"p", "s"}, "paragraph", p.id};
        document.blocks.push_back(std::move(p));
        ++ordinal;
    }
    return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DocumentIR document = document_of(fuzz_support::bytes_of(data, size));
    for (const bool tables : {true, false}) {
        const auto facts = line_facts(document, tables);
        const auto opportunities = head_opportunities(document, facts);
        (void)label_evidence(document, facts, opportunities);
    }
    for (const auto& sequence : contract_sequences(document)) (void)line_head_markers(sequence);
    for (const auto& block : document.blocks) (void)inline_turn_markers(block);
    for (const bool allow_turns : {false, true}) {
        DetectorOptions options;
        options.allow_inline_turns = allow_turns;
        options.include_tables = !allow_turns;
        const auto [result, context] = detect_docx_profile_with_context(document, options);
        std::optional<leafmill::v11::ImportProfile> seed;
        if (const auto* m = std::get_if<DocxMatchedProfile>(&result)) seed = m->proposal;
        (void)structure_search::search(document, seed, {options.include_tables});
    }
    return 0;
}
