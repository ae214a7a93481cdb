// Bytes from the other process of the online service: the frame reader
// splits them into envelopes, and each envelope goes through what the
// receiving side does with it (error records rebuilt, payloads checked and
// sanitised, a live-start answer read). Only our own typed errors are caught.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "app/core/online_service/errors.h"
#include "app/core/online_service/ipc_queue.h"
#include "app/core/online_service/models.h"
#include "app/core/online_service/protocol.h"

namespace os = tarvo::core::online_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    os::FrameDecoder decoder;
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        while (auto envelope = decoder.next()) {
            (void)os::envelope_generation(*envelope);
            (void)os::field_text(*envelope, "kind");
            if (!envelope->is_object()) continue;
            if (auto error = envelope->find("error"); error != envelope->end())
                (void)os::error_text(os::deserialize_exception(*error));
            auto payload = envelope->find("payload");
            if (payload == envelope->end()) continue;
            (void)os::sanitize_value(*payload);
            try {
                (void)os::validate_command_payload(os::field_text(*envelope, "action"), *payload);
            } catch (const os::PayloadRejected&) {
            }
            try {
                (void)os::OnlineLiveSessionInfo::from_mapping(*payload);
            } catch (const std::invalid_argument&) {
            }
        }
    } catch (const os::IpcQueueError&) {
    }
    return 0;
}
