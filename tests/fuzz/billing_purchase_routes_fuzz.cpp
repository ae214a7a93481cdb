// Server values the checkout address policy reads: a configured checkout
// address (any JSON value) and the reply of the checkout hand-off request.
// The policy never throws; an accepted code must come out of the fragment
// unchanged.
#include <cstdlib>

#include "app/core/billing_purchase_routes.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text = fuzz_support::bytes_of(data, size);
    // The raw bytes as an address, as a server string would carry them.
    (void)tarvo::core::validate_checkout_url(tarvo::utils::Json(std::string(text)));
    if (tarvo::utils::json_nesting_exceeds(text)) return 0;
    const tarvo::utils::Json value = tarvo::utils::Json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;
    if (const auto url = tarvo::core::checkout_url(value, QStringLiteral("en"))) {
        if (!url->startsWith(QStringLiteral("https://")) || !url->endsWith(QStringLiteral("/checkout/?lang=en")))
            std::abort();
    }
    if (value.is_object() && value.contains("billing_checkout_url"))
        (void)tarvo::core::validate_checkout_url(value["billing_checkout_url"]);
    if (const auto code = tarvo::core::handoff_code(value)) {
        const QString opened = tarvo::core::with_handoff(QStringLiteral("https://x/checkout/?lang=zh"), *code);
        if (!opened.endsWith(QStringLiteral("#handoff=") + *code)) std::abort();
    }
    return 0;
}
