// The account backend's answer about the active ticket session, as the
// ticket client reads it: the batch's identifier and the record kept for
// the console. Only text that is not JSON may end a read; a record is kept
// exactly when an active batch is named.
#include <cstdlib>

#include "app/core/live/ticket_session_client.h"
#include "fuzz/fuzz_support.h"

namespace live = tarvo::core::live;
using tarvo::utils::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json answer;
    try {
        answer = Json::parse(fuzz_support::bytes_of(data, size));
    } catch (const Json::exception&) {  // syntax errors and numbers beyond range
        return 0;
    }
    const QString id = live::active_toc_session_id(answer);
    const Json record = live::active_toc_session_record(answer);
    if (!record.is_object()) std::abort();
    if (id.isEmpty() != record.empty()) std::abort();
    return 0;
}
