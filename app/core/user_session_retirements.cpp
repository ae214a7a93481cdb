/*
 * Reads the retirement mapping by keeping only string members, and writes it back by hand as one
 * ASCII line in the mapping's own order.
 */
#include "app/core/user_session_retirements.h"

#include "app/utils/json_bridge.h"

namespace tarvo::core {

using utils::Json;

utils::OrderedMap<QString, QString> parse_pending_retirements(std::string_view text) {
    // Runs before the parse, so text nested too deep is refused before a tree is built for it.
    if (utils::json_nesting_exceeds(text)) throw std::runtime_error("pending retirements nest too deep");
    const Json document = Json::parse(text.begin(), text.end());
    utils::OrderedMap<QString, QString> retirements;
    if (!document.is_object()) return retirements;
    for (const auto& [name, value] : document.items()) {
        if (!value.is_string()) continue;
        retirements.set(utils::from_utf8(name), utils::from_utf8(value.get<std::string>()));
    }
    return retirements;
}

std::string write_pending_retirements(const utils::OrderedMap<QString, QString>& retirements) {
    std::string text = "{";
    bool first = true;
    for (const auto& [intent_id, owner] : retirements) {
        if (!first) text += ", ";
        first = false;
        text += Json(utils::to_utf8(intent_id)).dump(-1, ' ', true);
        text += ": ";
        text += Json(utils::to_utf8(owner)).dump(-1, ' ', true);
    }
    return text + "}";
}

}  // namespace tarvo::core
