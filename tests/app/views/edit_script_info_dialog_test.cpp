/*
 * Checks the dialog that edits a script's details: when saving is possible, when the extra fields
 * are open, and what reaches the script's data. The dialog works on a Meta object owned by the
 * caller and writes to it only on a successful save, so tests compare that object before and
 * after. Some actions open a message box that blocks the caller, and a timer-driven helper answers
 * it from within the box's own event loop.
 */
#include "app/views/edit_script_info_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/models/models.h"
#include "tests/support/chinese_interface.h"

using namespace tarvo;
using views::EditScriptInfoDialog;

namespace {

class EditScriptInfoDialogTest : public tarvo::testing::ChineseInterfaceTest {};

// Answers the next message box with `button` and keeps its text.
struct BoxAnswer {
    QStringList texts;
    QTimer timer;
    explicit BoxAnswer(QMessageBox::StandardButton button) {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this, button] {
            // Polls because the box appears only after the blocking call has begun. When no
            // message box is active the tick does nothing.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->windowTitle() + "|" + box->text();
                // A box without the wanted button is rejected, so the test fails on its checks and
                // does not hang.
                box->button(button) ? box->button(button)->click() : box->reject();
            }
        });
        timer.start();
    }
};

}  // namespace

TEST_F(EditScriptInfoDialogTest, SaveButtonFollowsTheTrimmedName) {
    models::Meta meta;
    EditScriptInfoDialog d(&meta);
    struct Row {
        QString name;
        bool enabled;
    };
    // U+3000, the wide space of Chinese text, counts as blank too. The last row follows a filled
    // name, so the button must also switch off again.
    for (const Row& row : std::vector<Row>{{"", false}, {"   ", false}, {QStringLiteral("\u3000"), false},
                                           {" x ", true}, {"  ", false}}) {
        d.title_edit->setText(row.name);
        EXPECT_EQ(d.save_button->isEnabled(), row.enabled) << row.name.toStdString();
        EXPECT_EQ(d.save_button->text(), row.enabled ? QStringLiteral("保存修改") : QStringLiteral("请输入剧本名称"));
    }
    EXPECT_TRUE(d.details_group->isHidden());
    EXPECT_FALSE(d.show_details_checkbox->isChecked());
}

// Unlike the name, the details are not trimmed for this decision: a licence of two spaces opens
// the group. The title is no detail and leaves it closed.
TEST_F(EditScriptInfoDialogTest, DetailsOpenWhenAnyDetailHasContentEvenSpaces) {
    struct Row {
        const char* name;
        std::function<void(models::Meta&)> fill;
        bool open;
    };
    for (const Row& row : std::vector<Row>{{"none", [](models::Meta&) {}, false},
                                           {"author", [](models::Meta& m) { m.author = "A"; }, true},
                                           {"licence of spaces", [](models::Meta& m) { m.license = "  "; }, true},
                                           {"title only", [](models::Meta& m) { m.title = "T"; }, false}}) {
        models::Meta meta;
        row.fill(meta);
        EditScriptInfoDialog d(&meta);
        EXPECT_EQ(d.show_details_checkbox->isChecked(), row.open) << row.name;
        EXPECT_EQ(d.details_group->isHidden(), !row.open) << row.name;
    }
    models::Meta meta;
    EditScriptInfoDialog d(&meta);
    d.show();
    // The closed height is measured after show(), so opening the group has a real size to grow
    // from. After closing it again the window must still be at least 520 by 300.
    const int closed = d.height();
    d.show_details_checkbox->setChecked(true);
    EXPECT_GT(d.height(), closed);
    d.show_details_checkbox->setChecked(false);
    EXPECT_GE(d.height(), 300);
    EXPECT_GE(d.width(), 520);
}

TEST_F(EditScriptInfoDialogTest, SavingWritesTrimmedFieldsIntoTheSameMeta) {
    models::Meta meta;
    meta.title = "Old";
    meta.version = "2.5";
    meta.language = {"zh"};
    EditScriptInfoDialog d(&meta);
    QSignalSpy saved(&d, &EditScriptInfoDialog::info_saved);
    d.title_edit->setText("  Hamlet ");
    d.author_edit->setText(" W. S. ");
    // Blank lines and spaces at both ends are removed, while the line break between the two acts
    // stays.
    d.description_edit->setPlainText("\n\n  Act one\nAct two  \n\n");
    d.save_button->click();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(meta.title, "Hamlet");
    EXPECT_EQ(meta.author, "W. S.");
    EXPECT_EQ(meta.translator, "");
    EXPECT_EQ(meta.description, "Act one\nAct two");
    // Version and language were set before and are not edited here, so saving must leave them as
    // they were.
    EXPECT_EQ(meta.version, "2.5");
    EXPECT_EQ(meta.language, QStringList{"zh"});
    ASSERT_TRUE(meta.updated_at.has_value());
    // The time carries no zone, and its fraction is either absent or exactly six digits: 12:30:45
    // and 12:30:45.000123 both match.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$").match(*meta.updated_at).hasMatch())
        << meta.updated_at->toStdString();
}

// The three blocks share one Meta and each opens a new dialog on it, so a stray write in one would
// show up in the next.
TEST_F(EditScriptInfoDialogTest, CancelAndRefusedDissociationChangeNothing) {
    models::Meta meta;
    meta.title = "T";
    {
        EditScriptInfoDialog d(&meta);
        QSignalSpy saved(&d, &EditScriptInfoDialog::info_saved);
        d.title_edit->setText("changed");
        d.cancel_button->click();
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_EQ(saved.count(), 0);
        EXPECT_EQ(meta.title, "T");
        EXPECT_FALSE(meta.updated_at.has_value());
    }
    {
        EditScriptInfoDialog d(&meta);
        QSignalSpy asked(&d, &EditScriptInfoDialog::dissociate_requested);
        d.title_edit->setText("edited");
        // The helper has to exist before the click, because the click does not return until the
        // box is answered.
        BoxAnswer no(QMessageBox::No);
        d.dissociate_button->click();
        EXPECT_EQ(asked.count(), 0);
        EXPECT_EQ(no.texts.size(), 1);
        EXPECT_TRUE(no.texts.front().startsWith(QStringLiteral("解除线上关联|将为当前剧本生成全新的线上身份")));
        // After a refusal the dialog still holds the typed name, so the user can go on editing.
        EXPECT_EQ(d.title_edit->text(), "edited");
    }
    {
        // Yes: the request goes out, the edits are dropped.
        EditScriptInfoDialog d(&meta);
        QSignalSpy asked(&d, &EditScriptInfoDialog::dissociate_requested);
        d.title_edit->setText("edited");
        BoxAnswer yes(QMessageBox::Yes);
        d.dissociate_button->click();
        EXPECT_EQ(asked.count(), 1);
        // The dialog closes as accepted here although nothing was saved, so a caller cannot take
        // this result alone as proof of a save.
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(meta.title, "T");
    }
}

TEST_F(EditScriptInfoDialogTest, BlankNameAtSaveTimeWarnsAndWritesNothing) {
    models::Meta meta;
    meta.title = "T";
    EditScriptInfoDialog d(&meta);
    d.title_edit->setText("  ");
    BoxAnswer ok(QMessageBox::Ok);
    // Called directly because the save button is disabled for a blank name and a click on it would
    // do nothing. The method checks the name again itself.
    d._save_info();
    EXPECT_EQ(ok.texts, QStringList{QStringLiteral("输入错误|请输入剧本名称")});
    EXPECT_EQ(meta.title, "T");
}
