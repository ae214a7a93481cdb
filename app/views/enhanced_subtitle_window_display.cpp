// The road of a cue to the audience: gates (active, blackout, character
// filter), text per language with fallback, character colours, and the
// per-window language and character choices that decide them.
#include <QApplication>
#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QLabel>

#include "app/core/player.h"
#include "app/utils/character_manager.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/enhanced_subtitle_window_text.h"
#include "app/views/subtitle_content_widget.h"

namespace tarvo::views {

namespace {
const QString TRANSPARENT_BACKGROUND = QStringLiteral("background-color: transparent;");

QString or_none(const std::optional<QString>& code) { return code ? *code : QStringLiteral("None"); }
}  // namespace

// Passing this window as receiver lets Qt drop the connection when either object is destroyed.
void EnhancedSubtitleWindow::setup_connections() {
    if (!player) return;
    connect(player.data(), &core::SubtitlePlayer::secondLanguageStateChanged, this,
            &EnhancedSubtitleWindow::on_second_language_state_changed);
}

// The signal carries a window id, so a change meant for another window is ignored here. Visibility
// and layout are settled first, then the current cue is shown again so that the second line is
// filled or emptied to match the new state.
void EnhancedSubtitleWindow::on_second_language_state_changed(int changed_window_id, bool active) {
    if (changed_window_id != window_id) return;
    secondary_label->setVisible(active);
    separator->setVisible(active);
    update_layout();
    if (player) {
        if (const auto cue = player->current_cue()) display_cue(*cue);
    }
    qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: second language %2")
                                                       .arg(window_id)
                                                       .arg(active ? QStringLiteral("activated")
                                                                   : QStringLiteral("deactivated"));
}

// Only the text goes. The style keys stay, so a following cue with the same colours needs no new
// style sheet, and the geometry refresh comes last so that it sees the empty labels.
void EnhancedSubtitleWindow::clear_cue() {
    primary_label->setText(QString());
    secondary_label->setText(QString());
    separator->hide();
    _content_widget->refresh_geometry();
}

// With character Ada and text Hello the result is "Ada:", a line break and "Hello". The flag
// decides what an empty text gives: display_cue passes false for the first line, which then stays
// empty, and true for the second, which still shows the name.
QString EnhancedSubtitleWindow::_line_with_name(const models::Cue& cue, const QString& text,
                                                bool keep_prefix_when_empty) const {
    if (hide_character_name) return text;
    if (text.isEmpty() && !keep_prefix_when_empty) return text;
    return cue.character.value_or(QString()) + QStringLiteral(":\n") + text;
}

// Looks for a colour in a fixed order: the character manager, the style map under the trimmed
// name, the map's "default" entry, and finally white. A manager that throws counts as having no
// colour, so the lookup carries on with the map.
QString EnhancedSubtitleWindow::_base_color_for(const models::Cue& cue) {
    const QString name = cue.character.value_or(QString()).trimmed();
    QString color;
    try {
        utils::CharacterManager* manager = _get_cached_ccm();
        if (manager && !name.isEmpty()) color = manager->peek_character_color(name);
    } catch (...) {
        // Search again on the next cue.
        _cached_ccm = nullptr;
        _cached_ccm_resolved = false;
        color.clear();
    }
    if (!color.isEmpty()) return color;
    if (const auto mapped = _style_colors_map.get(name)) return *mapped;
    if (const auto fallback = _style_colors_map.get(QStringLiteral("default"))) return *fallback;
    return QStringLiteral("#FFFFFF");
}

// Both language lines share this step; key and last_sheet are references to the caller's own
// cache, so the lines do not disturb each other. The sheet is also compared with the last one
// because setStyleSheet makes Qt restyle the label, which is costly to repeat for every cue.
void EnhancedSubtitleWindow::_apply_label_style(QLabel* label, const QString& sheet,
                                                std::optional<std::pair<QString, QString>>& key,
                                                const std::pair<QString, QString>& new_key, QString& last_sheet) {
    key = new_key;  // stored first: a failing sheet is not retried for the same key
    const QString result = apply_line_height_to_label(label, sheet);
    if (result != last_sheet) {
        label->setStyleSheet(result);
        last_sheet = result;
    }
}

// Runs the cue through its gates in order: player present, output active, no blackout, character
// assigned. The first two leave the labels as they were, while the last two empty them. Only a cue
// that passes all four has its text resolved, styled and measured.
void EnhancedSubtitleWindow::display_cue(const models::Cue& cue) {
    if (!player) {
        qCDebug(lcEnhancedSubtitleWindow).noquote()
            << QStringLiteral("Window %1: rejected cue because player state is unavailable").arg(window_id);
        return;
    }
    if (!player->get_window_active(window_id)) {
        qCDebug(lcEnhancedSubtitleWindow).noquote()
            << QStringLiteral("Window %1: rejected cue because output is inactive").arg(window_id);
        return;
    }
    if (blackout) {
        primary_label->setText(QString());
        if (player->get_second_language_active(window_id)) secondary_label->setText(QString());
        separator->hide();
        _content_widget->refresh_geometry();
        qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: cue suppressed by blackout").arg(window_id);
        return;
    }
    // No filter lets every cue through, but an empty list lets none through. Names are compared
    // exactly, without trimming, and a cue without a character counts as an empty name, which
    // passes only if the list contains one.
    if (assigned_character) {
        const QString character = cue.character.value_or(QString());
        if (!assigned_character->contains(character)) {
            primary_label->setText(QString());
            secondary_label->setText(QString());
            separator->hide();
            _content_widget->refresh_geometry();
            qCDebug(lcEnhancedSubtitleWindow).noquote()
                << QStringLiteral("Window %1: cue %2 rejected by character filter ('%3' not assigned)")
                       .arg(window_id)
                       .arg(cue.id)
                       .arg(character);
            return;
        }
    }

    // An absent code stands for the original text of the cue, which is also the result when no
    // languages are set.
    const std::optional<QString> primary_code = display_languages.empty() ? std::nullopt : display_languages[0];
    const QString primary_text = _resolve_translation_with_fallback(cue, primary_code);
    primary_label->setText(apply_line_spacing_to_text(_line_with_name(cue, primary_text, false)));
    // The text is already in place, so a failure while styling costs only the colours and the cue
    // still appears. Comparing the key first avoids building the sheet again while colour and
    // background stay the same.
    try {
        const QString color = _base_color_for(cue);
        const QString background = _bg_style.isEmpty() ? TRANSPARENT_BACKGROUND : _bg_style;
        const std::pair<QString, QString> key{color, background};
        if (key != _last_primary_style_key) {
            _apply_label_style(primary_label, window_text::label_sheet(color, background, 20, 24, 16), _last_primary_style_key, key,
                               _last_primary_stylesheet);
        }
    } catch (...) {
    }

    // The second line needs both the player's switch for this window and a second entry in
    // display_languages. If either is missing the label is emptied, so no translation from an
    // earlier cue stays behind.
    if (player->get_second_language_active(window_id) && display_languages.size() >= 2) {
        const QString secondary_text = _resolve_translation_with_fallback(cue, display_languages[1]);
        secondary_label->setText(apply_line_spacing_to_text(_line_with_name(cue, secondary_text, true)));
        try {
            const QString base_color = _base_color_for(cue);
            const QString background = _bg_style.isEmpty() ? TRANSPARENT_BACKGROUND : _bg_style;
            const std::pair<QString, QString> key{base_color, background};
            if (key != _last_secondary_style_key) {
                // A factor of 120 divides the brightness by 1.2, so a white base colour becomes a
                // light grey at about 83 percent. The key holds the base colour, not the darkened
                // one, which lets the comparison above run before this conversion.
                const QString color = QColor(base_color).darker(120).name();
                _apply_label_style(secondary_label, window_text::label_sheet(color, background, 24, 28, 20),
                                   _last_secondary_style_key, key, _last_secondary_stylesheet);
            }
        } catch (...) {
        }
    } else {
        secondary_label->setText(QString());
    }

    // Has to follow both setText calls, since the geometry depends on the final text of the two
    // labels.
    _content_widget->refresh_geometry();
    _dbg(QStringLiteral("Displayed cue: %1").arg(cue.id));
    const QRectF proxy_rect = _canvas_proxy ? _canvas_proxy->boundingRect() : QRectF();
    qCDebug(lcEnhancedSubtitleWindow).noquote()
        << QStringLiteral("Window %1: rendered cue %2 (primary_chars=%3, logical=%4x%5, proxy=%6x%7)")
               .arg(window_id)
               .arg(cue.id)
               .arg(primary_label->text().size())
               .arg(_logical_canvas_size.first)
               .arg(_logical_canvas_size.second)
               .arg(static_cast<int>(proxy_rect.width()))
               .arg(static_cast<int>(proxy_rect.height()));
}

// Reduces the spellings of "no translation" to one value: an absent code, blanks and "Original" in
// any letter case all become nullopt. Other codes are only trimmed and keep their case, which
// matters for the exact lookup.
std::optional<QString> EnhancedSubtitleWindow::_normalize_lang_code(const std::optional<QString>& code) {
    if (!code) return std::nullopt;
    const QString trimmed = code->trimmed();
    if (trimmed.isEmpty() || trimmed.compare(QStringLiteral("original"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return trimmed;
}

// Tries the exact code first, then any translation of the same language family, then the source
// line. A request for zh-TW with only zh-CN present finds it through the family zh. Blank
// translations count as missing at both steps.
QString EnhancedSubtitleWindow::_resolve_translation_with_fallback(const models::Cue& cue,
                                                                   const std::optional<QString>& code) const {
    const std::optional<QString> normalized = _normalize_lang_code(code);
    const QString source = cue.line.trimmed();
    if (!normalized) return source;
    if (const auto exact = cue.translation.get(*normalized); exact && !exact->trimmed().isEmpty()) {
        return exact->trimmed();
    }
    // In exact mode a missing translation leaves the line empty instead of showing another variant
    // or the source. A request for the original has already returned above and is not affected.
    if (_exact_display_text) return QString();
    // The family is the part before the first hyphen in lower case: pt-BR gives pt. A code written
    // with an underscore is not split and matches only codes with the same first part.
    const auto family_of = [](const QString& language) {
        return language.section(QLatin1Char('-'), 0, 0).toLower();
    };
    const QString base = family_of(*normalized);
    // The first filled entry of the family wins, so the iteration order of the translations
    // decides between several variants.
    for (const auto& [key, value] : cue.translation) {
        if (family_of(key) == base && !value.trimmed().isEmpty()) return value.trimmed();
    }
    return source;
}

// Marks the search as done even for a null manager, so passing null means working without one
// rather than looking for one.
void EnhancedSubtitleWindow::set_character_manager(utils::CharacterManager* manager) {
    _cached_ccm = manager;
    _cached_ccm_resolved = true;
}

// The flag is set before the search, so a search that finds nothing is remembered too and is not
// repeated for each cue. _base_color_for clears the flag again after an exception.
utils::CharacterManager* EnhancedSubtitleWindow::_get_cached_ccm() {
    if (_cached_ccm_resolved) return _cached_ccm.data();
    _cached_ccm_resolved = true;
    QObject* candidate = parent();
    // Starts at the direct parent and looks at no more than five ancestors.
    for (int depth = 0; candidate && depth < 5; ++depth) {
        if (const auto* carrier = dynamic_cast<const CharacterManagerCarrier*>(candidate)) {
            _cached_ccm = carrier->character_manager();
            return _cached_ccm.data();
        }
        candidate = candidate->parent();
    }
    // With no carrier among the ancestors, the top-level windows are tried. The first carrier ends
    // the search, even if the manager it returns is null.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (const auto* carrier = dynamic_cast<const CharacterManagerCarrier*>(widget)) {
            _cached_ccm = carrier->character_manager();
            return _cached_ccm.data();
        }
    }
    return nullptr;
}

// Turns "original" into an absent code and stores the list, keeping the two single-code fields in
// step with it. Nothing is redrawn here; the new choice takes effect with the next display_cue.
void EnhancedSubtitleWindow::set_display_languages(const std::vector<std::optional<QString>>& languages) {
    std::vector<std::optional<QString>> result;
    for (const auto& code : languages) {
        result.push_back(code && *code == QStringLiteral("original") ? std::nullopt : code);
    }
    // Guarantees at least one entry, which the access to display_languages[0] below relies on.
    if (result.empty()) result.emplace_back(std::nullopt);
    const auto previous = display_languages;
    display_languages = result;
    primary_lang_code = display_languages[0];
    secondary_lang_code = display_languages.size() >= 2 ? display_languages[1] : std::nullopt;
    qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: display_languages updated: %2 -> %3")
                                                       .arg(window_id)
                                                       .arg(window_text::language_list(previous), window_text::language_list(display_languages));
}

// The exact-text mode is replaced on each call together with the codes, so it has to be passed
// again whenever it should stay on. A blank primary selects the original text, and a blank
// secondary leaves a list of one, which empties the second line at the next display.
void EnhancedSubtitleWindow::set_languages(const std::optional<QString>& primary,
                                           const std::optional<QString>& secondary, bool auto_refresh,
                                           bool exact_text) {
    const auto old_primary = primary_lang_code;
    const auto old_secondary = secondary_lang_code;
    _exact_display_text = exact_text;
    std::vector<std::optional<QString>> languages;
    if (primary && !primary->trimmed().isEmpty()) {
        languages.emplace_back(primary->trimmed());
    } else {
        languages.emplace_back(std::nullopt);
    }
    if (secondary && !secondary->trimmed().isEmpty()) languages.emplace_back(secondary->trimmed());
    set_display_languages(languages);
    qCDebug(lcEnhancedSubtitleWindow).noquote()
        << QStringLiteral("Window %1: language codes updated: primary %2 -> %3, secondary %4 -> %5")
               .arg(window_id)
               .arg(or_none(old_primary), or_none(primary_lang_code), or_none(old_secondary),
                    or_none(secondary_lang_code));
    if (auto_refresh && player) {
        if (const auto cue = player->current_cue()) display_cue(*cue);
    }
}

// Showing the current cue again sends it through the new filter at once: a character no longer
// assigned disappears without waiting for the next cue, and one just assigned appears.
void EnhancedSubtitleWindow::set_assigned_character(const std::optional<QStringList>& characters) {
    assigned_character = characters;
    if (player) {
        if (const auto cue = player->current_cue()) display_cue(*cue);
    }
}

// An empty name and "All" both lift the filter; any other name becomes a list of one. The explicit
// optional type selects the overload above.
void EnhancedSubtitleWindow::set_assigned_character(const QString& character) {
    if (character.isEmpty() || character == QStringLiteral("All")) {
        set_assigned_character(std::optional<QStringList>());
    } else {
        set_assigned_character(std::optional<QStringList>(QStringList{character}));
    }
}

// The name is part of the label text, so the current cue has to be rendered again for the change
// to show.
void EnhancedSubtitleWindow::set_hide_character_name(bool hide) {
    hide_character_name = hide;
    if (player) {
        if (const auto cue = player->current_cue()) display_cue(*cue);
    }
}

}  // namespace tarvo::views
