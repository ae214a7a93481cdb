/*
 * Holds character names with their colours in an ordered map that is filled from the style colour
 * map of the bound document. Loading goes through character_entries_of and saving through
 * color_map_with, so reserved style keys stay out of the roster yet survive a save. The editing
 * methods change the map and emit signals without touching the document, so load_config or
 * set_script_data throws away edits that save_config has not yet written. Merging of similar names
 * is planned by plan_duplicate_merge and carried out here.
 */
#include "app/utils/character_color_manager.h"

#include <QLoggingCategory>
#include <QSet>
#include <algorithm>
#include <exception>

#include "app/utils/unicode_text.h"

Q_LOGGING_CATEGORY(lcCharacterColorManager, "app.utils.character_color_manager")

namespace tarvo::utils::legacy {

namespace {
const QString WHITE = QStringLiteral("#FFFFFF");
}  // namespace

const QStringList CharacterColorManager::DEFAULT_COLORS = {QStringLiteral("#FFFFFF")};

CharacterColorManager::CharacterColorManager(const QString& file, ScriptDocumentSource* script)
    : QObject(nullptr), config_file(file.isEmpty() ? QStringLiteral("character_colors.json") : file), script_data(script) {
    load_config();
}

void CharacterColorManager::set_script_data(ScriptDocumentSource* script) {
    script_data = script;
    load_config();
}

// An unknown name goes through add_character and so emits two signals; an empty name gets white
// without an entry.
QString CharacterColorManager::get_character_color(const QString& character_name) {
    if (character_name.isEmpty()) return WHITE;
    if (!character_colors.contains(character_name)) add_character(character_name, WHITE);
    return character_colors.at(character_name).color;
}

bool CharacterColorManager::add_character(const QString& character_name, const std::optional<QString>& color) {
    if (character_colors.contains(character_name)) return false;
    // The entry is stored before the signals go out, so a slot that looks the name up finds it
    // instead of adding it again.
    character_colors.set(character_name, CharacterColor{character_name, color.value_or(WHITE), false});
    emit character_added(character_name);
    emit colors_changed();
    return true;
}

bool CharacterColorManager::remove_character(const QString& character_name) {
    const auto entry = character_colors.get(character_name);
    // The methods here create entries with is_system false; the flag matters for an entry placed
    // in the public map from outside.
    if (!entry || entry->is_system) return false;
    character_colors.remove(character_name);
    emit character_removed(character_name);
    emit colors_changed();
    return true;
}

// An absent colour means white for a new name but an empty text for a known one. An entry with an
// empty colour stays in the roster, yet color_map_with skips it, so a save takes the name out of
// the document's map.
void CharacterColorManager::set_character_color(const QString& character_name, const std::optional<QString>& color) {
    if (!character_colors.contains(character_name)) {
        add_character(character_name, color);
        return;
    }
    character_colors[character_name].color = color.value_or(QString());
    emit colors_changed();
}

QStringList CharacterColorManager::get_all_characters() const {
    QStringList names;
    for (const auto& entry : character_colors) names.append(entry.first);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return compare_code_points(a, b) < 0; });
    return names;
}

OrderedMap<QString, QString> CharacterColorManager::get_character_colors_dict() const {
    OrderedMap<QString, QString> out;
    for (const auto& [name, entry] : character_colors) out.set(name, entry.color);
    return out;
}

void CharacterColorManager::reset_to_default_colors() {
    for (auto& entry : character_colors) {
        if (!entry.second.is_system) entry.second.color = WHITE;
    }
    emit colors_changed();
}

QString CharacterColorManager::_get_next_default_color() {
    // With the single entry in DEFAULT_COLORS the remainder is 0 at each call; a list of three
    // would give 0, 1, 2, 0.
    const QString colour = DEFAULT_COLORS.at(_color_index % DEFAULT_COLORS.size());
    ++_color_index;
    return colour;
}

void CharacterColorManager::load_config() {
    // Cleared before the try block: after an exception the old roster is gone and colors_changed
    // is not emitted.
    character_colors.clear();
    try {
        models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;
        if (document) {
            for (const auto& [name, colour] : character_entries_of(document->style.color)) {
                character_colors.set(name, CharacterColor{name, colour, false});
            }
        }
        emit colors_changed();
    } catch (const std::exception& error) {
        qCCritical(lcCharacterColorManager).noquote()
            << QStringLiteral("加载角色颜色（ScriptData）失败: ") + QString::fromUtf8(error.what());
    }
}

void CharacterColorManager::save_config() {
    try {
        models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;
        if (!document) return;
        // The current map is passed in for its reserved entries alone. With "default" and "Ann" in
        // the map and just "Bob" in the roster, the result holds "default" and "Bob".
        document->style.color = color_map_with(document->style.color, character_colors);
        qCInfo(lcCharacterColorManager).noquote() << QStringLiteral("颜色映射已写回当前剧本，等待保存/自动保存落盘");
    } catch (const std::exception& error) {
        qCCritical(lcCharacterColorManager).noquote()
            << QStringLiteral("保存角色颜色（ScriptData）失败: ") + QString::fromUtf8(error.what());
    }
}

// Emits nothing and leaves the document alone.
void CharacterColorManager::_create_default_config() {
    character_colors = OrderedMap<QString, CharacterColor>();
    _color_index = 0;
}

bool CharacterColorManager::_are_similar_characters(const QString& char1, const QString& char2) const {
    return are_similar_character_names(char1, char2);
}

void CharacterColorManager::_cleanup_duplicate_characters() {
    // The longer name survives, at equal length the later one; system flags
    // play no part here.
    const QStringList to_remove = plan_duplicate_merge(
        character_colors,
        [](const CharacterColor& a, const CharacterColor& b) {
            // Strictly greater, so a tie goes to the later name: for "ANN" then "Ann", 3 > 3 is
            // false and "Ann" stays. For "Ann!" then "ann", 4 > 3 keeps the first.
            return code_point_length(a.name) > code_point_length(b.name);
        },
        [](const QString& a, const QString& b, const QString& drop) {
            qCWarning(lcCharacterColorManager).noquote()
                << QStringLiteral("发现重复角色: '%1' 和 '%2'，将删除 '%3'").arg(a, b, drop);
        });
    for (const QString& name : to_remove) {
        if (character_colors.remove(name)) {
            qCInfo(lcCharacterColorManager).noquote() << QStringLiteral("已删除重复角色: '%1'").arg(name);
        }
    }
    // A survivor changes colour only when another name is dropped, so a non-empty list covers
    // recoloured entries too.
    if (!to_remove.isEmpty()) emit colors_changed();
}

int CharacterColorManager::cleanup_duplicates() {
    const auto before = character_colors.size();
    _cleanup_duplicate_characters();
    return static_cast<int>(before - character_colors.size());
}

// Names are set directly, so character_added is not emitted for them. The result counts additions
// before the merge: "Ann" and "ann!" imported into an empty roster return 2 while one entry
// remains.
int CharacterColorManager::import_characters_from_cues(const models::CueList& cues) {
    const QStringList names = distinct_character_names(cues);
    int added = 0;
    for (const QString& name : names) {
        if (character_colors.contains(name)) continue;
        character_colors.set(name, CharacterColor{name, WHITE, false});
        ++added;
    }
    // Runs even when nothing was added, so similar names already in the roster are merged as well.
    _cleanup_duplicate_characters();
    if (added > 0) emit colors_changed();
    return added;
}

}  // namespace tarvo::utils::legacy
