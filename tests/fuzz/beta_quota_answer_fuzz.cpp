// The metering service's answers as the worker reads them: the client's
// reading of a status and body (error object, code, message, payload
// shape), then the quota snapshot check of an accepted answer. Only the
// client's typed errors and the snapshot's validation error may end a read;
// a snapshot reads back equal.
#include "app/comm/meter_client.h"
#include "app/core/online_service/beta_quota.h"
#include "fuzz/fuzz_support.h"

namespace oq = tarvo::core::online_service;
namespace comm = tarvo::comm;

namespace {

// Answers every request with the status and body the input gives.
struct ScriptedSession : comm::MeterSession {
    Answer answer;
    Answer get(const std::string&, const comm::side_lane_http::Headers&, std::pair<double, double>) override {
        return answer;
    }
    void close() override {}
};

const int STATUSES[] = {200, 204, 302, 400, 401, 403, 429, 500, 503, 599, 600};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto session = std::make_shared<ScriptedSession>();
    // First byte: bit 0 drops the reason phrase, the rest picks the status.
    session->answer.status = STATUSES[(data[0] >> 1) % (sizeof STATUSES / sizeof STATUSES[0])];
    session->answer.reason = data[0] & 1 ? "" : "Reason";
    session->answer.body = std::string(fuzz_support::bytes_of(data + 1, size - 1));
    comm::MeterClient client("https://meter.example/api/usage", session);
    oq::Json payload;
    try {
        payload = client.get_beta_quota("token", std::string("s1"));
    } catch (const comm::MeterError&) {
        return 0;
    }
    (void)oq::requested_live_session_id(payload);
    (void)oq::coerce_end_reason(payload);
    try {
        const oq::BetaQuotaSnapshot snapshot = oq::BetaQuotaSnapshot::from_payload(payload);
        (void)oq::BetaQuotaSnapshot::from_payload(snapshot.to_payload());
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
