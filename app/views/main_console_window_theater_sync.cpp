// The performance table's model follows the edit model and the open script.
#include "app/data/script_data.h"
#include "app/views/main_console.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

void MainConsoleWindow::sync_theater_model() {
    if (!theater_model || !script_data) return;
    theater_model->set_cues(script_data->cues());
    for (const auto& [name, code] : script_model->translation_columns)
        theater_model->add_language_column(name, code, std::nullopt, false);
    _update_language_combo();
}

}  // namespace tarvo::views
