#pragma once
// The licence notices of the open-source components of the running build,
// shown read-only in a modal dialog. The text is read once, when the dialog
// is built.
#include <QString>
#include <functional>

#include "app/views/fluent_dialog_base.h"

class QPlainTextEdit;
class QPushButton;

namespace tarvo::views {

class LicensesDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    using TextLoader = std::function<QString()>;
    // An empty loader reads the notices shipped beside the program.
    explicit LicensesDialog(QWidget* parent = nullptr, TextLoader text_loader = {});

    QPlainTextEdit* text_view = nullptr;
    QPushButton* close_button = nullptr;
};

}  // namespace tarvo::views
