// Display names of the script's language codes.
#include "app/data/language_catalogue.h"
#include "app/views/main_console.h"

namespace tarvo::views {

QString MainConsoleWindow::_get_language_display_name(const QString& lang_code) {
    const QString name = data::get_language_display_name(lang_code);
    return name.isEmpty() ? lang_code.toUpper() : name;
}

}  // namespace tarvo::views
