/*
 * Lets tests drive the main console window through opening scripts without a person at the screen.
 * Replacement services record each requested path and question and pass the question to a test's
 * callback, while loading still runs on the real thread. A timer finds modal message boxes, notes
 * what they showed and answers them. The fixture joins the services to a console and waits until a
 * load has ended, so a test sets its callbacks, opens a path, waits and then checks the console's
 * state.
 */
#pragma once
// A real console over real script files: the real load thread, the file
// dialog and the legacy import answered by the test, and a driver that
// answers the console's modal boxes one by one.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "app/core/script_manager.h"
#include "app/data/script_data.h"
#include "app/views/main_console_window.h"
#include "tests/app/data/script_data_fixture.h"

namespace console_document {

// The real load thread, with every path it was asked for. The file dialog
// and the legacy import prompt answer through `pick` and `legacy`; unset,
// they cancel.
struct LoadThreads {
    struct Pick {
        QWidget* parent = nullptr;
        QString caption;
        QString dir;
        QString filter;
    };
    QStringList opened;
    std::vector<Pick> picks;
    std::function<QString(const Pick&)> pick;
    std::function<std::optional<QString>(const QString& path)> legacy;
    QStringList legacy_asked;

    // The services are installed globally and their callbacks point back to this object, so it
    // must outlive every use of them. A second instance alive at the same time would replace the
    // first one's services.
    LoadThreads() {
        tarvo::core::ScriptManagerServices s;
        s.create_load_thread = [this](const QString& path, QObject* parent) -> QThread* {
            opened << path;
            return new tarvo::data::LoadScriptThread(path, parent);
        };
        s.get_open_file_name = [this](QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter) {
            // The request is recorded before the callback runs, so a cancelled dialog still
            // appears in the list.
            picks.push_back({parent, caption, dir, filter});
            return pick ? pick(picks.back()) : QString();
        };
        s.prompt_legacy_json_import = [this](const QString& path, QWidget*) -> std::optional<QString> {
            legacy_asked << path;
            return legacy ? legacy(path) : std::nullopt;
        };
        tarvo::core::set_script_manager_services(s);
    }
    ~LoadThreads() { tarvo::core::set_script_manager_services({}); }
};

inline tarvo::models::SubtitleDocument show_document(const QString& title, int cues) {
    tarvo::models::SubtitleDocument doc;
    doc.meta.title = title;
    doc.meta.language = {QStringLiteral("zh"), QStringLiteral("en")};
    // The last digit comes from the cue count, so documents with 3 and 4 cues get different ids,
    // but 3 and 13 cues share one.
    doc.doc_uuid = QStringLiteral("11111111-2222-4333-8444-55555555555") + QString::number(cues % 10);
    for (int i = 1; i <= cues; ++i) {
        auto cue = std::make_shared<tarvo::models::Cue>(i, QStringLiteral("A"), QStringLiteral("line %1").arg(i));
        cue->translation.set(QStringLiteral("en"), QStringLiteral("en %1").arg(i));
        doc.cues->push_back(cue);
    }
    return doc;
}

// What one modal message box showed.
struct BoxSeen {
    QString title;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;  // sorted: the box groups them by role
    QString default_button;
    QWidget* parent = nullptr;
};

// Answers every modal message box as it opens, in order: the n-th box gets
// the n-th answer (the last answer repeats). An answer must close the box.
class BoxAnswers {
public:
    using Answer = std::function<void(QMessageBox*)>;
    explicit BoxAnswers(std::vector<Answer> answers) : _answers(std::move(answers)) {
        // A modal box blocks the code that opened it, so the answer has to come from a timer that
        // fires inside the box's own event loop.
        QObject::connect(&_timer, &QTimer::timeout, [this] { poll(); });
        _timer.start(10);
    }
    std::vector<BoxSeen> seen;

    static Answer role(QMessageBox::ButtonRole wanted) {
        // Clicks the first button with the wanted role. If there is none the box is rejected, so
        // the test does not hang on it.
        return [wanted](QMessageBox* box) {
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == wanted) return button->click();
            box->reject();
        };
    }
    static Answer escape() {
        // Sends a real key press instead of calling reject, so the box's own handling of Escape is
        // what gets tested.
        return [](QMessageBox* box) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &press);
        };
    }
    static Answer accept() {
        return [](QMessageBox* box) {
            // Takes the first button in the box's list, whatever its role. A box without buttons
            // is left open.
            if (QAbstractButton* button = box->buttons().value(0)) button->click();
        };
    }

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box stays active over several ticks, so the one already answered is skipped. The
        // guarded pointer turns null when that box is destroyed, so a later box at the same
        // address still counts as new.
        if (!box || !box->isVisible() || box == _last) return;
        _last = box;
        BoxSeen s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.informative = box->informativeText();
        s.icon = box->icon();
        s.parent = box->parentWidget();
        for (QAbstractButton* button : box->buttons()) s.buttons << button->text();
        s.buttons.sort();
        if (box->defaultButton()) s.default_button = box->defaultButton()->text();
        seen.push_back(s);
        if (_answers.empty()) return box->reject();
        // With two answers, four boxes use the indexes 0, 1, 1, 1. The empty case has to return
        // before this, because size() - 1 would wrap around.
        const std::size_t n = std::min(seen.size() - 1, _answers.size() - 1);
        _answers[n](box);
    }
    std::vector<Answer> _answers;
    QPointer<QMessageBox> _last;
    QTimer _timer;
};

}  // namespace console_document

class ConsoleDocument : public ScriptDataFixture {
protected:
    bool open_and_wait(const QString& p) {
        if (!console.open_script_from_startup(p)) return false;
        return wait_loaded(p);
    }
    bool wait_loaded(const QString& p) {
        // Both conditions are needed: the path shows which script is in place, and the loading
        // flag shows that its load has ended. The path must equal the stored one exactly.
        return wait_until([&] { return console.script_data->filepath() == p && !console.script_manager->is_loading(); });
    }
    // Suits loads that are expected to fail or be cancelled, since it does not look at the path.
    // It is satisfied at once if no load is running.
    bool wait_idle() {
        return wait_until([&] { return !console.script_manager->is_loading(); });
    }
    QWidget* widget(const char* name) { return console.widget_attribute_as<QWidget>(QString::fromLatin1(name)); }
    QString status() {
        auto* label = console.widget_attribute_as<QLabel>(QStringLiteral("status_label"));
        return label ? label->text() : QStringLiteral("<no status label>");
    }
    // Must stay declared before the console: members are built in order and destroyed in reverse,
    // so the services are in place before the console is built and are removed only after it is
    // gone.
    console_document::LoadThreads threads;
    tarvo::views::MainConsoleWindow console;
};
