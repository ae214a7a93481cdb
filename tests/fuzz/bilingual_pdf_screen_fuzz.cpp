// What the PDF bilingual session reads before any parse: the screen of an
// uploaded file's bytes and the shape of a comparison request body. A first
// byte below 128 screens the rest as an upload; from 128 on, it picks one of
// the comparison actions (or an unknown one) and the rest is the JSON body.
// Only the session's own refusal may end a call.
#include "app/leafmill/bilingual/pdf_session.h"
#include "fuzz/fuzz_support.h"

#include <array>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ps = leafmill::bilingual::pdf_session;
    if (size < 1 || size > 8192) return 0;
    const auto body = fuzz_support::bytes_of(data + 1, size - 1);
    try {
        if (data[0] < 128) {
            ps::_screen(body);
            // A screened upload is empty of nothing and holds the marker early.
            if (body.empty() || body.substr(0, 1024).find("%PDF-") == std::string_view::npos) __builtin_trap();
            return 0;
        }
        static constexpr std::array<std::string_view, 4> actions = {"compare", "compare_groups", "compare_cancel",
                                                                    "compare_all"};
        const auto request = ps::Json::parse(body.begin(), body.end(), nullptr, false);
        if (request.is_discarded()) return 0;
        ps::compare_request_shape(actions[data[0] % actions.size()], request);
    } catch (const ps::BilingualError&) {
    }
    return 0;
}
