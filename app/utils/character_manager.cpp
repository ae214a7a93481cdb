/*
 * Keeps the character roster and the document's style colour map in step. load_config turns the
 * map into roster entries and then makes sure the system character exists; editing methods change
 * the roster first and finish in _persist_and_notify, which writes the map and emits
 * colors_changed. The free functions character_entries_of and color_map_with do the translation in
 * each direction and decide which entries may cross. Without a document the roster still works,
 * but its changes last only until the next load.
 */
#include "app/utils/character_manager.h"

#include <QLoggingCategory>
#include <algorithm>
#include <exception>

#include "app/utils/unicode_text.h"

Q_LOGGING_CATEGORY(lcCharacterManager, "app.utils.character_manager")

namespace tarvo::utils {

namespace {
const QString WHITE = QStringLiteral("#FFFFFF");
}  // namespace

const QStringList CharacterManager::DEFAULT_COLORS = {QStringLiteral("#FFFFFF")};

bool is_reserved_color_key(const QString& key) {
    // The match is exact and case-sensitive, so "Default" counts as a character name.
    return key == QLatin1String("default") || key == QLatin1String("highlight");
}

bool is_system_character_name(const QString& name) { return name == SYSTEM_STAGE_INFO_ROLE; }

OrderedMap<QString, QString> character_entries_of(const models::TextMap& color_map) {
    OrderedMap<QString, QString> entries;
    for (const auto& [key, colour] : color_map) {
        if (is_reserved_color_key(key) || colour.isEmpty()) continue;
        const QString name = strip(key);
        // Keys "Ann" with #111111 and then " Ann " with #222222 give one entry, "Ann" with
        // #222222.
        if (!name.isEmpty()) entries.set(name, colour);
    }
    return entries;
}

models::TextMap color_map_with(const models::TextMap& current, const OrderedMap<QString, CharacterColor>& roster) {
    models::TextMap written;
    for (const auto& [key, value] : current) {
        // Other keys are not copied, which is how a character removed from the roster leaves the
        // document.
        if (is_reserved_color_key(key)) written.set(key, value);
    }
    for (const auto& [name, entry] : roster) {
        // The roster can hold a name such as "default", through add_character or from a key "
        // default " that is stripped after its reserved test, so names are tested again here.
        if (name.isEmpty() || entry.color.isEmpty() || is_reserved_color_key(name)) continue;
        written.set(name, entry.color);
    }
    return written;
}

CharacterManager::CharacterManager(ScriptDocumentSource* script_data_source,
                                   const QString& config_file_path)
    : QObject(nullptr), config_file(config_file_path), script_data(script_data_source) {
    load_config();
}

void CharacterManager::set_script_data(ScriptDocumentSource* script_data_source) {
    script_data = script_data_source;
    load_config();
}

void CharacterManager::load_config() {
    character_colors.clear();
    try {
        models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;
        if (document) {
            for (const auto& [name, colour] : character_entries_of(document->style.color)) {
                character_colors.set(name, CharacterColor{name, colour, is_system_character_name(name)});
            }
        }
        // Runs after the entries are read, so a colour stored for the system character is kept. It
        // also runs without a document. Nothing is written back here: an entry created now reaches
        // the document with the next save.
        _ensure_system_characters();
        emit colors_changed();
    } catch (const std::exception& error) {
        qCCritical(lcCharacterManager).noquote()
            << QStringLiteral("加载角色颜色映射失败: ") + QString::fromUtf8(error.what());
    }
}

void CharacterManager::_ensure_system_characters() {
    for (const QString& name : {SYSTEM_STAGE_INFO_ROLE}) {
        if (character_colors.contains(name)) {
            CharacterColor& entry = character_colors[name];
            entry.is_system = true;
            if (entry.color.isEmpty()) entry.color = WHITE;
        } else {
            character_colors.set(name, CharacterColor{name, WHITE, true});
        }
    }
}

void CharacterManager::save_config() {
    try {
        models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;
        if (!document) return;
        document->style.color = color_map_with(document->style.color, character_colors);
        qCDebug(lcCharacterManager).noquote() << QStringLiteral("[CharacterManager] 颜色映射已写回 ScriptData");
    } catch (const std::exception& error) {
        qCCritical(lcCharacterManager).noquote()
            << QStringLiteral("保存角色颜色映射失败: ") + QString::fromUtf8(error.what());
    }
}

// Writes before signalling, so a slot that reads the document's colour map sees the new colours.
// save_config catches standard exceptions and logs them, and the signal is then emitted all the
// same.
void CharacterManager::_persist_and_notify() {
    save_config();
    emit colors_changed();
}

QString CharacterManager::get_character_color(const QString& character_name) {
    if (character_name.isEmpty()) return WHITE;
    if (!character_colors.contains(character_name)) add_character(character_name, WHITE);
    return character_colors.at(character_name).color;
}

QString CharacterManager::peek_character_color(const QString& character_name) const {
    if (character_name.isEmpty()) return WHITE;
    auto entry = character_colors.get(character_name);
    return entry ? entry->color : WHITE;
}

QStringList CharacterManager::get_all_characters() const {
    QStringList names;
    for (const auto& entry : character_colors) names.append(entry.first);
    // Code-point order differs from QString's own UTF-16 order above U+FFFF: U+1F600 starts with
    // the unit D83D and would sort before U+FF21, but here it comes after.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return compare_code_points(a, b) < 0; });
    return names;
}

OrderedMap<QString, QString> CharacterManager::get_character_colors_dict() const {
    OrderedMap<QString, QString> out;
    for (const auto& [name, entry] : character_colors) out.set(name, entry.color);
    return out;
}

bool CharacterManager::add_character(const QString& character_name, const QString& color) {
    if (character_colors.contains(character_name)) return false;
    // Stored before any signal, so a slot that looks up the same name does not add it again. The
    // system flag follows from the name, whoever adds it.
    character_colors.set(character_name,
                         CharacterColor{character_name, color.isEmpty() ? WHITE : color,
                                        is_system_character_name(character_name)});
    _persist_and_notify();
    // Listeners get colors_changed first, from _persist_and_notify, and the specific signal after
    // it.
    emit character_added(character_name);
    return true;
}

bool CharacterManager::remove_character(const QString& character_name) {
    auto entry = character_colors.get(character_name);
    if (!entry || entry->is_system) return false;
    character_colors.remove(character_name);
    _persist_and_notify();
    emit character_removed(character_name);
    return true;
}

void CharacterManager::set_character_color(const QString& character_name, const QString& color) {
    if (!character_colors.contains(character_name)) {
        add_character(character_name, color);
        return;
    }
    // An empty colour is stored as it is, unlike in add_character. color_map_with then leaves the
    // name out of the document, so the next load drops an ordinary character and gives the system
    // one white.
    character_colors[character_name].color = color;
    _persist_and_notify();
}

void CharacterManager::reset_to_default_colors() {
    for (auto& entry : character_colors) {
        if (!entry.second.is_system) entry.second.color = WHITE;
    }
    // One write and one signal cover the whole pass; system characters keep their colours.
    _persist_and_notify();
}

QString CharacterManager::_get_next_default_color() {
    const QString colour = DEFAULT_COLORS.at(_color_index % DEFAULT_COLORS.size());
    ++_color_index;
    return colour;
}

// Drops the system character too, and neither writes nor signals. The document keeps its map until
// the next save, which replaces its character entries with whatever the roster holds by then;
// load_config restores the roster from the document.
void CharacterManager::_create_default_config() {
    character_colors.clear();
    _color_index = 0;
}

}  // namespace tarvo::utils
