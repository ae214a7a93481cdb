// Server answers as the billing contract reads them: notices arrays, error
// objects, payloads of failed requests and the metering attribution of a
// live start result. None of the readers may throw for any decoded value.
#include "app/core/billing_contract.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text = fuzz_support::bytes_of(data, size);
    if (tarvo::utils::json_nesting_exceeds(text)) return 0;  // refused before parsing, as every caller does
    const tarvo::utils::Json value = tarvo::utils::Json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;
    const tarvo::core::NoticeList notices = tarvo::core::notices_from(value);
    (void)tarvo::core::notices_text(notices, QStringLiteral("fr"));
    (void)tarvo::core::notices_level(notices);
    if (const auto rejection = tarvo::core::rejection_from_error(value)) (void)rejection->display_text("en");
    (void)tarvo::core::rejection_from_payload(value);
    if (value.is_object()) {
        const auto notices_member = value.find("notices");
        if (notices_member != value.end()) (void)tarvo::core::notices_from(*notices_member);
    }
    tarvo::core::SessionAttribution store;
    (void)store.confirm({QStringLiteral("https://api"), QStringLiteral("u")}, QStringLiteral("L1"), value);
    (void)store.confirm({QStringLiteral("https://api"), QStringLiteral("u")}, QString(), value);
    return 0;
}
