// Duplicate merging and the import of characters from cues.
#include <QLoggingCategory>
#include <QSet>

#include "app/utils/character_manager.h"
#include "app/utils/unicode_text.h"

Q_DECLARE_LOGGING_CATEGORY(lcCharacterManager)

namespace tarvo::utils {

namespace {
// Lower-cased, with every character that is not a letter, a number or the
// underscore deleted.
QString similarity_key(const QString& name) {
    std::u32string kept;
    for (char32_t c : to_code_points(name.toLower())) {
        if (c == U'_' || is_letter(c) || is_numeric(c)) kept.push_back(c);
    }
    return QString::fromUcs4(kept.data(), static_cast<qsizetype>(kept.size()));
}
}  // namespace

bool are_similar_character_names(const QString& a, const QString& b) {
    if (a == b) return true;
    return similarity_key(a) == similarity_key(b);
}

bool CharacterManager::_are_similar_characters(const QString& char1, const QString& char2) {
    return are_similar_character_names(char1, char2);
}

void CharacterManager::_cleanup_duplicate_characters() {
    const std::vector<QString> character_names = character_colors.keys();
    QSet<QString> already_handled;
    QStringList characters_to_remove;
    for (std::size_t i = 0; i < character_names.size(); ++i) {
        const QString& a = character_names[i];
        if (already_handled.contains(a)) continue;
        for (std::size_t j = i + 1; j < character_names.size(); ++j) {
            const QString& b = character_names[j];
            if (already_handled.contains(b)) continue;
            if (!_are_similar_characters(a, b)) continue;
            const bool a_system = character_colors.at(a).is_system;
            const bool b_system = character_colors.at(b).is_system;
            bool keep_a;
            if (a_system != b_system) {
                keep_a = a_system;
            } else {
                keep_a = code_point_length(a) > code_point_length(b);
            }
            const QString& keep = keep_a ? a : b;
            const QString& drop = keep_a ? b : a;
            CharacterColor& survivor = character_colors[keep];
            const QString dropped_colour = character_colors.at(drop).color;
            if (survivor.color == QLatin1String("#FFFFFF") && dropped_colour != QLatin1String("#FFFFFF")) {
                survivor.color = dropped_colour;
            }
            if (characters_to_remove.contains(drop)) continue;
            characters_to_remove.append(drop);
            already_handled.insert(drop);
            qCInfo(lcCharacterManager).noquote()
                << QStringLiteral("发现重复角色: '%1' / '%2'，将删除 '%3'").arg(a, b, drop);
        }
    }
    for (const QString& name : characters_to_remove) character_colors.remove(name);
    if (!characters_to_remove.isEmpty()) _persist_and_notify();
}

int CharacterManager::cleanup_duplicates() {
    const auto before = character_colors.size();
    _cleanup_duplicate_characters();
    return static_cast<int>(before - character_colors.size());
}

int CharacterManager::import_characters_from_cues(const models::CueList& cues) {
    // Distinct names in order of first occurrence.
    QStringList names;
    for (const auto& cue : cues) {
        if (!cue || !cue->character || cue->character->isEmpty()) continue;
        const QString name = strip(*cue->character);
        if (name.isEmpty() || names.contains(name)) continue;
        names.append(name);
    }
    int added = 0;
    for (const QString& name : names) {
        if (character_colors.contains(name)) continue;
        character_colors.set(name, CharacterColor{name, QStringLiteral("#FFFFFF"), is_system_character_name(name)});
        ++added;
    }
    _cleanup_duplicate_characters();
    if (added > 0) _persist_and_notify();
    return added;
}

}  // namespace tarvo::utils
