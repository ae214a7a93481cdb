#pragma once
// Word parse limits for fuzzing: small enough that every input ends in
// milliseconds, large enough for the seeds to parse.
#include "app/leafmill/docx/security.h"

namespace fuzz_docx {

inline leafmill::docx::ParseOptions tight_options() {
    leafmill::docx::ParseOptions options;
    auto& l = options.limits;
    l.max_file_bytes = 1 << 20;
    l.max_entries = 64;
    l.max_total_bytes = 4 << 20;
    l.max_entry_bytes = 2 << 20;
    l.max_compression_ratio = 200.0;
    l.max_xml_part_bytes = 1 << 20;
    l.max_xml_elements = 20000;
    l.max_xml_depth = 64;
    l.timeout_seconds = 20.0;
    return options;
}

}  // namespace fuzz_docx
