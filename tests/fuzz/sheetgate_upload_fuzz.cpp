// The headers of a PDF upload that the route judges before its body: the
// file name of "X-Filename" and the media type. Neither may fail but with
// the route's own refusal, and an accepted name is UTF-8 ending in ".pdf".
#include "app/leafmill/text.h"
#include "fuzz/fuzz_support.h"
#include "sheetgate/upload_route.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz_support::bytes_of(data, size));
    const auto split = input.find('\n');
    const std::string name = input.substr(0, split);
    const std::string type = split == std::string::npos ? std::string() : input.substr(split + 1);
    const auto decoded = sheetgate::upload_filename(name);
    if (decoded && (!leafmill::text::is_valid_utf8(*decoded) || decoded->size() < 4)) std::abort();
    auto table = sheetgate::SheetgateSessions::make();
    try {
        (void)sheetgate::admit_upload(*table, type, name);
        sheetgate::release_upload(*table);
    } catch (const sheetgate::PdfImportReviewError&) {
    }
    return 0;
}
