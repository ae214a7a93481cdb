// The operator's per-screen choices: which characters and which languages
// each subtitle screen shows, edited through the assignment dialog and
// through whatever per-screen combos a form carries.
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QMouseEvent>
#include <algorithm>
#include <exception>
#include <functional>
#include <set>

#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/character_assignment_dialog.h"
#include "app/ui/ui_main_console_full.h"
#include "app/utils/character_manager.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {

// Keeps each screen's character list and language picks, keyed by screen id, and passes changes on
// to the subtitle windows. The cast is rebuilt from the cues and the character manager, and its
// changes are folded into the lists of screens 1, 2 and 3. A press on a character combo goes
// through an event filter to the dialog, and the accepted names are stored before a visible window
// is redrawn. Language combos are filled with their signals blocked, so filling them does not
// count as an operator's choice, and the defaults are stored by hand.
const QString SOURCE_MARKER = QStringLiteral("源语言");

// Gives null when there is no form. Callers treat null as a screen without that combo and skip it.
QComboBox* form_combo(const ui::ui_main_console_full::Ui_MainWindow* layout, const QString& name) {
    return layout ? layout->attribute_as<QComboBox>(name) : nullptr;
}

// Takes a combo's mouse presses so a press opens the assignment dialog
// instead of the combo's own pop-up list.
class AssignmentPressFilter : public QObject {
public:
    // The parent is the combo itself, so Qt deletes the filter together with it.
    AssignmentPressFilter(QObject* parent, std::function<void()> on_press)
        : QObject(parent), _on_press(std::move(on_press)) {}
    // Returning true ends the event here, which keeps the combo from opening its list. The second
    // press of a quick pair arrives as a double-click event, so that type is taken as well. Other
    // events, key presses among them, still reach the combo.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            _on_press();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _on_press;
};

// Blank names are dropped, and the set merges duplicates after trimming: " Anna " and "Anna"
// become one entry.
void add_trimmed(std::set<QString>& names, const QString& raw) {
    const QString name = raw.trimmed();
    if (!name.isEmpty()) names.insert(name);
}

}  // namespace

// ---- characters ----

void MainConsoleWindow::_refresh_character_list() {
    // Copied before character_list is overwritten below, since both differences are worked out
    // against the old cast.
    const QSet<QString> old_names(character_list.begin(), character_list.end());
    std::set<QString> names;
    if (script_data) {
        if (const models::CueListPtr cues = script_data->cues()) {
            for (const models::CuePtr& cue : *cues) {
                if (cue && cue->character) add_trimmed(names, *cue->character);
            }
        }
    }
    if (_character_manager) {
        // Names known to the manager stay in the cast even when no cue uses them.
        for (const QString& name : _character_manager->get_all_characters()) add_trimmed(names, name);
    }
    QStringList fresh;
    // The set iterates in order, so the new list comes out sorted and without duplicates.
    for (const QString& name : names) fresh.append(name);
    character_list = fresh;

    QStringList added;  // already sorted
    for (const QString& name : fresh) {
        if (!old_names.contains(name)) added.append(name);
    }
    // Starts as the whole old cast and loses each name that is still present. With an old cast of
    // A and B and a new one of B and C, added is C and removed is A.
    QSet<QString> removed = old_names;
    for (const QString& name : fresh) removed.remove(name);

    // Names that left the cast are taken off each screen and new ones are added to all three, so a
    // new character is shown until someone unselects it. With A removed and C added, a screen
    // holding A and B ends with B and C. A renamed character counts as one removal and one
    // addition.
    for (const int id : {1, 2, 3}) {
        QStringList assigned = screen_character_assignments.value(id);
        if (!removed.isEmpty()) {
            assigned.erase(std::remove_if(assigned.begin(), assigned.end(),
                                          [&](const QString& name) { return removed.contains(name); }),
                           assigned.end());
        }
        assigned.append(added);
        screen_character_assignments[id] = assigned;
        update_character_assignment_display(id);
    }
    if (!added.isEmpty() || !removed.isEmpty()) {
        qDebug().noquote() << QStringLiteral("角色列表已刷新: +%1 -%2 = %3 个角色")
                                  .arg(added.size())
                                  .arg(removed.size())
                                  .arg(character_list.size());
    }
}

// Nothing opens for an empty cast, and a cancelled dialog leaves the screen's list as it was.
void MainConsoleWindow::open_character_assignment_dialog(int screen_id) {
    if (character_list.isEmpty()) return;
    ui::CharacterAssignmentDialog dialog(character_list, screen_character_assignments.value(screen_id), this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.get_selected_characters();
    on_character_assignment_changed(screen_id, chosen);
    // on_character_assignment_changed stores and redraws but does not refresh the card's own
    // display, so that follows here.
    update_character_assignment_display(screen_id);
    qInfo().noquote() << QStringLiteral("屏幕%1角色分配更新: %2个角色").arg(screen_id).arg(chosen.size());
}

// The choice is stored whether or not the window is visible; only a visible one is given the list
// and redrawn at once.
void MainConsoleWindow::on_character_assignment_changed(int screen_id, const QStringList& selected_characters) {
    screen_character_assignments[screen_id] = selected_characters;
    if (subtitle_window_manager && subtitle_window_manager->is_window_visible(screen_id)) {
        try {
            if (EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(screen_id)) {
                window->set_assigned_character(std::optional<QStringList>(selected_characters));
            }
        } catch (...) {
            // The screen is redrawn below either way.
        }
        update_subtitle_display_for_screen(screen_id);
    }
}

// The item's data decides before its text: the entry added by setup_character_combo_boxes carries
// "ALL" and so matches in any interface language. An entry without data that is not the "全部" text
// selects nobody, and the screen gets an empty list.
void MainConsoleWindow::on_character_assignment_changed_simple(int screen_id, const QString& item_text) {
    QComboBox* combo = form_combo(ui.get(), QStringLiteral("comboBox_screen_assign_%1").arg(screen_id));
    if (!combo) return;
    const QString data = combo->currentData().toString();
    QStringList chosen;
    if (data == QLatin1String("ALL") || item_text == QStringLiteral("全部")) {
        chosen = character_list;
    } else if (!data.isEmpty()) {
        chosen = {data};
    }
    on_character_assignment_changed(screen_id, chosen);
    qInfo().noquote() << QStringLiteral("屏幕%1角色分配: %2 -> %3").arg(screen_id).arg(item_text, chosen.join(", "));
}

void MainConsoleWindow::setup_character_combo_boxes() {
    if (character_list.isEmpty()) return;
    for (const int id : {1, 2, 3}) {
        QComboBox* combo = form_combo(ui.get(), QStringLiteral("comboBox_screen_assign_%1").arg(id));
        if (!combo) continue;
        // disconnect returns true only if activated had a connection, and currentTextChanged is
        // released just in that case.
        if (QObject::disconnect(combo, &QComboBox::activated, nullptr, nullptr)) {
            QObject::disconnect(combo, &QComboBox::currentTextChanged, nullptr, nullptr);
        }
        combo->clear();
        combo->setEditable(false);
        combo->addItem(i18n::tr("全部角色").render(), QStringLiteral("ALL"));
        // Each screen that has this combo starts again with the full cast, which replaces its
        // earlier choice.
        screen_character_assignments[id] = character_list;
        setup_character_assignment_button(id, combo);
        update_character_assignment_display(id);
        qInfo().noquote() << QStringLiteral("屏幕%1角色分配设置完成，共%2个角色").arg(id).arg(character_list.size());
    }
}

void MainConsoleWindow::setup_character_assignment_button(int screen_id, QComboBox* combo) {
    if (!combo) return;
    // One filter per combo, however many scripts are loaded.
    const QString key = QStringLiteral("character_assignment_press");
    // The filter is a child of the combo and is recognised by its object name. A second one would
    // open the dialog again after the first was closed.
    for (QObject* child : combo->children()) {
        if (child->objectName() == key) return;
    }
    auto* filter = new AssignmentPressFilter(combo, [this, screen_id] { open_character_assignment_dialog(screen_id); });
    filter->setObjectName(key);
    combo->installEventFilter(filter);
}

// ---- languages ----

void MainConsoleWindow::setup_language_combo_boxes() {
    // Without translation columns the combos and the stored picks stay as they are.
    if (!script_model || script_model->translation_columns.empty()) return;
    // The source language is put first, so index 1 is the first translation column.
    QStringList languages{SOURCE_MARKER};
    for (const QString& name : script_model->translation_columns.keys()) languages.append(name);
    for (const int id : {1, 2, 3}) {
        for (const int half : {1, 2}) {
            QComboBox* combo = form_combo(ui.get(), QStringLiteral("comboBox_lang_%1_%2").arg(id).arg(half));
            if (!combo) continue;
            // On a repeated setup the change handlers are already connected, and clearing and
            // refilling would run them for each change of index.
            const bool was_blocked = combo->blockSignals(true);
            combo->clear();
            // The label is translated but the item data keeps the plain name, and it is the data
            // that gets stored as the choice.
            for (const QString& language : languages) combo->addItem(i18n::tr(language).render(), language);
            if (half == 1) {
                combo->setCurrentIndex(combo->findText(i18n::tr(SOURCE_MARKER).render()));
                // Stored directly because the blocked combo does not call
                // on_primary_language_changed.
                screen_language_selection[id][QStringLiteral("primary")] = SOURCE_MARKER;
            } else if (combo->count() > 1) {
                // The second half starts on the first translation: with the source, "en" and "ja"
                // in the list, "en" becomes the secondary language.
                combo->setCurrentIndex(1);
                screen_language_selection[id][QStringLiteral("secondary")] = combo->itemData(1).toString();
            }
            combo->blockSignals(was_blocked);
        }
    }
    _connect_primary_language_combo_signals();
    _connect_language_combo_signals();
}

void MainConsoleWindow::_connect_primary_language_combo_signals() {
    for (const int id : {1, 2, 3}) {
        QComboBox* combo = form_combo(ui.get(), QStringLiteral("comboBox_lang_%1_1").arg(id));
        // Combos already connected are skipped by object name. A second connection would apply the
        // language and redraw the screen twice for one change.
        if (!combo || _connected_lang_combos.contains(combo->objectName())) continue;
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, id, combo](int) { on_primary_language_changed(id, combo); });
        _connected_lang_combos.insert(combo->objectName());
    }
}

void MainConsoleWindow::_connect_language_combo_signals() {
    for (const int id : {1, 2, 3}) {
        QComboBox* combo = form_combo(ui.get(), QStringLiteral("comboBox_lang_%1_2").arg(id));
        // Shares the set with the primary combos; the last digit keeps the names apart, as in
        // comboBox_lang_2_1 and comboBox_lang_2_2.
        if (!combo || _connected_lang_combos.contains(combo->objectName())) continue;
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, id, combo](int) { on_second_language_changed(id, combo); });
        _connected_lang_combos.insert(combo->objectName());
    }
}

namespace {
// A combo with no current item gives invalid data, which becomes "no language chosen" rather than
// an empty name.
std::optional<QString> combo_choice(QComboBox* combo) {
    const QVariant data = combo->currentData();
    if (!data.isValid() || data.isNull()) return std::nullopt;
    return data.toString();
}
}  // namespace

// The choice is stored first because the two calls after it receive only the screen id, not the
// language.
void MainConsoleWindow::on_primary_language_changed(int screen_id, QComboBox* combo) {
    screen_language_selection[screen_id][QStringLiteral("primary")] = combo_choice(combo);
    _apply_language_selection_to_window(screen_id);
    update_subtitle_display_for_screen(screen_id);
}

void MainConsoleWindow::on_second_language_changed(int screen_id, QComboBox* combo) {
    screen_language_selection[screen_id][QStringLiteral("secondary")] = combo_choice(combo);
    _apply_language_selection_to_window(screen_id);
    update_subtitle_display_for_screen(screen_id);
}

}  // namespace tarvo::views
