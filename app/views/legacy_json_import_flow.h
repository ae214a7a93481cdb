#pragma once
// The one interactive way a legacy .json script becomes a .qivs file: check
// it, let the user choose the target, settle a conflict, convert, report.
// The legacy file is never written; on cancel or failure the caller gets
// nothing and must not open the legacy file.
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace tarvo::views {

// The flow's dialogs, replaceable so tests can answer them. Defaults are
// QFileDialog::getSaveFileName and QMessageBox.
struct LegacyImportDialogs {
    enum class ConflictChoice { Overwrite, Rename, Cancel };
    std::function<QString(QWidget* parent, const QString& caption, const QString& initial, const QString& filter)>
        get_save_file_name;
    std::function<ConflictChoice(QWidget* parent, const QString& target)> ask_conflict;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> show_critical;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> show_information;
};

std::optional<QString> prompt_legacy_json_import(const QString& source_path, QWidget* parent_widget = nullptr,
                                                 LegacyImportDialogs dialogs = {});

}  // namespace tarvo::views
