#pragma once
// The older roster class, which nothing in the console creates. Unlike
// CharacterManager it keeps every change in its own roster until its owner
// calls save_config, announces the specific change before colors_changed,
// has no system characters and no non-creating lookup.
#include <QObject>
#include <QString>
#include <QStringList>

#include "app/utils/character_manager.h"

namespace tarvo::utils::legacy {

using utils::CharacterColor;

class CharacterColorManager : public QObject {
    Q_OBJECT
public:
    static const QStringList DEFAULT_COLORS;

    // An empty file name becomes "character_colors.json" (never read or written).
    explicit CharacterColorManager(const QString& config_file = QString(),
                                   ScriptDocumentSource* script_data = nullptr);

    void set_script_data(ScriptDocumentSource* script_data);
    // Creating lookup: a missing non-empty name is added in white.
    QString get_character_color(const QString& character_name);
    // Only an absent colour becomes white; an empty text is kept.
    bool add_character(const QString& character_name, const std::optional<QString>& color = std::nullopt);
    bool remove_character(const QString& character_name);
    void set_character_color(const QString& character_name, const std::optional<QString>& color);
    QStringList get_all_characters() const;
    OrderedMap<QString, QString> get_character_colors_dict() const;
    void reset_to_default_colors();
    QString _get_next_default_color();

    void load_config();
    void save_config();
    void _create_default_config();
    int cleanup_duplicates();
    bool _are_similar_characters(const QString& char1, const QString& char2) const;
    int import_characters_from_cues(const models::CueList& cues);

    QString config_file;
    OrderedMap<QString, CharacterColor> character_colors;
    ScriptDocumentSource* script_data = nullptr;

signals:
    void colors_changed();
    void character_added(const QString& name);
    void character_removed(const QString& name);

private:
    void _cleanup_duplicate_characters();
    int _color_index = 0;
};

}  // namespace tarvo::utils::legacy
