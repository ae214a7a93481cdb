#pragma once
// Adds a translation language to the open script and removes one from it,
// keeping its three places in step: the metadata language list, every cue's
// translation mapping and the edit table's column. Reports yes/no only; the
// console asks, confirms and refreshes. GUI thread only.
#include <QString>
#include <QStringList>
#include <optional>

#include "app/models/models.h"
#include "app/utils/ordered_map.h"

namespace tarvo::views {
class ScriptTableModel;
}

namespace tarvo::core {

class LanguageColumnManager {
public:
    LanguageColumnManager() = delete;

    // Catalogue display name -> code, in catalogue order.
    static const utils::OrderedMap<QString, QString>& PREDEFINED_LANGUAGES();

    static QStringList available_display_names(const views::ScriptTableModel& model);
    static std::optional<QString> display_name_to_code(const QString& display_name);

    // `document` is the open script (nullptr before a load) and `cues` the
    // controller's working cue list (the document's own list once loaded).
    static bool add_language(models::SubtitleDocument* document, const models::CueListPtr& cues,
                             views::ScriptTableModel& model, const QString& display_name,
                             const QString& language_code);
    static bool remove_language(models::SubtitleDocument* document, views::ScriptTableModel& model,
                                const QString& display_name);
};

}  // namespace tarvo::core
