// A translation-append request body. The first byte says which kind it is
// (even: role suggestion, odd: alignment); an accepted request is answered
// as the host answers it. Only the request's BilingualError may refuse it;
// an alignment that breaks its own conservation proof is a finding.
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/log.h"
#include "app/leafmill/translation_append.h"
#include "fuzz/fuzz_support.h"
#include "host/linear_sum_assignment.h"

#include <filesystem>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    leafmill::log::set_sink([](leafmill::log::Level, std::string_view, std::string_view) {});
    leafmill::log::set_record_sink(
        [](leafmill::log::Level, std::string_view, std::string_view, const leafmill::log::Attributes&) {});
    leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    importhost::register_linear_sum_assignment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ta = leafmill::translation_append;
    if (size < 1 || size > 8192) return 0;
    const bool roles = data[0] % 2 == 1;
    const auto body = fuzz_support::bytes_of(data + 1, size - 1);
    const ta::Json value = ta::Json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded()) return 0;
    try {
        const ta::AppendRequest request = ta::parse_request(value, roles);
        (void)ta::suggest_roles(request);
        if (roles) (void)ta::align(request);
    } catch (const ta::BilingualError&) {
    }
    return 0;
}
