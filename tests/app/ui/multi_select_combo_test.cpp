/*
 * Exercises a combo box whose choices live in a separate checkable list widget, so several can be
 * ticked at once. A tick on a row updates the selected values and the read-only field and emits
 * selectionChanged, while setSelectedValues and clear change the same state silently. The tests
 * tick rows directly on the list items and drive the pop-up with synthetic events sent to the
 * widgets. The expected prompts are Chinese, so a test that switches the language has to switch it
 * back.
 */
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"

#include "support/wait_until.h"

#include "app/i18n/i18n.h"
#include "app/ui/multi_select_combo.h"

using tarvo::ui::MultiSelectComboBox;

namespace {
// Changing the state on the item makes QListWidget emit itemChanged, so a selection can be driven
// without a mouse event or an open pop-up.
void check_row(MultiSelectComboBox& combo, int row, bool checked) {
    combo.list_widget->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// sendEvent delivers the press synchronously, so its effect can be checked on the next line. No
// release follows: the press alone has to toggle the pop-up.
void press(QWidget* w, Qt::MouseButton button) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// The combo has no parent, so the caller owns it and must delete it. The check inside is an EXPECT
// because the ASSERT macros only compile in functions returning void.
MultiSelectComboBox* shown_combo(int width = 150) {
    auto* combo = new MultiSelectComboBox;
    combo->resize(width, 30);
    combo->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(combo));
    return combo;
}
}  // namespace

class MultiSelectComboTest : public tarvo::testing::ChineseInterfaceTest {};

TEST_F(MultiSelectComboTest, StartsWithPromptAndAnEmptyOwnModel) {
    MultiSelectComboBox combo;
    EXPECT_TRUE(combo.isEditable());
    EXPECT_TRUE(combo.lineEdit()->isReadOnly());
    EXPECT_EQ(combo.lineEdit()->placeholderText(), "选择语言...");
    EXPECT_TRUE(combo.lineEdit()->text().isEmpty());
    combo.add_items({"a", "b"});
    // The inherited QComboBox model stays empty, so count() is 0 however many choices exist; the
    // number of choices has to come from list_widget.
    EXPECT_EQ(combo.count(), 0);
    EXPECT_EQ(combo.list_widget->count(), 2);
}

TEST_F(MultiSelectComboTest, AddItemStoresTheNameAsValueWhenNoneIsGiven) {
    MultiSelectComboBox combo;
    combo.add_item(QStringLiteral("English"));
    // A null QString counts as no value given, so the name is stored just as when the argument is
    // left out.
    combo.add_item(QStringLiteral("Français"), QString());
    combo.add_item(QStringLiteral("中文"), QStringLiteral("zh"));
    EXPECT_EQ(combo._items_data[0].second, "English");
    EXPECT_EQ(combo._items_data[1].second, "Français");
    EXPECT_EQ(combo._items_data[2].second, "zh");
    EXPECT_EQ(combo.list_widget->item(2)->data(Qt::UserRole).toString(), "zh");
    EXPECT_TRUE(combo.list_widget->item(2)->flags() & Qt::ItemIsUserCheckable);
}

TEST_F(MultiSelectComboTest, FieldListsNamesInChoiceOrderAndShortensLongText) {
    MultiSelectComboBox combo;
    combo.add_item(QStringLiteral("Alpha"), "a");
    combo.add_item(QStringLiteral("Beta"), "b");
    QSignalSpy spy(&combo, &MultiSelectComboBox::selectionChanged);
    // Row 1 is ticked before row 0, yet the field reads "Alpha, Beta": names follow the order of
    // the rows, not the order of ticking.
    check_row(combo, 1, true);
    check_row(combo, 0, true);
    EXPECT_EQ(combo.lineEdit()->text(), "Alpha, Beta");
    EXPECT_EQ(spy.count(), 2);
    check_row(combo, 0, false);
    check_row(combo, 1, false);
    // With nothing selected the prompt is the field's actual text, not just its placeholder.
    EXPECT_EQ(combo.lineEdit()->text(), "选择语言...");

    struct Case {
        QString first, second, shown;
    };
    // Joined lengths 30 and 31 (names plus ", ").
    const QString n14 = QString(14, QChar('x'));
    const QString n15 = QString(15, QChar('y'));
    const QString n14b = QString(14, QChar('z'));
    // 14 + 2 + 14 = 30 characters still fit and appear whole. 14 + 2 + 15 = 31 do not, so the
    // first 27 are kept and "..." brings the text back to 30.
    for (const Case& c : {Case{n14, n14b, n14 + ", " + n14b},
                          Case{n14, n15, (n14 + ", " + n15).left(27) + "..."}}) {
        MultiSelectComboBox other;
        other.add_item(c.first, "1");
        other.add_item(c.second, "2");
        other.setSelectedValues({"1", "2"});
        EXPECT_EQ(other.lineEdit()->text(), c.shown);
    }
    // Code points count, not UTF-16 units.
    MultiSelectComboBox wide;
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    QString long_name;
    // Each emoji takes two UTF-16 units, so the name has a QString size of 60 but only 30 code
    // points and must appear uncut.
    for (int i = 0; i < 30; ++i) long_name += emoji;
    wide.add_item(long_name, "e");
    wide.setSelectedValues({"e"});
    EXPECT_EQ(wide.lineEdit()->text(), long_name);
}

TEST_F(MultiSelectComboTest, ProgrammaticSelectionEmitsNothingAndKeepsUnknownValues) {
    MultiSelectComboBox combo;
    combo.add_item(QStringLiteral("Alpha"), "a");
    QSignalSpy spy(&combo, &MultiSelectComboBox::selectionChanged);
    // A value without a matching row stays selected but has no name to show. The field is then
    // empty, not filled with the prompt, which stands for an empty selection.
    combo.setSelectedValues({"ghost"});
    EXPECT_EQ(combo.getSelectedValues(), QStringList{"ghost"});
    EXPECT_TRUE(combo.lineEdit()->text().isEmpty());
    EXPECT_EQ(combo.list_widget->item(0)->checkState(), Qt::Unchecked);
    combo.setSelectedValues({"a"});
    EXPECT_EQ(combo.list_widget->item(0)->checkState(), Qt::Checked);
    combo.clear();
    EXPECT_EQ(combo.list_widget->count(), 0);
    EXPECT_TRUE(combo.getSelectedValues().isEmpty());
    EXPECT_EQ(combo.lineEdit()->text(), "选择语言...");
    // The spy covers the whole sequence above, including the call that ticked Alpha's row.
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(MultiSelectComboTest, DuplicateValuesAreCheckedTogetherAfterARebuild) {
    MultiSelectComboBox combo;
    combo.add_item(QStringLiteral("One"), "v");
    combo.add_item(QStringLiteral("Two"), "v");
    check_row(combo, 0, true);
    EXPECT_EQ(combo.getSelectedValues(), QStringList{"v"});
    // Rows are matched to the selection by value. Ticking row 0 records "v" once, and opening the
    // pop-up brings row 1, which has the same value, into line.
    combo.showPopup();
    EXPECT_EQ(combo.list_widget->item(1)->checkState(), Qt::Checked);
    combo.hidePopup();
    // A value selected before its choice exists comes up checked; the field
    // waits for its next refresh.
    MultiSelectComboBox early;
    early.setSelectedValues({"x"});
    early.add_item(QStringLiteral("Ex"), "x");
    EXPECT_EQ(early.list_widget->item(0)->checkState(), Qt::Checked);
    EXPECT_TRUE(early.lineEdit()->text().isEmpty());
}

TEST_F(MultiSelectComboTest, PlaceholderTextShowsUntilTheNextRefresh) {
    MultiSelectComboBox combo;
    combo.add_item(QStringLiteral("Alpha"), "a");
    // The custom text goes into the field at once but does not replace the standard prompt, which
    // returns when an empty selection is next rendered.
    combo.setPlaceholderText("Pick");
    EXPECT_EQ(combo.lineEdit()->text(), "Pick");
    combo.setSelectedValues({});
    EXPECT_EQ(combo.lineEdit()->text(), "选择语言...");
}

TEST_F(MultiSelectComboTest, PopupGeometryFollowsRowCountAndComboWidth) {
    struct Case {
        int rows, combo_width, height, width;
    };
    // The heights fit 25 per row plus 10, capped at 200: 7 rows give 185, while 8 would give 210
    // and are cut to 200. The width is the combo's own but at least 200, so 150 becomes 200 and
    // 320 stays.
    for (const Case& c : {Case{1, 150, 35, 200}, Case{7, 150, 185, 200}, Case{8, 320, 200, 320},
                          Case{20, 150, 200, 200}}) {
        std::unique_ptr<MultiSelectComboBox> combo(shown_combo(c.combo_width));
        for (int i = 0; i < c.rows; ++i) combo->add_item(QString::number(i));
        combo->showPopup();
        EXPECT_TRUE(combo->list_widget->isVisible());
        EXPECT_EQ(combo->list_widget->height(), c.height) << c.rows;
        EXPECT_EQ(combo->list_widget->width(), c.width) << c.rows;
        EXPECT_EQ(combo->list_widget->pos(), combo->mapToGlobal(combo->rect().bottomLeft()));
        combo->hidePopup();
        EXPECT_FALSE(combo->list_widget->isVisible());
    }
}

TEST_F(MultiSelectComboTest, ClicksToggleAndHoverTimerClosesThePopup) {
    // The pointer stays away, so no real enter re-opens the pop-up.
    QCursor::setPos(3000, 3000);
    std::unique_ptr<MultiSelectComboBox> combo(shown_combo());
    press(combo.get(), Qt::LeftButton);
    EXPECT_FALSE(combo->list_widget->isVisible());  // no choices: nothing shown
    EXPECT_FALSE(combo->_hide_timer->isActive());

    combo->add_item(QStringLiteral("Alpha"), "a");
    press(combo.get(), Qt::RightButton);
    EXPECT_FALSE(combo->list_widget->isVisible());
    // Only the left button acts, and it toggles: this press opens the pop-up and the next one
    // closes it.
    press(combo.get(), Qt::LeftButton);
    EXPECT_TRUE(combo->list_widget->isVisible());
    press(combo.get(), Qt::LeftButton);
    EXPECT_FALSE(combo->list_widget->isVisible());

    // Hover opens; leaving the combo then entering the list keeps it open.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(combo.get(), &enter);
    EXPECT_TRUE(combo->list_widget->isVisible());
    // Leaving the combo starts a timer instead of closing at once, which gives the pointer time to
    // cross to the list. Entering the list stops the timer, and leaving the list starts it again.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(combo.get(), &leave);
    EXPECT_TRUE(combo->_hide_timer->isActive());
    QEvent list_enter(QEvent::Enter);
    QCoreApplication::sendEvent(combo->list_widget.get(), &list_enter);
    EXPECT_FALSE(combo->_hide_timer->isActive());
    QEvent list_leave(QEvent::Leave);
    QCoreApplication::sendEvent(combo->list_widget.get(), &list_leave);
    EXPECT_TRUE(combo->_hide_timer->isActive());
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return !combo->list_widget->isVisible(); }));
}

TEST_F(MultiSelectComboTest, LanguageSwitchRerendersNamesWithoutSignals) {
    using namespace tarvo::i18n;
    MultiSelectComboBox combo;
    combo.add_item(tr("屏幕 {v0}", {{"v0", 1}}), "one");
    combo.add_item(tr("屏幕 {v0}", {{"v0", 2}}), "two");
    combo.setSelectedValues({"one", "two"});
    EXPECT_EQ(combo.lineEdit()->text(), "屏幕 1, 屏幕 2");
    // Both objects are watched because QComboBox passes on its line edit's text changes as
    // editTextChanged.
    QSignalSpy edit_spy(combo.lineEdit(), &QLineEdit::textChanged);
    QSignalSpy combo_spy(&combo, &QComboBox::editTextChanged);
    set_current_language_for_tests("en");
    emit events()->changed("en");
    // The text is copied while English is in force and Chinese is restored before the checks, so
    // even a failed check leaves the language as it was.
    const QString en_text = combo.lineEdit()->text();
    set_current_language_for_tests("zh");
    EXPECT_EQ(en_text, "Screen 1, Screen 2");
    EXPECT_EQ(edit_spy.count(), 0);
    EXPECT_EQ(combo_spy.count(), 0);
    // Signals must be unblocked again after the silent update, or later changes would go
    // unreported.
    EXPECT_FALSE(combo.signalsBlocked());
    EXPECT_FALSE(combo.lineEdit()->signalsBlocked());
}
