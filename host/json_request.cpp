/*
 * Reads a request body through three gates, cheapest first: size, then encoding, then a parse that
 * a callback can abort. A body that fails one surfaces as a JsonRequestError.
 */
#include "host/json_request.h"

#include "app/leafmill/text.h"

namespace importhost {

nlohmann::ordered_json read_json_request(std::string_view body, std::size_t max_bytes) {
    if (body.size() > max_bytes) throw JsonRequestError("RESOURCE_LIMIT");
    if (!leafmill::text::is_valid_utf8(body)) throw JsonRequestError("MALFORMED_REQUEST");
    // The depth is checked on the way in, before any deeper value is built.
    const nlohmann::ordered_json::parser_callback_t guard =
        [&](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json&) {
            // The outermost container reports depth 0, so 64 nested containers pass and the 65th
            // throws.
            if ((event == nlohmann::ordered_json::parse_event_t::object_start ||
                 event == nlohmann::ordered_json::parse_event_t::array_start) &&
                depth >= MAX_JSON_REQUEST_DEPTH) {
                throw JsonRequestError("MALFORMED_REQUEST");
            }
            return true;
        };
    try {
        return nlohmann::ordered_json::parse(body.begin(), body.end(), guard);
    } catch (const nlohmann::ordered_json::exception&) {
        // The guard's own JsonRequestError is not a library exception and passes this catch
        // unchanged.
        throw JsonRequestError("MALFORMED_REQUEST");
    }
}

}  // namespace importhost
