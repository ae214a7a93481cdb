// Per-screen language selection: filling the six language combo boxes from
// the script's languages and handing each screen's choice to the console or
// straight to the screen's output window.
#include <QComboBox>
#include <exception>
#include <set>

#include "app/core/player.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/language_catalogue.h"
#include "app/ui/text_setters.h"
#include "app/data/script_data.h"
#include "app/ui/ui_playcontrol.h"
#include "app/utils/unicode_text.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/playcontrol.h"

namespace tarvo::views {

namespace {

// Treats an absent code and an empty one alike, as no choice made.
bool non_empty(const std::optional<QString>& code) { return code && !code->isEmpty(); }

// Lists the boxes screen by screen, first slot before second. An entry may be null, so the caller
// tests each one.
std::vector<QComboBox*> language_combos(const ui::Ui_MainWindow& form) {
    std::vector<QComboBox*> combos;
    for (int screen = 1; screen <= 3; ++screen) {
        for (int slot = 1; slot <= 2; ++slot) {
            combos.push_back(form.language_page(screen, slot).language_combo);
        }
    }
    return combos;
}

}  // namespace

// Returns pairs of display name and code from the first source that yields codes: the document's
// metadata, then the document's own language scan, then the translation keys of the cues. The
// order of the pairs matters, because the first one can become the source language.
std::vector<std::pair<QString, QString>> PlayControlWindow::_get_script_languages() const {
    if (!script_data) {
        return {};
    }
    QStringList codes;
    try {
        models::SubtitleDocument* document = script_data->document();
        if (document && !document->meta.language.isEmpty()) {
            codes = document->meta.language;
        }
        if (codes.isEmpty() && document) {
            // This scan has its own try block so that a failure in it falls through to the cue
            // keys below, while the outer handler gives up with an empty list.
            try {
                codes = document->get_all_languages();
            } catch (const std::exception&) {
                codes.clear();
            }
        }
        if (codes.isEmpty() && script_data->cues()) {
            // The set removes the repeats that come from many cues sharing the same translation
            // keys.
            std::set<QString> keys;
            for (const models::CuePtr& cue : *script_data->cues()) {
                if (!cue) {
                    continue;
                }
                for (const auto& [code, text] : cue->translation) {
                    keys.insert(code);
                }
            }
            QStringList sorted(keys.begin(), keys.end());
            std::sort(sorted.begin(), sorted.end(),
                      [](const QString& a, const QString& b) { return utils::compare_code_points(a, b) < 0; });
            codes = sorted;
        }
    } catch (const std::exception&) {
        codes.clear();
    }
    std::vector<std::pair<QString, QString>> languages;
    QSet<QString> seen;
    for (const QString& raw : codes) {
        // Codes are compared after trimming and the first occurrence keeps its place. For example
        // "zh", " en", "zh", "" becomes zh, en.
        const QString code = raw.trimmed();
        if (code.isEmpty() || seen.contains(code)) {
            continue;
        }
        seen.insert(code);
        languages.emplace_back(_get_language_display_name(code), code);
    }
    return languages;
}

// Falls back to the code in capitals when the catalogue returns an empty name, so an unknown "xx"
// is listed as "XX".
QString PlayControlWindow::_get_language_display_name(const QString& code) const {
    const QString name = data::get_language_display_name(code);
    return name.isEmpty() ? code.toUpper() : name;
}

// The first metadata language is the source language. If that entry is blank the result is
// nullopt, without trying later entries. The general language list is consulted when there is no
// document or its metadata names no language.
std::optional<QString> PlayControlWindow::_get_source_language_code() const {
    if (script_data) {
        if (models::SubtitleDocument* document = script_data->document(); document && !document->meta.language.isEmpty()) {
            // Trimmed in the same way as the codes in _get_script_languages, so that findData can
            // match this value against the item data.
            const QString first = document->meta.language.front().trimmed();
            return first.isEmpty() ? std::nullopt : std::optional(first);
        }
    }
    const auto languages = _get_script_languages();
    if (languages.empty()) {
        return std::nullopt;
    }
    return languages.front().second;
}

// Refills the six boxes and resets the stored selection of each screen to its defaults. Without
// languages it returns before touching the boxes or connecting any handler.
void PlayControlWindow::setup_language_combo_boxes() {
    try {
        const auto languages = _get_script_languages();
        if (languages.empty()) {
            return;
        }
        const std::optional<QString> source = _get_source_language_code();
        for (QComboBox* combo : language_combos(*ui)) {
            if (!combo) {
                continue;
            }
            // With signals blocked, clearing and filling do not reach the change handlers. The
            // selection map is therefore written directly below.
            combo->blockSignals(true);
            combo->clear();
            for (const auto& [name, code] : languages) {
                ui::add_item(combo, data::get_language_display_text(code));
                // The code travels as item data beside the visible label, and lookups go by that
                // code. The item just added is the last one, hence count() - 1.
                combo->setItemData(combo->count() - 1, code);
            }
            // The object name carries the screen and the kind: comboBox_lang_<screen>_<kind>.
            const QStringList pieces = combo->objectName().split(QLatin1Char('_'));
            // For "comboBox_lang_2_1" the pieces are comboBox, lang, 2 and 1, which gives screen 2
            // and the primary slot. A renamed box would break this parsing.
            const int screen = pieces.value(2).toInt();
            const bool primary = pieces.value(3) == QLatin1String("1");
            int index = 0;
            if (primary) {
                if (source) {
                    // findData returns -1 when nothing matches, and max turns that into the first
                    // item.
                    index = std::max(0, combo->findData(*source));
                    screen_language_selection[screen].primary = source;
                } else {
                    screen_language_selection[screen].primary = combo->itemData(0).toString();
                }
            } else {
                if (source) {
                    // The second language defaults to the first one that differs from the source.
                    // With zh, en, ja and source zh the loop stops at index 1, en. If the script
                    // has a single language, index stays 0 and both slots name the same one.
                    for (int i = 0; i < combo->count(); ++i) {
                        if (combo->itemData(i).toString() != *source) {
                            index = i;
                            break;
                        }
                    }
                }
                screen_language_selection[screen].secondary = combo->itemData(index).toString();
            }
            // Set while signals are still blocked, so the default choice does not count as a
            // user's change.
            combo->setCurrentIndex(index);
            combo->blockSignals(false);
        }
        // Connecting after the fill is harmless to repeat, because connect_kind remembers which
        // boxes are done.
        _connect_primary_language_combo_signals();
        _connect_language_combo_signals();
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("设置语言下拉框失败: ") + QString::fromUtf8(error.what());
    }
}

namespace {

// Shared wiring for both slots, with the handler passed as a member pointer. The window is the
// context object, so Qt drops the connections when it is destroyed.
void connect_kind(PlayControlWindow* window, int slot, void (PlayControlWindow::*handler)(int, QComboBox*)) {
    for (int screen = 1; screen <= 3; ++screen) {
        QComboBox* combo = window->ui->language_page(screen, slot).language_combo;
        if (!combo) {
            continue;
        }
        const QString key = combo->objectName();
        // Without this test a second setup would run the handler twice for one change.
        if (window->_connected_lang_combos.contains(key)) {
            continue;
        }
        QObject::connect(combo, &QComboBox::currentIndexChanged, window,
                         [window, handler, screen, combo](int) { (window->*handler)(screen, combo); });
        window->_connected_lang_combos.insert(key);
    }
}

// Prefers the code stored as item data and falls back to the visible text. Both paths return a
// value, which is an empty string for a box with no items.
std::optional<QString> picked_code(QComboBox* combo) {
    const QVariant data = combo->currentData();
    if (data.isValid()) {
        return data.toString();
    }
    return combo->currentText();
}

}  // namespace

void PlayControlWindow::_connect_primary_language_combo_signals() {
    connect_kind(this, 1, &PlayControlWindow::on_primary_language_changed);
}

void PlayControlWindow::_connect_language_combo_signals() {
    connect_kind(this, 2, &PlayControlWindow::on_second_language_changed);
}

// The order matters: the choice is stored first because the apply step reads it from the map, and
// the cue is redrawn last so that it uses the languages just applied.
void PlayControlWindow::on_primary_language_changed(int screen_id, QComboBox* combo) {
    screen_language_selection[screen_id].primary = picked_code(combo);
    _apply_language_selection_to_window(screen_id);
    update_subtitle_display_for_screen(screen_id);
}

// Follows the same store, apply, redraw order for the second slot.
void PlayControlWindow::on_second_language_changed(int screen_id, QComboBox* combo) {
    screen_language_selection[screen_id].secondary = picked_code(combo);
    _apply_language_selection_to_window(screen_id);
    update_subtitle_display_for_screen(screen_id);
}

// Pushes a screen's stored languages and name setting to wherever the output window is controlled.
// It reads the maps with find rather than operator[], so asking about a screen without an entry
// does not create one.
void PlayControlWindow::_apply_language_selection_to_window(int screen_id) {
    const auto entry = screen_language_selection.find(screen_id);
    const ScreenLanguageSelection selection =
        entry == screen_language_selection.end() ? ScreenLanguageSelection{} : entry->second;
    const auto flag = screen_hide_charname.find(screen_id);
    // A screen with no stored flag hides character names, matching the boxes that
    // setup_screen_ui_states checks.
    const bool hide = flag == screen_hide_charname.end() ? true : flag->second;

    // With an owning console, both values are handed over before it is asked to apply them, and
    // the window is not touched directly from here.
    if (PlayControlOwner* console = owner()) {
        console->store_screen_language_selection(screen_id, selection);
        console->store_screen_hide_charname(screen_id, hide);
        console->_apply_language_selection_to_window(screen_id);
        return;
    }
    core::SubtitleWindowManager* manager = subtitle_window_manager;
    EnhancedSubtitleWindow* window = manager ? manager->get_window(screen_id) : nullptr;
    if (!window) {
        return;
    }
    try {
        // A missing or empty primary choice falls back to the source language. The secondary is
        // passed on as stored, since having none is a valid state.
        const std::optional<QString> primary = non_empty(selection.primary) ? selection.primary
                                                                            : _get_source_language_code();
        window->set_languages(primary, selection.secondary);
        if (player) {
            player->set_second_language_active(screen_id, selection.secondary.has_value());
        }
        window->set_hide_character_name(hide);
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("应用语言到窗口失败: ") + QString::fromUtf8(error.what());
    }
}

}  // namespace tarvo::views
