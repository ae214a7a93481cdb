// The console's unified subtitle style projected onto one output window,
// and the position offset and safe margins of the subtitle block.
#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QTime>
#include <cmath>
#include <stdexcept>

#include "app/core/player.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/enhanced_subtitle_window_text.h"
#include "app/views/subtitle_content_widget.h"

namespace tarvo::views {

namespace {
using utils::Json;

// Turns a JSON style mapping into the fonts, colours, margins, languages and offsets of one output
// window. apply_unified_style works through the mapping in a fixed order, storing values in
// members and then styling the labels and showing the current cue again. Settings that arrive
// before the labels exist are parked and later replayed by _replay_pending_style. The position
// functions change the offsets and finish in apply_position_offset, which hands margins and offset
// to the content widget and realigns the guide.
const QString TRANSPARENT_BACKGROUND = QStringLiteral("background-color: transparent;");

// Strings are returned as they are, because dump() would wrap them in quotes and turn Arial into
// "Arial" with the marks included. Null becomes None, and other values their JSON text.
QString json_text(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("None");
    return QString::fromStdString(value.dump());
}

// Throws invalid_argument, the type that the local catches in apply_unified_style use to keep the
// old value.
double to_finite(double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("value is not a finite number");
    return value;
}

int truncate_int(double value) {
    // Cuts toward zero after limiting to the int range, so the cast is always defined: 48.9 gives
    // 48 and -3.7 gives -3. NaN and infinity throw before the limit is reached.
    return static_cast<int>(std::trunc(std::clamp(to_finite(value), -2147483648.0, 2147483647.0)));
}

// A number, or text holding a whole number; anything else throws.
int whole_number(const Json& value) {
    // A JSON number may carry a fraction, which is dropped, but text may not: 48.5 gives 48 while
    // "48.5" throws.
    if (value.is_number()) return truncate_int(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        const int parsed = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        if (ok) return parsed;
    }
    throw std::invalid_argument("value is not a whole number");
}

// A number, or text holding one; anything else throws.
double real_number(const Json& value) {
    if (value.is_number()) return to_finite(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return to_finite(parsed);
    }
    throw std::invalid_argument("value is not a number");
}

// A null entry is kept as an empty slot so that later languages stay in their positions. Anything
// but an array gives an empty list.
std::vector<std::optional<QString>> language_list(const Json& value) {
    std::vector<std::optional<QString>> list;
    if (!value.is_array()) return list;
    for (const auto& entry : value) {
        if (entry.is_null()) {
            list.emplace_back(std::nullopt);
        } else {
            list.emplace_back(json_text(entry));
        }
    }
    return list;
}

const char* py_bool(bool value) { return value ? "True" : "False"; }
}  // namespace

void EnhancedSubtitleWindow::_replay_pending_style() {
    if (!_pending_style_settings) return;
    // The settings are copied and the member cleared before applying. If the labels are still
    // missing, apply_unified_style parks the settings again, and a reset afterwards would throw
    // that away.
    const StyleSettings pending = *_pending_style_settings;
    _pending_style_settings.reset();
    if (pending.empty() || !pending.is_object()) return;
    try {
        apply_unified_style(pending);
    } catch (...) {
    }
}

// Sections run in order, and the outer catch logs a failure instead of passing it on. An exception
// that reaches it ends the call with the earlier sections already in effect, so the order of the
// steps matters. A few sections catch bad values themselves and keep what was set before.
void EnhancedSubtitleWindow::apply_unified_style(const StyleSettings& style_settings) {
    qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: apply_unified_style called at %2: %3")
                                                       .arg(window_id)
                                                       .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
                                                       .arg(QString::fromStdString(style_settings.dump()));
    try {
        // Both labels are needed by nearly everything below, so the whole mapping is parked. A
        // second call before the labels exist replaces the first.
        if (!primary_label || !secondary_label) {
            _pending_style_settings = style_settings;
            return;
        }
        if (!style_settings.is_object()) throw std::invalid_argument("style settings are not a mapping");
        const auto has = [&](const char* key) { return style_settings.contains(key); };
        const auto value_or = [&](const char* key, const Json& fallback) -> Json {
            return has(key) ? style_settings.at(key) : fallback;
        };
        // These defaults stand in for missing keys, so a mapping without a size sets 48 and does
        // not keep the previous size. Line height, alignment, margins and scale limits differ:
        // without their key they stay as they are.
        const Json font = value_or("font", "Arial");
        const Json size = value_or("size", 48);
        const Json color = value_or("color", Json::object());
        const Json position = value_or("position", Json::object());
        const Json background_color = value_or("background_color", "#000000");
        const Json background_alpha = value_or("background_alpha", 200);

        if (has("line_height")) {
            try {
                // Limited to 0.8 through 3.0, so 5 becomes 3.0. Text that is not a number leaves
                // the current line height in place.
                _line_height = std::max(0.8, std::min(real_number(style_settings.at("line_height")), 3.0));
            } catch (const std::invalid_argument&) {
            }
        }

        // language_spacing wins over line_spacing, and 15 is used when neither is present. There
        // is no local catch, so a value that is not a number ends the whole call.
        const double gap = has("language_spacing") ? real_number(style_settings.at("language_spacing"))
                           : has("line_spacing")   ? real_number(style_settings.at("line_spacing"))
                                                   : 15.0;
        const bool list_form = has("selected_languages");
        // Languages come either as one list or as a primary and secondary pair, and the list wins
        // if both are given. With none of these keys the languages are left alone and only the gap
        // is updated.
        if (list_form || has("primary_language") || has("secondary_language")) {
            std::vector<std::optional<QString>> languages;
            if (list_form) {
                languages = language_list(style_settings.at("selected_languages"));
            } else {
                const Json primary = value_or("primary_language", nullptr);
                // A null primary keeps its empty slot, so that a secondary language still comes
                // second. A null secondary adds no slot at all.
                languages.emplace_back(primary.is_null() ? std::nullopt : std::optional<QString>(json_text(primary)));
                const Json secondary = value_or("secondary_language", nullptr);
                if (!secondary.is_null()) languages.emplace_back(json_text(secondary));
            }
            set_display_languages(languages);
            // An explicit show_secondary_language decides. Without it, the list form shows a
            // second language when at least two are set, and the pair form does not. The count is
            // taken from display_languages after set_display_languages has run, not from the local
            // list.
            const bool show = has("show_secondary_language") ? utils::json_truthy(style_settings.at("show_secondary_language"))
                                                             : list_form && display_languages.size() >= 2;
            if (player) player->set_second_language_active(window_id, show);
            // The player receives the bare switch, but the label and separator also need two
            // languages. With the switch on and one language set, the player gets true and both
            // widgets stay hidden.
            const bool visible = show && display_languages.size() >= 2;
            secondary_label->setVisible(visible);
            separator->setVisible(visible);
            update_layout(gap);
            qCDebug(lcEnhancedSubtitleWindow).noquote()
                << QStringLiteral("Window %1: received %2: %3, show_secondary=%4")
                       .arg(window_id)
                       .arg(list_form ? QStringLiteral("dynamic language list")
                                      : QStringLiteral("compat language setting"))
                       .arg(window_text::language_list(display_languages))
                       .arg(QLatin1String(py_bool(show)));
        } else {
            update_layout(gap);
        }

        // An empty or non-text font keeps the family in use.
        if (font.is_string() && !font.get<std::string>().empty()) {
            _style_font_family = QString::fromStdString(font.get<std::string>());
        }
        // Starts from the current size, so an unusable value changes nothing. A JSON number or
        // whole-number text such as "60" is accepted.
        int base = _style_base_font_primary;
        try {
            base = whole_number(size);
        } catch (const std::invalid_argument&) {
        }
        _style_base_font_primary = base;
        // Three quarters of the primary size, cut to an integer and never below 12: 48 gives 36,
        // while 14 gives 10.5, then 10, and ends at 12.
        _style_base_font_secondary = std::max(static_cast<int>(std::trunc(base * 0.75)), 12);

        try {
            const auto number = [&](const char* key) -> std::optional<double> {
                // Only real JSON numbers count here; numeric text is treated as if the key were
                // missing.
                if (!has(key) || !style_settings.at(key).is_number()) return std::nullopt;
                return to_finite(style_settings.at(key).get<double>());
            };
            // Each minimum is settled before its maximum, because the maximum is raised to at
            // least the minimum. With scale_min 1.5 and scale_max 1.0 both end at 1.5. Sending
            // only a larger minimum does not lift the stored maximum.
            if (const auto v = number("scale_min")) _scale_min = std::max(0.1, *v);
            if (const auto v = number("scale_max")) _scale_max = std::max(_scale_min, *v);
            if (const auto v = number("font_min_primary")) _font_min_primary = truncate_int(std::max(1.0, *v));
            if (const auto v = number("font_max_primary"))
                _font_max_primary = truncate_int(std::max<double>(_font_min_primary, *v));
            if (const auto v = number("font_min_secondary")) _font_min_secondary = truncate_int(std::max(1.0, *v));
            if (const auto v = number("font_max_secondary"))
                _font_max_secondary = truncate_int(std::max<double>(_font_min_secondary, *v));
        } catch (const std::invalid_argument&) {
        }

        if (color.is_object()) {
            // The new mapping replaces the old one entirely, so colours for names no longer listed
            // do not linger.
            _style_colors_map.clear();
            for (const auto& [name, value] : color.items()) {
                _style_colors_map.set(QString::fromStdString(name), json_text(value));
            }
        } else if (color.is_null() || (color.is_array() && color.empty())) {
            // Null or an empty array counts as no colours. Other non-object values, such as a
            // plain text colour, end in the white default below.
            _style_colors_map.clear();
        } else {
            _style_colors_map = utils::OrderedMap<QString, QString>{{QStringLiteral("default"), QStringLiteral("#FFFFFF")}};
        }

        if (has("alignment")) {
            const Json alignment = style_settings.at("alignment");
            const QString text = alignment.is_string() ? QString::fromStdString(alignment.get<std::string>()) : QString();
            // Centre serves as the fallback for unknown or non-text values as well as for an
            // explicit "center".
            Qt::Alignment flags = Qt::AlignCenter;
            QString shown = QStringLiteral("center");
            if (text == QStringLiteral("left")) {
                flags = Qt::AlignLeft | Qt::AlignVCenter;
                shown = text;
            } else if (text == QStringLiteral("right")) {
                flags = Qt::AlignRight | Qt::AlignVCenter;
                shown = text;
            }
            primary_label->setAlignment(flags);
            secondary_label->setAlignment(flags);
            qCDebug(lcEnhancedSubtitleWindow).noquote()
                << QStringLiteral("Window %1: text alignment set to: %2").arg(window_id).arg(shown);
        }

        // Runs after the base sizes, scale range and limits have been stored, so it does not work
        // with values from the previous call.
        update_font_sizes();

        try {
            // Both margins are parsed before either is assigned, so one bad value keeps both:
            // horizontal 40 with vertical "abc" leaves the old pair. Negative numbers become 0.
            const int horizontal = has("horizontal_margin") ? whole_number(style_settings.at("horizontal_margin"))
                                                            : _horizontal_margin;
            const int vertical =
                has("vertical_margin") ? whole_number(style_settings.at("vertical_margin")) : _vertical_margin;
            _horizontal_margin = std::max(0, horizontal);
            _vertical_margin = std::max(0, vertical);
        } catch (const std::invalid_argument&) {
            _horizontal_margin = std::max(0, _horizontal_margin);
            _vertical_margin = std::max(0, _vertical_margin);
        }

        if (!position.is_object()) throw std::invalid_argument("position is not a mapping");
        // Both coordinates are required; with only one of them the current offsets stay. The same
        // values are given to both languages.
        if (position.contains("x") && position.contains("y")) {
            primary_position_offset_x = secondary_position_offset_x = real_number(position.at("x"));
            primary_position_offset_y = secondary_position_offset_y = real_number(position.at("y"));
        }
        // Called even without a new position, because it also carries the margins stored just
        // above to the content widget.
        apply_position_offset();

        QColor background(json_text(background_color));
        // A value such as 200.0 is rejected here although it is whole, since JSON stores it as a
        // floating point number. The rejection ends the call before the label sheets are set.
        if (!background_alpha.is_number_integer()) throw std::invalid_argument("background alpha is not an integer");
        background.setAlpha(background_alpha.get<int>());
        // An alpha of 0 uses the plain transparent sheet; otherwise the four channels are written
        // out, so #000000 with alpha 200 gives rgba(0, 0, 0, 200).
        if (background.alpha() == 0) {
            _bg_style = TRANSPARENT_BACKGROUND;
        } else {
            _bg_style = QStringLiteral("background-color: rgba(%1, %2, %3, %4);")
                            .arg(background.red())
                            .arg(background.green())
                            .arg(background.blue())
                            .arg(background.alpha());
        }

        // Falls back to white when the map was cleared or has no "default" entry.
        const QString primary_color = _style_colors_map.value(QStringLiteral("default"), QStringLiteral("#FFFFFF"));
        primary_label->setStyleSheet(window_text::label_sheet(primary_color, _bg_style, 16, 20, 12));
        const QColor base_color(primary_color);
        // A factor of 120 divides the brightness by 1.2, so white at 255 drops to about 213 and
        // the second language stands back a little. A colour name Qt cannot read gives a fixed
        // light grey instead.
        const QString secondary_color = base_color.isValid() ? base_color.darker(120).name() : QStringLiteral("#cccccc");
        secondary_label->setStyleSheet(window_text::label_sheet(secondary_color, _bg_style, 16, 20, 12));

        // The sheets were just set directly on the labels, so the remembered texts and keys no
        // longer describe what the labels carry.
        _last_primary_stylesheet.clear();
        _last_secondary_stylesheet.clear();
        _last_primary_style_key.reset();
        _last_secondary_style_key.reset();

        const bool was_hidden = !isVisible();
        if (was_hidden) {
            qCDebug(lcEnhancedSubtitleWindow).noquote()
                << QStringLiteral("Window %1: window hidden, force applying style update").arg(window_id);
            primary_label->update();
            secondary_label->update();
            update();
        }
        if (player) {
            // Shows the current cue again under the new settings, without waiting for the next cue
            // to arrive.
            if (const auto cue = player->current_cue()) display_cue(*cue);
        }
        qCDebug(lcEnhancedSubtitleWindow).noquote()
            << QStringLiteral("Window %1: unified style applied: font=%2, size=%3, color=%4, was_hidden=%5")
                   .arg(window_id)
                   .arg(json_text(font), json_text(size), primary_color, QLatin1String(py_bool(was_hidden)));
    } catch (const std::exception& error) {
        qCCritical(lcEnhancedSubtitleWindow).noquote()
            << QStringLiteral("Window %1: failed to apply unified style").arg(window_id) << error.what();
    }
}

// Moves one or both offsets by step and applies the result at once. Up lowers y and left lowers x,
// as Qt's y axis points down: from (0, 0), "up" with a step of 10 gives (0, -10). "center" sets
// the chosen offsets to zero and ignores step. An unknown direction changes no offset itself but
// still goes through apply_position_offset and the log.
void EnhancedSubtitleWindow::adjust_subtitle_position(const QString& direction, int step, const QString& language) {
    const bool primary = language == QStringLiteral("primary") || language == QStringLiteral("both");
    const bool secondary = language == QStringLiteral("secondary") || language == QStringLiteral("both");
    const auto nudge = [&](double& x, double& y) {
        if (direction == QStringLiteral("up")) y -= step;
        else if (direction == QStringLiteral("down")) y += step;
        else if (direction == QStringLiteral("left")) x -= step;
        else if (direction == QStringLiteral("right")) x += step;
    };
    if (direction == QStringLiteral("center")) {
        if (primary) primary_position_offset_x = primary_position_offset_y = 0;
        if (secondary) secondary_position_offset_x = secondary_position_offset_y = 0;
    } else {
        if (primary) nudge(primary_position_offset_x, primary_position_offset_y);
        if (secondary) nudge(secondary_position_offset_x, secondary_position_offset_y);
    }
    apply_position_offset();
    // Offsets are doubles; the log shows them cut toward zero, as the offset passed to the content
    // widget is.
    const auto i = [](double v) { return static_cast<int>(std::trunc(v)); };
    QString line;
    if (language == QStringLiteral("primary")) {
        line = QStringLiteral("Window %1: primary position adjusted: %2 by %3px, offset: (%4, %5)")
                   .arg(window_id)
                   .arg(direction)
                   .arg(step)
                   .arg(i(primary_position_offset_x))
                   .arg(i(primary_position_offset_y));
    } else if (language == QStringLiteral("secondary")) {
        line = QStringLiteral("Window %1: secondary position adjusted: %2 by %3px, offset: (%4, %5)")
                   .arg(window_id)
                   .arg(direction)
                   .arg(step)
                   .arg(i(secondary_position_offset_x))
                   .arg(i(secondary_position_offset_y));
    } else {
        line = QStringLiteral("Window %1: position adjusted: %2 by %3px, primary: (%4, %5), secondary: (%6, %7)")
                   .arg(window_id)
                   .arg(direction)
                   .arg(step)
                   .arg(i(primary_position_offset_x))
                   .arg(i(primary_position_offset_y))
                   .arg(i(secondary_position_offset_x))
                   .arg(i(secondary_position_offset_y));
    }
    qCDebug(lcEnhancedSubtitleWindow).noquote() << line;
}

void EnhancedSubtitleWindow::reset_subtitle_position(const QString& language) {
    const bool primary = language == QStringLiteral("primary") || language == QStringLiteral("both");
    const bool secondary = language == QStringLiteral("secondary") || language == QStringLiteral("both");
    if (primary) primary_position_offset_x = primary_position_offset_y = 0;
    if (secondary) secondary_position_offset_x = secondary_position_offset_y = 0;
    // The offsets set above take effect on screen only through this call.
    apply_position_offset();
    const QString which = language == QStringLiteral("primary")     ? QStringLiteral("primary position reset")
                          : language == QStringLiteral("secondary") ? QStringLiteral("secondary position reset")
                                                                    : QStringLiteral("all positions reset");
    qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: %2").arg(window_id).arg(which);
}

// The final step for each change of margins or position in this part of the window, so all of them
// reach the content widget in the same way. The offset is cut to whole units, so 12.7 becomes 12
// and -12.7 becomes -12, and a non-finite offset throws.
void EnhancedSubtitleWindow::apply_position_offset() {
    _content_widget->set_safe_margins(std::max(0, _horizontal_margin), std::max(0, _vertical_margin));
    const int ox = truncate_int(primary_position_offset_x);
    const int oy = truncate_int(primary_position_offset_y);
    secondary_position_offset_x = ox;
    secondary_position_offset_y = oy;
    _content_widget->set_position_offset(ox, oy);
    // Comes last so that the guide reads the margins the content widget holds after the update.
    _sync_adjustment_layout_guide();
}

}  // namespace tarvo::views
