// Import profile documents as they arrive in request bodies: the JSON text is
// validated as a version-11 profile for a Word and a PDF source and as a
// version-12 profile. Validation reports every defect as an issue and must
// never throw for bad input.
#include "app/leafmill/v12.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill;
    const v12::Json value = v12::Json::parse(fuzz_support::bytes_of(data, size), nullptr, false);
    if (value.is_discarded()) return 0;
    const v11::ValidationContext docx{"docx", {"Heading1", "Speaker", "Normal"}};
    const v11::ValidationContext pdf{"pdf"};
    for (const auto* context : {&docx, &pdf}) {
        const auto result = v11::validate_profile(value, *context);
        // A profile comes back exactly when there is nothing to report.
        if (result.profile.has_value() != result.issues.empty()) __builtin_trap();
        // The canonical form reads back as itself.
        if (result.profile && v11::validate_profile(v11::to_dict(*result.profile), *context).profile != result.profile)
            __builtin_trap();
    }
    const auto result = v12::validate_profile_v12(value, pdf);
    if (result.value.has_value() != result.issues.empty()) __builtin_trap();
    if (result.value) (void)result.value->to_dict();
    return 0;
}
