#pragma once
// Roster of the open script's characters and their display colours. The
// colours live in the colour map of the document's style, beside the
// reserved style keys, so they are saved and loaded with the script; the
// roster writes that map back in memory after every change and never saves
// a file or marks the script changed.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/models/models.h"
#include "app/utils/ordered_map.h"

namespace tarvo::utils {

// Name of the system character of stage-information lines.
inline const QString SYSTEM_STAGE_INFO_ROLE = QStringLiteral("STAGE_INFO");

// What the roster needs of the open-script controller: its document (none
// before a script is loaded) and its cue list. The controller implements it;
// the roster borrows it and never owns it.
class ScriptDocumentSource {
public:
    virtual ~ScriptDocumentSource() = default;
    virtual models::SubtitleDocument* document() const = 0;
    virtual models::CueListPtr cues() const = 0;
    // Replaces the controller's cue list as a whole.
    virtual void set_cues(models::CueListPtr cues) = 0;
};

struct CharacterColor {
    QString name;
    QString color = QStringLiteral("#FFFFFF");
    bool is_system = false;

    bool operator==(const CharacterColor& other) const = default;
};

class CharacterManager : public QObject {
    Q_OBJECT
public:
    // Every character created without a colour of its own gets white.
    static const QStringList DEFAULT_COLORS;

    explicit CharacterManager(ScriptDocumentSource* script_data = nullptr,
                              const QString& config_file = QString());

    void set_script_data(ScriptDocumentSource* script_data);

    // Creating lookup (editing paths): a missing, non-empty name is added in
    // white, written back and announced.
    QString get_character_color(const QString& character_name);
    // Non-creating lookup for every display path: never adds, writes or
    // signals; "#FFFFFF" for an empty or unknown name (no trimming).
    QString peek_character_color(const QString& character_name) const;

    // Names sorted by plain code-point order.
    QStringList get_all_characters() const;
    OrderedMap<QString, QString> get_character_colors_dict() const;

    bool add_character(const QString& character_name, const QString& color = QString());
    // False for an unknown name or a system character.
    bool remove_character(const QString& character_name);
    // A missing name is added with that colour; a known one always writes
    // back and notifies, even when the colour stays the same.
    void set_character_color(const QString& character_name, const QString& color);
    void reset_to_default_colors();

    // Rebuilds the roster from the bound document's colour map.
    void load_config();
    // Writes the roster into the colour map as a new mapping; reserved
    // entries keep their values.
    void save_config();

    // Merges near-duplicate names; the number of entries removed.
    int cleanup_duplicates();
    // Adds the trimmed character names of the cues; the number added (also
    // those the merge then removes again).
    int import_characters_from_cues(const models::CueList& cues);

    // Equal texts, or equal after lower-casing and deleting every non-word
    // character.
    static bool _are_similar_characters(const QString& char1, const QString& char2);

    // Compatibility operations that nothing else calls.
    QString _get_next_default_color();
    void _create_default_config();

    QString config_file;
    OrderedMap<QString, CharacterColor> character_colors;
    // Borrowed, public: the character dialog reaches the cues through it.
    ScriptDocumentSource* script_data = nullptr;

signals:
    void colors_changed();
    void character_added(const QString& name);
    void character_removed(const QString& name);

private:
    void _persist_and_notify();
    void _ensure_system_characters();
    void _cleanup_duplicate_characters();

    int _color_index = 0;
};

bool is_reserved_color_key(const QString& key);
bool is_system_character_name(const QString& name);

// The character entries of a style colour map: reserved keys, empty colours
// and names blank after stripping left out; names stripped, a later key of
// the same stripped name giving its colour to the earlier one's place.
OrderedMap<QString, QString> character_entries_of(const models::TextMap& color_map);
// The colour map to write: the reserved entries of the current map in their
// order, then each roster character with a non-empty name and colour. A
// character named like a reserved key stays out, so the style's own colours
// are never overwritten.
models::TextMap color_map_with(const models::TextMap& current, const OrderedMap<QString, CharacterColor>& roster);
// Equal texts, or equal once lower-cased with every character that is not a
// letter, a number or "_" deleted.
bool are_similar_character_names(const QString& a, const QString& b);

// One merge pass over a roster: every pair of similar names (in roster
// order, names already dropped skipped) keeps one name, `keep_first`
// deciding for the earlier one; a white survivor takes the dropped name's
// colour; `on_drop` hears each newly dropped name with its pair. The roster
// keeps its names; the result lists the names to remove, in the order
// chosen.
using KeepFirst = std::function<bool(const CharacterColor& first, const CharacterColor& second)>;
using OnDrop = std::function<void(const QString& first, const QString& second, const QString& dropped)>;
QStringList plan_duplicate_merge(OrderedMap<QString, CharacterColor>& roster, const KeepFirst& keep_first,
                                 const OnDrop& on_drop);
// The stripped, non-empty character names of the cues, each once, in order
// of first occurrence.
QStringList distinct_character_names(const models::CueList& cues);

// The same roster under its second name (the older class of that name is
// legacy::CharacterColorManager).
using CharacterColorManager = CharacterManager;

}  // namespace tarvo::utils
