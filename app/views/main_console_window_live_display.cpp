// What the live session controller asks of the console for its display: the
// subtitle colours of a live start and the text colour of one cue.
#include <cmath>

#include "app/models/models.h"
#include "app/utils/character_manager.h"
#include "app/utils/json_bridge.h"
#include "app/utils/unicode_text.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

using utils::Json;

namespace {

// Text of a style value: a text unchanged, anything else in its JSON form.
QString style_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return utils::from_utf8(value.get<std::string>());
    return utils::identifier_text(value);
}

// An integer, a fraction cut toward zero, or a text of digits; else none.
std::optional<long long> alpha_of(const Json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_unsigned()) return static_cast<long long>(value.get<unsigned long long>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        return static_cast<long long>(std::trunc(number));
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        bool ok = false;
        const long long parsed = utils::strip(utils::from_utf8(value.get<std::string>())).toLongLong(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Json> MainConsoleWindow::_build_live_display_config() {
    Json config = Json::object();
    try {
        if (style_data.is_object()) {
            const Json colours = style_data.contains("color") ? style_data.at("color") : Json::object();
            QString text_color;
            if (colours.is_object() && colours.contains("default")) text_color = style_text(colours.at("default"));
            const QString background =
                style_data.contains("background_color") ? style_text(style_data.at("background_color")) : QString();
            const Json alpha = style_data.contains("background_alpha") ? style_data.at("background_alpha") : Json(200);
            if (!text_color.isEmpty()) config["text_color"] = utils::to_json(text_color);
            if (!background.isEmpty()) {
                config["background_color"] = utils::to_json(background);
                const std::optional<long long> value = alpha_of(alpha);
                if (!value) throw std::invalid_argument("background alpha is not a whole number");
                config["background_alpha"] = *value;
            }
        }
    } catch (...) {
        // What was added before the failure stays.
    }
    if (config.empty()) return std::nullopt;
    return config;
}

std::optional<QString> MainConsoleWindow::_resolve_live_cue_color(const models::Cue& cue) {
    try {
        utils::CharacterManager* roster = character_manager();
        if (!roster) return std::nullopt;
        const QString speaker = utils::strip(cue.character.value_or(QString()));
        if (speaker.isEmpty()) return std::nullopt;
        // The read-only lookup: an unknown speaker is never added.
        const QString colour = utils::strip(roster->peek_character_color(speaker));
        if (!colour.isEmpty()) return colour;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace tarvo::views
