// Server answers as the live session controller reads them: audience
// channel answers, stale-revision bodies, end answers and materialized
// states. None of the readers may throw for any decoded value.
#include "app/core/live/live_session_controller_private.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text = fuzz_support::bytes_of(data, size);
    if (tarvo::utils::json_nesting_exceeds(text)) return 0;  // refused before parsing, as every caller does
    const tarvo::utils::Json value = tarvo::utils::Json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;
    namespace detail = tarvo::core::live::detail;
    (void)detail::channel_entry(value);
    (void)detail::text_form(detail::server_revision_value(value));
    (void)detail::end_confirmed(value);
    (void)detail::texts_of_states(value);
    (void)detail::text_form(detail::entry(detail::mapping_entry(value, "session"), "id"));
    if (value.is_object())
        for (auto it = value.begin(); it != value.end(); ++it) (void)detail::text_form(it.value());
    return 0;
}
