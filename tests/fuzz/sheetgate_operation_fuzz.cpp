// The JSON body of the PDF import operation route, in any of its encodings,
// with the session id read from it, and the download text of what it
// parses to. Only PdfImportReviewError may end a decode.
#include "fuzz/fuzz_support.h"
#include "sheetgate/operation_route.h"
#include "sheetgate/request_body.h"
#include "sheetgate/resource_routes.h"

#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    sheetgate::Json value;
    try {
        value = sheetgate::parse_request_body(fuzz_support::bytes_of(data, size));
    } catch (const sheetgate::PdfImportReviewError&) {
        return 0;
    }
    if (value.is_object()) (void)sheetgate::request_session_id(value);
    // The download's text reads back as the same value; a number past the
    // range of a double (read as infinity) has no JSON form and is refused.
    std::string text;
    try {
        text = sheetgate::document_text(value);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    if (sheetgate::Json::parse(text) != value) std::abort();
    return 0;
}
