#pragma once
// Watches the pop-up window of one polished toolbar drop-down: showing it
// makes it the console's active pop-up, hiding or closing it dismisses it.
// A child of the drop-down; it never holds an event back.
#include <QObject>
#include <QPointer>

class QComboBox;
class QWidget;

namespace tarvo::views {

class MainConsoleWindow;

class ToolbarComboPopupTracker : public QObject {
    Q_OBJECT
public:
    ToolbarComboPopupTracker(MainConsoleWindow* owner, QComboBox* tracked_combo, QWidget* tracked_popup);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<MainConsoleWindow> _owner;
    QPointer<QComboBox> _tracked_combo;
    QPointer<QWidget> _tracked_popup;
};

// True when another program's window is in the foreground (Windows); false
// when the system reports no foreground window, when the console's own
// process owns it, and on systems without such a query.
bool another_program_in_foreground();

}  // namespace tarvo::views
