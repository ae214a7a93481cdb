// A Word file through the reader and then everything that reads the parsed
// document to find its speaker layout: line evidence, line-head markers, the
// baseline profile detector and the structure search. Only the reader's own
// DocxIngestionError may end a run; any other error is a finding.
#include "app/leafmill/docx/inline_turns.h"
#include "app/leafmill/docx/line_evidence.h"
#include "app/leafmill/docx/line_heads.h"
#include "app/leafmill/docx/parser.h"
#include "app/leafmill/docx/profile_detector.h"
#include "app/leafmill/docx/sequences.h"
#include "app/leafmill/docx/structure_search/engine.h"
#include "fuzz/docx_limits.h"
#include "fuzz/leafmill_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_leafmill::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill::docx;
    DocumentIR document;
    try {
        document = parse_docx(fuzz_support::bytes_of(data, size), "fuzz.docx", fuzz_docx::tight_options());
    } catch (const DocxIngestionError&) {
        return 0;
    }
    const auto facts = line_facts(document);
    const auto opportunities = head_opportunities(document, facts);
    (void)label_evidence(document, facts, opportunities);
    for (const auto& sequence : contract_sequences(document)) (void)line_head_markers(sequence);
    for (const auto& block : document.blocks) (void)inline_turn_markers(block);
    for (const bool allow_turns : {false, true}) {
        DetectorOptions detector;
        detector.allow_inline_turns = allow_turns;
        const auto [result, context] = detect_docx_profile_with_context(document, detector);
        std::optional<leafmill::v11::ImportProfile> seed;
        if (const auto* m = std::get_if<DocxMatchedProfile>(&result)) seed = m->proposal;
        (void)structure_search::search(document, seed);
    }
    return 0;
}
