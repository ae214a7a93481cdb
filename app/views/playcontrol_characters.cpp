// Per-screen character assignment and the re-display of one screen's cue.
#include <QComboBox>
#include <algorithm>
#include <set>

#include "app/core/player.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/ui/ui_playcontrol.h"
#include "app/utils/unicode_text.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/playcontrol.h"

namespace tarvo::views {

// "All" stands for every character and is not translated.
static const QString ALL_CHARACTERS = QStringLiteral("All");

// Builds the sorted list of distinct character names that setup_character_combo_boxes offers, so
// it has to run before that method. With no script or no cues it returns early and leaves the
// previous character_list in place.
void PlayControlWindow::load_character_list() {
    if (!script_data || !script_data->cues() || script_data->cues()->empty()) {
        return;
    }
    std::set<QString> names;
    for (const models::CuePtr& cue : *script_data->cues()) {
        if (!cue || !cue->character) {
            continue;
        }
        const QString name = utils::strip(*cue->character);
        // A name made up of whitespace alone is dropped here, and " Anna" and "Anna" end up as one
        // entry because both are stripped first.
        if (!name.isEmpty()) {
            names.insert(name);
        }
    }
    QStringList sorted(names.begin(), names.end());
    // The set orders QStrings by UTF-16 code unit, which puts a character stored as a surrogate
    // pair before one in U+E000 to U+FFFF. The second sort makes compare_code_points decide the
    // final order instead.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return utils::compare_code_points(a, b) < 0; });
    character_list = sorted;
    QStringList quoted;
    for (const QString& name : character_list) {
        quoted << QStringLiteral("'") + name + QStringLiteral("'");
    }
    qCDebug(lcPlayControl).noquote() << QStringLiteral("加载了 %1 个角色: [%2]")
                                            .arg(character_list.size())
                                            .arg(quoted.join(QStringLiteral(", ")));
}

void PlayControlWindow::setup_character_combo_boxes() {
    if (character_list.isEmpty()) {
        return;
    }
    for (int screen = 1; screen <= 3; ++screen) {
        QComboBox* combo = ui->screen(screen).assign_combo;
        if (!combo) {
            continue;
        }
        // Signals stay live: a refill tells each window "all characters".
        combo->clear();
        combo->addItem(ALL_CHARACTERS);
        combo->addItems(character_list);
        combo->setCurrentText(ALL_CHARACTERS);
        // The connection is made once per object name, so a later refill does not stack a second
        // handler on the same box. On the first pass the filling above happens before anything is
        // connected.
        if (!_connected_character_combos.contains(combo->objectName())) {
            connect(combo, &QComboBox::currentTextChanged, this,
                    [this, screen](const QString& text) { on_character_assignment_changed(screen, text); });
            _connected_character_combos.insert(combo->objectName());
        }
        qCDebug(lcPlayControl).noquote() << QStringLiteral("已设置屏幕 %1 的角色选择框").arg(screen);
    }
}

// Turns the chosen text into an optional name. "All" and the empty text that clear() produces both
// become nullopt, meaning no filter.
void PlayControlWindow::on_character_assignment_changed(int screen_id, const QString& character) {
    const std::optional<QString> stored =
        character == ALL_CHARACTERS || character.isEmpty() ? std::nullopt : std::optional(character);
    // Stored before the manager is looked up, so the choice is kept even when no output window
    // exists yet.
    screen_character_assignments[screen_id] = stored;
    qCDebug(lcPlayControl).noquote() << QStringLiteral("屏幕 %1 分配给角色: %2").arg(screen_id).arg(character);
    core::SubtitleWindowManager* manager = subtitle_window_manager;
    if (!manager) {
        return;
    }
    if (EnhancedSubtitleWindow* window = manager->get_window(screen_id)) {
        window->set_assigned_character(stored ? std::optional<QStringList>(QStringList{*stored}) : std::nullopt);
        // A hidden window still receives the new assignment, but its cue is not redrawn here.
        if (manager->is_window_visible(screen_id)) {
            update_subtitle_display_for_screen(screen_id);
        }
    }
}

// Redraws one screen after its character, language or name setting changed. The player's current
// cue wins; otherwise current_cue_index picks one from the script. With 5 cues, an index of -1 or
// 5 yields no cue and the window keeps what it shows.
void PlayControlWindow::update_subtitle_display_for_screen(int screen_id) {
    core::SubtitleWindowManager* manager = subtitle_window_manager;
    EnhancedSubtitleWindow* window = manager ? manager->get_window(screen_id) : nullptr;
    if (!window) {
        return;
    }
    models::CuePtr cue;
    if (player && player->current_cue()) {
        cue = player->current_cue();
    } else if (script_data && script_data->cues() && current_cue_index >= 0 &&
               current_cue_index < static_cast<int>(script_data->cues()->size())) {
        cue = script_data->cues()->at(current_cue_index);
    }
    if (cue) {
        window->display_cue(*cue);
    }
}

}  // namespace tarvo::views
