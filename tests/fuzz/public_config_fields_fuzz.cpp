// A "/public-config" answer read through the field readers and applied to
// the endpoint record in both modes: only the type error of a payload that
// is not a mapping may come out.
#include <stdexcept>

#include "app/comm/userbackend/frontend_config.h"
#include "fuzz/fuzz_support.h"

using tarvo::utils::Json;
namespace ub = tarvo::comm::userbackend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz_support::bytes_of(data, size));
    if (tarvo::utils::json_nesting_exceeds(body)) return 0;
    const Json payload = Json::parse(body, nullptr, false);
    if (payload.is_discarded()) return 0;
    (void)ub::privacy_policy_url_from(payload);
    (void)ub::editor_download_url_from(payload);
    (void)ub::billing_checkout_url_from(payload);
    (void)ub::live_beta_open_from(payload);
    (void)ub::billing_entry_enabled_from(payload);
    (void)ub::billing_checkout_handoff_enabled_from(payload);
    (void)ub::email_login_enabled_from(payload);
    (void)ub::live_service_open_from(payload);
    (void)ub::live_service_notice_from(payload);
    (void)ub::live_admission_authority_from(payload);
    static const ub::FrontendConfig base = ub::FrontendConfig::from_fields(Json{{"wechat_callback_port", 80}});
    for (const bool overwrite : {true, false}) {
        ub::FrontendConfig config = base;
        try {
            config.apply_public_config(payload, overwrite);
            (void)config.missing_public_config_fields();
            // What the worker hands back must rebuild into a record.
            (void)ub::FrontendConfig::from_worker_fields(config.to_worker_fields());
        } catch (const std::invalid_argument&) {
            if (payload.is_object()) __builtin_trap();
        }
    }
    return 0;
}
