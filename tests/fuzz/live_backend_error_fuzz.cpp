// A live backend error answer: any body, decoded or kept as text, becomes a
// typed HTTP error with code and end reason; nothing else may escape.
#include "app/comm/live_backend_client.h"
#include "fuzz/fuzz_support.h"

using tarvo::utils::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz_support::bytes_of(data, size));
    const int status = size ? 400 + data[0] % 200 : 500;
    std::optional<Json> payload;
    if (!body.empty()) {
        if (!tarvo::utils::json_nesting_exceeds(body)) payload = Json::parse(body, nullptr, false);
        if (!payload || payload->is_discarded())
            payload = Json(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())).toStdString());
    }
    try {
        tarvo::comm::LiveBackendClient::_raise_for_status(status, QStringLiteral("Reason"), payload);
    } catch (const tarvo::comm::LiveBackendHTTPError& error) {
        (void)error.code();
        (void)error.end_reason();
        (void)std::string(error.what());
    }
    (void)tarvo::comm::end_reason_from_error_payload(payload);
    return 0;
}
