// What a client sends the bilingual routes before a session is reached: the
// upload's request target and media type, and the JSON requests of the
// operations. Only BilingualError may end a check.
#include "duetgate/duetgate.h"
#include "fuzz/fuzz_support.h"

namespace {

const char* const ACTIONS[] = {"prepare",        "confirm_roles",  "review_roles",   "format_preview",
                               "compare",        "compare_groups", "compare_cancel", "apply"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string input(fuzz_support::bytes_of(data + 1, size - 1));
    const unsigned mode = data[0];
    if (mode < 128) {
        // "<target>\n<content type>"
        const auto split = input.find('\n');
        const std::string target = input.substr(0, split);
        const std::string type = split == std::string::npos ? std::string() : input.substr(split + 1);
        duetgate::SessionKind kind;
        kind.media_type = "application/pdf";
        kind.ending = ".pdf";
        const auto query = duetgate::parse_query(target);
        (void)duetgate::upload_query(query, type, kind, {"filename", "schemaVersion"}, {"importProfileVersion"});
        (void)duetgate::upload_query(query, type, kind, {"filename"});
        return 0;
    }
    try {
        (void)duetgate::operation_request(input, ACTIONS[mode % 8]);
    } catch (const duetgate::BilingualError&) {
    }
    return 0;
}
