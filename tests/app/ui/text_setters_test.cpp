/*
 * Checks that texts set through the ui setters are translated again when the language changes, and
 * when they stop following it. A value from tr() binds the widget to its source text, and
 * i18n::refresh() writes the new translation into what is still bound. A plain string, a text
 * changed directly, an explicit unbind or the end of the widget or item releases it. The language
 * is global, so LanguageScope frames each test and must come before the first text.
 */
#include "app/ui/text_setters.h"

#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace tarvo;
using tarvo::i18n::tr;

namespace {
struct LanguageScope {
    // The source strings are Chinese, so under "zh" they show unchanged. Setting it at both ends
    // keeps one test's language out of the next.
    LanguageScope() { i18n::set_current_language_for_tests("zh"); }
    ~LanguageScope() { i18n::set_current_language_for_tests("zh"); }
    void switch_to(const char* code) {
        i18n::set_current_language_for_tests(code);
        // Setting the language alone does not rewrite bound widgets; refresh() does.
        i18n::refresh();
    }
};
}  // namespace

TEST(TextSettersTest, BoundTextsFollowALanguageSwitch) {
    LanguageScope lang;
    QLabel label;
    ui::set_text(&label, tr("设置"));
    ui::set_tool_tip(&label, tr("外观"));
    EXPECT_EQ(label.text(), QStringLiteral("设置"));
    lang.switch_to("en");
    EXPECT_EQ(label.text(), "Settings");
    EXPECT_EQ(label.toolTip(), "Appearance");
    // Going from English straight to French works because the binding keeps the Chinese source,
    // not the text on show.
    lang.switch_to("fr");
    EXPECT_EQ(label.text(), QStringLiteral("Réglages"));
}

TEST(TextSettersTest, ValueMadeBeforeTheSwitchShowsTheNewLanguage) {
    LanguageScope lang;
    const auto text = tr("深色");
    lang.switch_to("en");
    QLabel label;
    ui::set_text(&label, text);
    EXPECT_EQ(label.text(), "Dark");
    // The value carries its source text and is translated when it is set on a widget, so it can be
    // made before a switch and used after it.
    EXPECT_EQ(text.content(), QStringLiteral("深色"));
}

TEST(TextSettersTest, PlainTextReleasesAndChangedTextIsKept) {
    LanguageScope lang;
    QLabel label;
    ui::set_text(&label, tr("浅色"));
    // A plain string on the same slot ends the earlier binding; otherwise the switch would
    // overwrite the user's text.
    ui::set_text(&label, QStringLiteral("user's own"));
    lang.switch_to("en");
    EXPECT_EQ(label.text(), "user's own");
    QLabel other;
    ui::set_text(&other, tr("浅色"));
    // A direct setText() bypasses the layer and leaves the binding in place. The next refresh
    // finds a text it did not write, keeps it and drops the binding, as has_binding shows below.
    other.setText("changed behind the layer");
    lang.switch_to("fr");
    EXPECT_EQ(other.text(), "changed behind the layer");
    EXPECT_FALSE(i18n::has_binding(&other, &other, "setText"));
}

TEST(TextSettersTest, TabCaptionsAreSeparateSlots) {
    LanguageScope lang;
    QTabWidget tabs;
    tabs.addTab(new QWidget, "a");
    tabs.addTab(new QWidget, "b");
    ui::set_tab_text(&tabs, 0, tr("浅色"));
    ui::set_tab_text(&tabs, 1, tr("深色"));
    // Releases tab 1 only: the slot includes the tab index, so tab 0 still turns to "Light".
    ui::set_tab_text(&tabs, 1, QStringLiteral("mine"));
    lang.switch_to("en");
    EXPECT_EQ(tabs.tabText(0), "Light");
    EXPECT_EQ(tabs.tabText(1), "mine");
    ui::set_tab_text(&tabs, 1, tr("深色"));
    // Names the setter without an index, and tab 0, bound since the start, stays "Light" through
    // the French switch.
    ui::unbind_text(&tabs, "setTabText");
    lang.switch_to("fr");
    EXPECT_EQ(tabs.tabText(0), "Light");
}

TEST(TextSettersTest, ComboAndSpinBoxRetranslateWithoutSignals) {
    LanguageScope lang;
    QComboBox combo;
    ui::add_item(&combo, tr("浅色"));
    ui::add_item(&combo, tr("深色"));
    QSpinBox spin;
    ui::set_suffix(&spin, tr(" 秒"));
    spin.blockSignals(true);  // stays blocked after the refresh
    // Item 0 is current and its text does change, so an unguarded refresh would emit this signal
    // and look like a choice by the user.
    QSignalSpy text_changed(&combo, &QComboBox::currentTextChanged);
    lang.switch_to("en");
    EXPECT_EQ(combo.itemText(1), "Dark");
    EXPECT_EQ(text_changed.count(), 0);
    // The refresh must restore the earlier blocking state; simply unblocking at its end would fail
    // here.
    EXPECT_TRUE(spin.signalsBlocked());
    // Only a non-empty, changed suffix is asked for, so the wording of the translation may vary.
    EXPECT_TRUE(spin.suffix().trimmed().size() > 0);
    EXPECT_NE(spin.suffix(), QStringLiteral(" 秒"));
}

TEST(TextSettersTest, RichTextStaysBoundOnlyWhileReadOnly) {
    LanguageScope lang;
    QTextEdit edit;
    // Must come before set_plain_text(), which binds only a read-only edit; the editable one at
    // the end gets the text but no binding.
    edit.setReadOnly(true);
    ui::set_plain_text(&edit, tr("外观"));
    ASSERT_EQ(edit.toPlainText(), QStringLiteral("外观"));
    ASSERT_TRUE(i18n::has_binding(&edit, &edit, "setPlainText"));
    lang.switch_to("en");
    EXPECT_EQ(edit.toPlainText(), "Appearance");
    // Once the user can type, the content is theirs: the refresh leaves the English text although
    // the binding was made earlier.
    edit.setReadOnly(false);
    lang.switch_to("fr");
    EXPECT_EQ(edit.toPlainText(), "Appearance");
    QTextEdit editable;
    ui::set_plain_text(&editable, tr("外观"));
    EXPECT_FALSE(i18n::has_binding(&editable, &editable, "setPlainText"));
}

TEST(TextSettersTest, MenuEntriesAndDestroyedWidgets) {
    LanguageScope lang;
    QMenu menu;
    QAction* bound = ui::add_action(&menu, tr("浅色"));
    QAction* plain = ui::add_action(&menu, QStringLiteral("plain"));
    QMenu* sub = ui::add_menu(&menu, tr("外观"));
    {
        // The label dies at the closing brace, before the switch, so the refresh must not reach it
        // through a stale pointer.
        QLabel gone;
        ui::set_text(&gone, tr("深色"));
    }
    lang.switch_to("en");  // the destroyed label is skipped
    EXPECT_EQ(bound->text(), "Light");
    EXPECT_EQ(plain->text(), "plain");
    EXPECT_EQ(sub->title(), "Appearance");
}

#include <QListWidget>
#include <QTableWidget>

TEST(TextSettersTest, ItemsBindOncePlacedAndClearingReleasesThem) {
    LanguageScope lang;
    QTableWidget table(2, 2);
    ui::set_horizontal_header_labels(&table, {tr("浅色"), QStringLiteral("plain")});
    auto* cell = new QTableWidgetItem;
    ui::set_text(cell, tr("深色"));  // not placed yet: binds on placement
    ui::set_item(&table, 0, 0, cell);
    // Created after the cell is placed, so it counts only what the language switch emits.
    QSignalSpy changed(&table, &QTableWidget::itemChanged);
    lang.switch_to("en");
    EXPECT_EQ(table.horizontalHeaderItem(0)->text(), "Light");
    EXPECT_EQ(table.horizontalHeaderItem(1)->text(), "plain");
    EXPECT_EQ(table.item(0, 0)->text(), "Dark");
    EXPECT_EQ(changed.count(), 0);
    // Deletes the cells but keeps the headers: cell is dangling from here, while the header goes
    // on to "Clair".
    ui::clear_contents(&table);
    lang.switch_to("fr");
    EXPECT_EQ(table.horizontalHeaderItem(0)->text(), "Clair");
    ui::clear(&table);
    lang.switch_to("zh");  // nothing left to touch; deleted items are never followed

    QListWidget list;
    QListWidgetItem* item = ui::add_item(&list, tr("外观"));
    lang.switch_to("en");
    EXPECT_EQ(item->text(), "Appearance");
    // takeItem() hands the item over to the caller, so the list no longer deletes it. The next
    // switch must not touch the freed item.
    delete list.takeItem(0);
    lang.switch_to("fr");
    EXPECT_EQ(list.count(), 0);
}
