#pragma once
// Shared pieces of the console window tests: a console that reads the
// Chinese source texts, an answerer of the modal boxes it opens, and a
// fixture that loads a real .qivs script into it.
#include <QAbstractButton>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>
#include <functional>

#include "app/core/cue_editor.h"
#include "app/i18n/i18n.h"
#include "app/views/destructive_action_dialog.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "tests/app/data/script_data_fixture.h"

namespace console_test {

using tarvo::views::DestructiveActionDialog;
using tarvo::views::MainConsoleWindow;
// Answers every modal box that opens: message boxes by the text of the
// button to press (empty: reject), the deletion dialog by accept or reject.
struct ModalAnswerer {
    QTimer timer;
    QStringList seen;           // "title|text" of message boxes
    QStringList deletion_meta;  // summary meta of each deletion dialog
    QStringList deletion_names;
    QStringList deletion_warnings;
    QString button_text;
    bool accept_deletion = true;
    std::function<void()> on_box;

    ModalAnswerer() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen << box->windowTitle() + "|" + box->text();
                if (on_box) on_box();
                for (QAbstractButton* b : box->buttons()) {
                    if (!button_text.isEmpty() && b->text() == button_text) {
                        b->click();
                        return;
                    }
                }
                box->reject();
            } else if (auto* dialog = qobject_cast<DestructiveActionDialog*>(modal)) {
                deletion_meta << dialog->summary_meta_label->text();
                deletion_names << dialog->summary_name_label->text();
                deletion_warnings << dialog->warning_body_label->text();
                accept_deletion ? dialog->accept() : dialog->reject();
            }
        });
        timer.start();
    }
};

inline tarvo::models::SubtitleDocument numbered_document(int count) {
    tarvo::models::SubtitleDocument doc;
    doc.meta.title = QStringLiteral("戏");
    doc.doc_uuid = QStringLiteral("11111111-2222-4333-8444-555555555555");
    for (int i = 0; i < count; ++i) {
        doc.cues->push_back(std::make_shared<tarvo::models::Cue>(
            i + 1, i % 2 ? QStringLiteral("B") : QStringLiteral("A"), QStringLiteral("line %1").arg(i + 1)));
    }
    return doc;
}

// Construction puts the saved interface language in force; these tests read
// the Chinese source texts.
struct Console : MainConsoleWindow {
    Console() { tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh")); }
};

class ConsoleFixture : public ScriptDataFixture {
protected:
    void SetUp() override {
        ScriptDataFixture::SetUp();
        // The Chinese source texts, whatever the saved or system language:
        // set up first so the first console of the process cannot undo it.
        tarvo::i18n::initialize(QCoreApplication::instance());
        _language = tarvo::i18n::current_language();
        tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
    }
    void TearDown() override {
        tarvo::i18n::set_current_language_for_tests(_language);
        ScriptDataFixture::TearDown();
    }
    QString _language;
    void open(MainConsoleWindow& console, tarvo::models::SubtitleDocument doc) {
        script_path = write_script(QStringLiteral("show.qivs"), std::move(doc));
        ASSERT_TRUE(console.script_data->load_from_file(script_path));
        console.script_model->set_cues(console.script_data->cues());
        ASSERT_EQ(console.script_table->model(), console.script_model.get());
    }
    static void select_rows(MainConsoleWindow& console, const QList<int>& rows) {
        QItemSelectionModel* sel = console.script_table->selectionModel();
        sel->clearSelection();
        for (int r : rows) {
            sel->select(console.script_model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    static QStringList lines(MainConsoleWindow& console) {
        QStringList out;
        for (const auto& cue : *console.script_data->cues()) out << cue->line;
        return out;
    }
    static QString status(MainConsoleWindow& console) { return console.widget_attribute_as<QLabel>("status_label")->text(); }
    // A status label of the test's own; construction wires the cue editing
    // service's signals to the console.
    static void wire(MainConsoleWindow& console) {
        auto* label = new QLabel(&console);
        console.set_widget_attribute("status_label", label);
    }
    QString script_path;
};


}  // namespace console_test
