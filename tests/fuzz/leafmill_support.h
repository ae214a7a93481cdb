#pragma once
// Shared by the fuzz targets over the import engine: a log that writes
// nothing, the request that the bytes after the first one hold, and the
// request operations of a bilingual session.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/leafmill/bilingual/ir_session.h"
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

// A one-file bilingual session prepared soundly, French to Chinese under
// `profile`, before the fuzzed request.
inline void prepare_french_chinese(leafmill::bilingual::ir_session::IrBilingualSession& session, const Json& profile) {
    Json sound = Json::object();
    sound["schemaVersion"] = "2";
    sound["importSessionId"] = session.session_id;
    sound["sourceLanguage"] = "fr";
    sound["targetLanguage"] = "zh";
    sound["profile"] = profile;
    session.prepare(sound);
}

// The request operation of a bilingual session that `pick` names (format
// preview, prepare, role review, role confirmation, apply); only the
// session's own refusal may end it.
inline void session_request(leafmill::bilingual::ir_session::IrBilingualSession& session, std::uint8_t pick,
                            const Json& request) {
    try {
        switch (pick % 5) {
            case 0: (void)session.format_preview(request); break;
            case 1: (void)session.prepare(request); break;
            case 2: (void)session.review_roles(request); break;
            case 3: (void)session.confirm_roles(request); break;
            default: (void)session.apply(request); break;
        }
    } catch (const leafmill::bilingual::ir_session::BilingualError&) {
    }
}

}  // namespace fuzz_leafmill
