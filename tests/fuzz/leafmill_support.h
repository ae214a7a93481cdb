#pragma once
// Shared by the fuzz targets over the import engine: a log that writes
// nothing, and the request that the bytes after the first one hold.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/leafmill/log.h"
#include "fuzz/fuzz_support.h"

namespace fuzz_leafmill {

using Json = nlohmann::ordered_json;

// Every log line and record of the engine goes nowhere.
inline void silence_log() {
    leafmill::log::set_sink([](leafmill::log::Level, std::string_view, std::string_view) {});
    leafmill::log::set_record_sink(
        [](leafmill::log::Level, std::string_view, std::string_view, const leafmill::log::Attributes&) {});
}

// The JSON text after the first byte (which picks the operation; `size` is
// at least 1); discarded when it does not parse.
inline Json json_after_first_byte(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz_support::bytes_of(data + 1, size - 1);
    return Json::parse(body.begin(), body.end(), nullptr, false);
}

// An "importSessionId" of "S" in a request object stands for the session's own.
inline void own_session_id(Json& request, const std::string& session_id) {
    if (request.is_object() && request.contains("importSessionId") && request["importSessionId"] == "S")
        request["importSessionId"] = session_id;
}

}  // namespace fuzz_leafmill
