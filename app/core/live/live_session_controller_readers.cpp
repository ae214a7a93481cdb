// Readers of the values that server answers carry; pure, and total over
// every decoded JSON value.
#include "app/core/live/live_session_controller_private.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core::live::detail {

// Turns loosely shaped answer bodies into plain text, flags and small mappings. Nested lookups go
// through entry and mapping_entry, so a missing key or a wrong type along the path ends as null or
// an empty mapping, which text_form reads as "". Strings are stripped, so one of blanks alone also
// comes out empty.
QString text_form(const utils::Json& value) {
    if (!utils::json_truthy(value)) return QString();
    if (value.is_string()) return utils::strip(utils::from_utf8(value.get<std::string>()));
    if (value.is_number_integer() || value.is_number_unsigned()) return utils::identifier_text(value);
    if (value.is_number_float()) return QString::number(value.get<double>(), 'g', 17);
    // False has already left through the first check, so only true gets here.
    if (value.is_boolean()) return QStringLiteral("True");
    // Arrays and objects end here; the replace handler keeps dump from throwing on invalid UTF-8.
    return utils::strip(utils::from_utf8(value.dump(-1, ' ', false, utils::Json::error_handler_t::replace)));
}

utils::Json texts_of_states(const utils::Json& state) {
    utils::Json texts = utils::Json::object();
    const utils::Json& states = entry(state, "states");
    if (!states.is_object()) return texts;
    for (auto it = states.begin(); it != states.end(); ++it) {
        const utils::Json& text = entry(it.value(), "text");
        // A language without a string text keeps its key with "", so the result has the same keys
        // as "states".
        texts[it.key()] = text.is_string() ? text : utils::Json("");
    }
    return texts;
}

std::pair<QString, QString> channel_entry(const utils::Json& payload) {
    const utils::Json channel = mapping_entry(payload, "live_channel");
    const utils::Json entry_token = mapping_entry(payload, "entry_token");
    return {text_form(entry(channel, "entry_code")), text_form(entry(entry_token, "entry_url"))};
}

utils::Json server_revision_value(const utils::Json& body) {
    const utils::Json top = body.is_object() ? body : utils::Json::object();
    const utils::Json details = mapping_entry(top, "details");
    const utils::Json error = mapping_entry(top, "error");
    const utils::Json error_details = mapping_entry(error, "details");
    utils::Json value;
    // A falsy value such as 0 does not stop the search: 0 at the top and 7 under "error"/"details"
    // gives 7.
    for (const utils::Json* source : {&top, &details, &error, &error_details}) {
        value = entry(*source, "current_revision");
        if (utils::json_truthy(value)) break;
    }
    return value;
}

bool end_confirmed(const std::optional<utils::Json>& answer) {
    if (!answer || !answer->is_object()) return false;
    // A present "completed" decides alone: {"completed": false, "ok": true} is not confirmed.
    if (const auto completed = answer->find("completed"); completed != answer->end())
        return completed->is_boolean() && completed->get<bool>();
    const auto ok = answer->find("ok");
    return ok != answer->end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace tarvo::core::live::detail
