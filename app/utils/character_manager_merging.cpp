// Duplicate merging and the import of characters from cues.
#include <QLoggingCategory>
#include <QSet>

#include "app/utils/character_manager.h"
#include "app/utils/unicode_text.h"

// Finds character names that differ only in case or in characters other than letters, numbers and
// underscores, and folds them into one roster entry. Planning and removal are separate:
// plan_duplicate_merge compares pairs, passes colours to survivors and returns the names to drop,
// and the manager then removes those and saves. An import first adds the names its cues bring in
// and then runs the same cleanup, so new names can merge with each other or with existing entries.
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

QStringList plan_duplicate_merge(OrderedMap<QString, CharacterColor>& roster, const KeepFirst& keep_first,
                                 const OnDrop& on_drop) {
    // The pass walks a snapshot of the keys and leaves removal to the caller, so a dropped name
    // can still be looked up with at() until the pass ends.
    const std::vector<QString> names = roster.keys();
    QSet<QString> handled;
    QStringList to_remove;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QString& a = names[i];
        if (handled.contains(a)) continue;
        // The pass goes on after `a` itself was dropped: it may still hand a
        // colour on or take one.
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            const QString& b = names[j];
            if (handled.contains(b) || !are_similar_character_names(a, b)) continue;
            const bool keep_a = keep_first(roster.at(a), roster.at(b));
            const QString& keep = keep_a ? a : b;
            const QString& drop = keep_a ? b : a;
            CharacterColor& survivor = roster[keep];
            const QString dropped_colour = roster.at(drop).color;
            // This comes before the repeat check below, so a name that was already dropped can
            // still give its colour to a later survivor. A survivor that is not white keeps its
            // own colour.
            if (survivor.color == QLatin1String("#FFFFFF") && dropped_colour != QLatin1String("#FFFFFF")) {
                survivor.color = dropped_colour;
            }
            // A name can lose more than once. With the manager's rule and the non-system names
            // "Al", "Al!" and "Al?" in that order, "Al" loses to both but is listed once; then
            // "Al!" loses to "Al?", the one that remains.
            if (to_remove.contains(drop)) continue;
            to_remove.append(drop);
            handled.insert(drop);
            on_drop(a, b, drop);
        }
    }
    return to_remove;
}

QStringList distinct_character_names(const models::CueList& cues) {
    QStringList names;
    QSet<QString> seen;
    for (const auto& cue : cues) {
        if (!cue || !cue->character || cue->character->isEmpty()) continue;
        // Trimming comes before the duplicate check, so "Al" and "Al " yield one name, at the
        // place where it first appeared.
        const QString name = strip(*cue->character);
        if (name.isEmpty() || seen.contains(name)) continue;
        seen.insert(name);
        names.append(name);
    }
    return names;
}

void CharacterManager::_cleanup_duplicate_characters() {
    // A system character survives a non-system one; otherwise the longer
    // name, and at equal length the later one.
    const QStringList to_remove = plan_duplicate_merge(
        character_colors,
        [](const CharacterColor& a, const CharacterColor& b) {
            if (a.is_system != b.is_system) return a.is_system;
            return code_point_length(a.name) > code_point_length(b.name);
        },
        [](const QString& a, const QString& b, const QString& drop) {
            qCInfo(lcCharacterManager).noquote() << QStringLiteral("发现重复角色: '%1' / '%2'，将删除 '%3'").arg(a, b, drop);
        });
    for (const QString& name : to_remove) character_colors.remove(name);
    // A colour is passed on only between a similar pair, and such a pair puts a name on the list,
    // so this check also covers saving changed colours.
    if (!to_remove.isEmpty()) _persist_and_notify();
}

int CharacterManager::cleanup_duplicates() {
    const auto before = character_colors.size();
    _cleanup_duplicate_characters();
    return static_cast<int>(before - character_colors.size());
}

int CharacterManager::import_characters_from_cues(const models::CueList& cues) {
    const QStringList names = distinct_character_names(cues);
    int added = 0;
    for (const QString& name : names) {
        if (character_colors.contains(name)) continue;
        character_colors.set(name, CharacterColor{name, QStringLiteral("#FFFFFF"), is_system_character_name(name)});
        ++added;
    }
    _cleanup_duplicate_characters();
    // The cleanup saves only when it drops something, so added names need their own save. The
    // count is taken before merging: "Al" and "Al!" imported into an empty roster give 2, though
    // one entry remains.
    if (added > 0) _persist_and_notify();
    return added;
}

}  // namespace tarvo::utils
