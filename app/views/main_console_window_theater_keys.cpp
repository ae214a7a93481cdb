// Keys of the performance page: Up and Down step the cues and Space switches
// the blackout from anywhere in the program while that page is shown;
// Escape closes an open toolbar drop-down or context menu on any page. One
// filter on the application sees every key first; a second one on the
// page's combo boxes catches the arrows that still reach them.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>

#include "app/views/console_host.h"
#include "app/views/main_console.h"

namespace tarvo::views {

namespace {

class TheaterGlobalKeyFilter : public QObject {
public:
    explicit TheaterGlobalKeyFilter(MainConsoleWindow* console) : QObject(console), _console(console) {}

    bool eventFilter(QObject* /*obj*/, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
        try {
            auto* key_event = static_cast<QKeyEvent*>(event);
            const int key = key_event->key();
            const bool press = type == QEvent::KeyPress;
            if (key == Qt::Key_Escape) {
                if (_console->_active_toolbar_combo) {
                    if (press) _console->_dismiss_active_toolbar_combo_popup(QStringLiteral("esc-key"));
                    event->accept();
                    return true;
                }
                if (_console->_active_context_menu) {
                    if (press) _console->_dismiss_active_context_menu(QStringLiteral("esc-key"));
                    event->accept();
                    return true;
                }
                return false;
            }
            if (key != Qt::Key_Space && key != Qt::Key_Up && key != Qt::Key_Down) return false;
            if (key_event->modifiers() != Qt::NoModifier) return false;
            if (!_console->_is_theater_mode_active()) return false;
            if (press) {
                if (key == Qt::Key_Space)
                    _console->_handle_space_blackout();
                else
                    _console->_handle_theater_updown(key == Qt::Key_Up ? QStringLiteral("up") : QStringLiteral("down"));
            }
            // Accepting the override claims the key from shortcuts and menus.
            event->accept();
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    MainConsoleWindow* _console;
};

class UpDownFilter : public QObject {
public:
    explicit UpDownFilter(MainConsoleWindow* console) : QObject(console), _console(console) {}

    bool eventFilter(QObject* /*obj*/, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        try {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Up && key != Qt::Key_Down) return false;
            if (!_console->_is_theater_mode_active()) return false;
            _console->_handle_theater_updown(key == Qt::Key_Up ? QStringLiteral("up") : QStringLiteral("down"));
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    MainConsoleWindow* _console;
};

}  // namespace

bool MainConsoleWindow::_is_theater_mode_active() {
    QWidget* page = theater_tab;
    QTabWidget* tabs = tab_widget;
    if (!page || !tabs) return false;
    // Under the shell its own stack shows the pages; the tab widget's own
    // current page then says nothing about what the operator sees.
    ConsolePages* pages = console_pages(this);
    QWidget* current = pages ? pages->currentWidget() : tabs->currentWidget();
    if (!current) return false;
    if (current == page) return true;
    // The shell may show the page inside a container of its own.
    return current->isAncestorOf(page) || page->isAncestorOf(current);
}

void MainConsoleWindow::_install_theater_global_key_filter() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || _theater_global_key_filter) return;
    _theater_global_key_filter = new TheaterGlobalKeyFilter(this);
    app->installEventFilter(_theater_global_key_filter);
}

void MainConsoleWindow::_handle_space_blackout() {
    if (!_is_theater_mode_active()) return;
    try {
        hide_all_subtitles();
    } catch (...) {
    }
}

void MainConsoleWindow::_handle_theater_updown(const QString& direction) {
    if (!_is_theater_mode_active()) return;
    try {
        if (direction == QLatin1String("up"))
            prev_subtitle();
        else if (direction == QLatin1String("down"))
            next_subtitle();
    } catch (...) {
    }
}

void MainConsoleWindow::install_theater_combobox_key_filter() {
    if (!theater_tab) return;
    if (!_theater_updown_filter) {
        _theater_updown_filter = new UpDownFilter(this);
        _theater_keyfilter_targets.clear();
    }
    const QList<QComboBox*> combos = theater_tab->findChildren<QComboBox*>();
    for (QComboBox* combo : combos) {
        if (_theater_keyfilter_targets.contains(combo)) continue;
        combo->installEventFilter(_theater_updown_filter);
        _theater_keyfilter_targets.insert(combo);
    }
}

}  // namespace tarvo::views
