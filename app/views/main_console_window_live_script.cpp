// The open script's identity and languages as the live session and the
// ticket client see them: read fresh from the document and the edit table
// at every call.
#include "app/core/live/live_session_controller.h"
#include "app/data/script_data.h"
#include "app/models/models.h"
#include "app/utils/unicode_text.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

core::live::LiveScriptInfo MainConsoleWindow::_build_live_script_info() {
    models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;

    QString script_id;
    if (document) {
        if (document->online_script_id && !document->online_script_id->isEmpty())
            script_id = *document->online_script_id;
        else if (document->doc_uuid && !document->doc_uuid->isEmpty())
            script_id = *document->doc_uuid;
    }

    // A title of only blanks is a title: no trimming.
    const QString base_title = document ? document->meta.title : QString();
    QString title;
    if (_live_title_override && !_live_title_override->isEmpty())
        title = *_live_title_override;
    else if (!base_title.isEmpty())
        title = base_title;
    else
        title = QStringLiteral("未命名剧本");

    QStringList languages;
    const auto add = [&languages](const QString& raw) {
        const QString code = utils::strip(raw);
        if (!code.isEmpty() && !languages.contains(code)) languages << code;
    };
    if (document) {
        for (const QString& code : document->meta.language) add(code);
    }
    try {
        QStringList translation_codes;
        if (script_model) {
            for (const auto& [name, code] : script_model->translation_columns) translation_codes << code;
        }
        for (const QString& code : translation_codes) add(code);
    } catch (...) {
        // An unreadable table gives no translation languages.
    }

    std::optional<QString> default_language;
    if (!languages.isEmpty()) default_language = languages.first();
    return core::live::LiveScriptInfo(script_id, title, languages, default_language);
}

}  // namespace tarvo::views
