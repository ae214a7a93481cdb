// One PowerPoint import request as the import host receives it: the input
// is cut at NUL bytes into the file name, the source language and the body.
// Every answer must be an envelope or a result; an unexpected failure (an
// incident, status 500) is a finding.
#include "fuzz/fuzz_support.h"
#include "host/import_routes.h"

#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    importhost::use_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = fuzz_support::split_at_nul(fuzz_support::bytes_of(data, size), 3);
    const std::string filename = pieces.size() > 1 ? pieces[0] : "fuzz.pptx";
    const std::string language = pieces.size() > 2 ? pieces[1] : "en";
    const importhost::Answer answer = importhost::answer_ppt_import(pieces.back(), filename, language);
    if (answer.status == 500) std::abort();
    return 0;
}
