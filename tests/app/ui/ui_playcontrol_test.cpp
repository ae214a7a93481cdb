/*
 * Builds the play-control form on a plain QWidget and checks the result against written-out
 * expectations: object names, Qt classes, layout positions, texts and sizes. Setup runs before a
 * test body, which then reaches the widgets in two ways: by object name through Qt's child search,
 * and by number through the form's screen and language-page lookups. Several tests compare the
 * two, so a name and its lookup cannot drift apart unnoticed. The interface language is shared
 * state outside the form; tests that switch it rely on the fixture to put Chinese back afterwards.
 */
#include "app/ui/ui_playcontrol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_playcontrol.h"
#include "tests/support/chinese_interface.h"
#include "tests/support/form_tree.h"

using namespace tarvo;
using tarvo::testing::NamedObject;

namespace {

// GoogleTest makes a new fixture object for each test, so a test may move tabs, replace texts or
// resize the host without affecting the form that the next one sees.
class PlayControlFormTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        // The base setup comes first because setupUi fills in texts, and the tests expect those to
        // be Chinese from the start.
        ChineseInterfaceTest::SetUp();
        form.setupUi(&host);
    }
    // Runs while the form and its host still exist, since fixture members are destroyed after
    // TearDown. The language is set before the refresh so that the refresh works with Chinese, and
    // the base class is torn down last, mirroring the order in SetUp.
    void TearDown() override {
        i18n::set_current_language_for_tests(QStringLiteral("zh"));
        i18n::refresh();
        ChineseInterfaceTest::TearDown();
    }
    QWidget host;
    // Holds pointers to widgets and layouts that live in the host's object tree. Members are
    // destroyed in reverse order, so this goes first and the host then deletes its children.
    ui::Ui_MainWindow form;
};

// One kind of widget or layout and its object name on the six language pages. The names are
// written out rather than built from a pattern because some break it: the up button is
// toolButton_up_2 on page 1_2 but toolButton_up_2_1 on page 2_1.
struct LanguageRole {
    // Used in the failure message to say which row of the table a missing or repeated name came
    // from.
    const char* role;
    // Compared with the exact class name from the meta-object, so a subclass does not pass: a
    // QLabel is also a QFrame, but would fail a row that says QFrame.
    const char* qt_class;
    // The index for screen s and language l is 2 * (s - 1) + (l - 1); page 2_1 is therefore index
    // 2 and page 3_2 is index 5.
    std::array<const char*, 6> names;  // pages 1_1, 1_2, 2_1, 2_2, 3_1, 3_2
};

// The irregular names of the six language pages, as the window looks them up.
const std::vector<LanguageRole> LANGUAGE_ROLES = {
    {"page", "QWidget", {"sub_lang_1_1", "sub_lang_1_2", "sub_lang_2_1", "sub_lang_2_2", "sub_lang_3_1", "sub_lang_3_2"}},
    {"page layout", "QVBoxLayout", {"verticalLayout_subtab1", "verticalLayout_subtab2", "verticalLayout_subtab3", "verticalLayout_subtab4", "verticalLayout_subtab5", "verticalLayout_subtab6"}},
    {"page grid", "QGridLayout", {"gridLayout_subtab_1_1", "gridLayout_subtab_1_2", "gridLayout_subtab_2_1", "gridLayout_subtab_2_2", "gridLayout_subtab_3_1", "gridLayout_subtab_3_2"}},
    {"language label", "QLabel", {"label_lang_1_1", "label_lang_1_2", "label_lang_2_1", "label_lang_2_2", "label_lang_3_1", "label_lang_3_2"}},
    {"language combo box", "QComboBox", {"comboBox_lang_1_1", "comboBox_lang_1_2", "comboBox_lang_2_1", "comboBox_lang_2_2", "comboBox_lang_3_1", "comboBox_lang_3_2"}},
    {"check box", "QCheckBox", {"checkBox_audio_source_1_1", "checkBox_audio_source_1_2", "checkBox_subtab_2_1", "checkBox_subtab_2_2", "checkBox_subtab_3_1", "checkBox_subtab_3_2"}},
    {"combo box beside the check box", "QComboBox", {"comboBox_audio_source_1_1", "comboBox_subtab_1_2", "comboBox_subtab_2_1", "comboBox_subtab_2_2", "comboBox_subtab_3_1", "comboBox_subtab_3_2"}},
    {"font label", "QLabel", {"label_font_1_1", "label_font_1_2", "label_font_2_1", "label_font_2_2", "label_font_3_1", "label_font_3_2"}},
    {"font combo box", "QComboBox", {"comboBox_font_1_1", "comboBox_font_1_2", "comboBox_font_2_1", "comboBox_font_2_2", "comboBox_font_3_1", "comboBox_font_3_2"}},
    {"size label", "QLabel", {"label_size_1_1", "label_size_1_2", "label_size_2_1", "label_size_2_2", "label_size_3_1", "label_size_3_2"}},
    {"size combo box", "QComboBox", {"comboBox_size_1_1", "comboBox_size_1_2", "comboBox_size_2_1", "comboBox_size_2_2", "comboBox_size_3_1", "comboBox_size_3_2"}},
    {"font colour label", "QLabel", {"label_font_color", "label_font_color_1_2", "label_font_color_2_1", "label_font_color_2_2", "label_font_color_3_1", "label_font_color_3_2"}},
    {"font colour combo box", "QComboBox", {"comboBox_font_color_1_1", "comboBox_font_color_1_2", "comboBox_font_color_2_1", "comboBox_font_color_2_2", "comboBox_font_color_3_1", "comboBox_font_color_3_2"}},
    {"background colour label", "QLabel", {"label_bg_color_1_1", "label_bg_color_1_2", "label_bg_color_2_1", "label_bg_color_2_2", "label_bg_color_3_1", "label_bg_color_3_2"}},
    {"background colour combo box", "QComboBox", {"comboBox_bg_color", "comboBox_bg_color_1_2", "comboBox_bg_color_2_1", "comboBox_bg_color_2_2", "comboBox_bg_color_3_1", "comboBox_bg_color_3_2"}},
    {"position label", "QLabel", {"label_position_1_1", "label_position_1_2", "label_position_2_1", "label_position_2_2", "label_position_3_1", "label_position_3_2"}},
    {"pad frame", "QFrame", {"frame_dpad_1_1", "frame_dpad_1_2", "frame_dpad_2_1", "frame_dpad_2_2", "frame_dpad_3_1", "frame_dpad_3_2"}},
    {"pad grid", "QGridLayout", {"gridLayout_dpad", "gridLayout_dpad_2", "gridLayout_dpad_2_1", "gridLayout_dpad_2_2", "gridLayout_dpad_3_1", "gridLayout_dpad_3_2"}},
    {"up button", "QToolButton", {"toolButton_up_1_1", "toolButton_up_2", "toolButton_up_2_1", "toolButton_up_2_2", "toolButton_up_3_1", "toolButton_up_3_2"}},
    {"left button", "QToolButton", {"toolButton_left_1_1", "toolButton_left_1_2", "toolButton_left_2_1", "toolButton_left_2_2", "toolButton_left_3_1", "toolButton_left_3_2"}},
    {"centre button", "QToolButton", {"toolButton_center_1_1", "toolButton_center_1_2", "toolButton_center_2_1", "toolButton_center_2_2", "toolButton_center_3_1", "toolButton_center_3_2"}},
    {"right button", "QToolButton", {"toolButton_right_1_1", "toolButton_right_1_2", "toolButton_right_2_1", "toolButton_right_2_2", "toolButton_right_3_1", "toolButton_right_3_2"}},
    {"down button", "QToolButton", {"toolButton_down_1_1", "toolButton_down_1_2", "toolButton_down_2_1", "toolButton_down_2_2", "toolButton_down_3_1", "toolButton_down_3_2"}},
};

}  // namespace

// The fixture's host had no object name before setup and ends up as MainWindow, while a widget
// that was named beforehand keeps its name. The final null check shows that the second form was
// really built and not skipped because of the name.
TEST_F(PlayControlFormTest, HostGetsItsNameSizeAndTitleUnlessAlreadyNamed) {
    EXPECT_EQ(host.objectName(), "MainWindow");
    EXPECT_EQ(host.size(), QSize(1024, 768));
    EXPECT_EQ(host.windowTitle(), "App UI");
    EXPECT_EQ(host.layout(), form.gridLayout_main);

    QWidget named;
    named.setObjectName(QStringLiteral("dialog_root"));
    ui::Ui_MainWindow other;
    other.setupUi(&named);
    EXPECT_EQ(named.objectName(), "dialog_root");
    EXPECT_NE(other.screen_tabs, nullptr);
}

TEST_F(PlayControlFormTest, FrameWidgetsCarryTheirNamesAndClasses) {
    tarvo::testing::expect_named_objects(&host, {
        {"gridLayout_main", "QGridLayout"},     {"left_panel", "QFrame"},
        {"verticalLayout", "QVBoxLayout"},      {"initialNreset", "QPushButton"},
        {"startAligner", "QPushButton"},        {"showAllscrenns", "QPushButton"},
        {"hideSubtitle", "QPushButton"},        {"horizontalLayout_audio", "QHBoxLayout"},
        {"label_audio_source", "QLabel"},       {"comboBox_audio_source", "QComboBox"},
        {"placeholder_1", "QPushButton"},       {"horizontalLayout_stt", "QHBoxLayout"},
        {"label_STT_engine", "QLabel"},         {"comboBox_STT_engine", "QComboBox"},
        {"placeholder_2", "QPushButton"},       {"right_panel", "QFrame"},
        {"verticalLayout_2", "QVBoxLayout"},    {"textBrowser_status", "QTextBrowser"},
        {"textBrowser_log", "QTextBrowser"},    {"screen_tabs", "QTabWidget"},
    });
    // The differing minimum and maximum leave the panel free to vary between 200 and 250 pixels;
    // the resize test at the end relies on this range.
    EXPECT_EQ(form.left_panel->minimumWidth(), 200);
    EXPECT_EQ(form.left_panel->maximumWidth(), 250);
    EXPECT_EQ(form.textBrowser_status->maximumHeight(), 100);
    EXPECT_EQ(form.verticalLayout_2->spacing(), 0);
    // Layout indexes start at 0, so six items come before the spacer. Adding or removing an item
    // above it changes this number.
    EXPECT_EQ(form.verticalLayout->indexOf(form.verticalSpacer_left), 6);
    EXPECT_EQ(form.comboBox_audio_source->count(), 0);
    EXPECT_EQ(form.comboBox_STT_engine->count(), 0);
    EXPECT_EQ(form.placeholder_1->text(), "Button");
    EXPECT_EQ(form.placeholder_2->text(), "Button");
    EXPECT_EQ(form.hideSubtitle->text(), QStringLiteral("遮蔽字幕"));
    int row = 0, column = 0, row_span = 0, column_span = 0;
    form.gridLayout_main->getItemPosition(form.gridLayout_main->indexOf(form.screen_tabs), &row, &column, &row_span,
                                          &column_span);
    // Row 1, column 0, one row high and two columns wide: the screen tabs lie in the second row of
    // the main grid and stretch across both of its columns.
    EXPECT_EQ((std::array{row, column, row_span, column_span}), (std::array{1, 0, 1, 2}));
}

TEST_F(PlayControlFormTest, ScreenPagesAreNamedWithScreenThreesIrregularNames) {
    for (int s = 1; s <= 3; ++s) {
        const QString n = QString::number(s);
        const QString top = s == 3 ? "horizontalLayout_tab3_top" : "horizontalLayout_tab_top_" + n;
        const QString label = s == 3 ? "label_tab3_assign" : "screen_AsignTo_" + n;
        const std::vector<std::pair<QString, const char*>> rows = {
            {"screen_" + n, "QWidget"},          {"verticalLayout_tab" + n, "QVBoxLayout"},
            {top, "QHBoxLayout"},                {"activate_screen_" + n, "QCheckBox"},
            {"activate_2nd_lang_" + n, "QCheckBox"}, {"hideCharname_" + n, "QCheckBox"},
            {label, "QLabel"},                   {"comboBox_screen_assign_" + n, "QComboBox"},
            {"pushButton_showscreen_" + n, "QPushButton"}, {"lang_subtabs_" + n, "QTabWidget"},
        };
        for (const auto& [name, qt_class] : rows) {
            const auto found = host.findChildren<QObject*>(name);
            // A count of one rules out both a missing name and a duplicate. It must be an ASSERT,
            // because front() on an empty list is undefined.
            ASSERT_EQ(found.size(), 1) << name.toStdString();
            EXPECT_STREQ(found.front()->metaObject()->className(), qt_class) << name.toStdString();
        }
        const auto page = form.screen(s);
        EXPECT_EQ(page.page->objectName(), "screen_" + n);
        EXPECT_EQ(page.top_row->objectName(), top);
        EXPECT_EQ(page.assign_label->objectName(), label);
        EXPECT_EQ(page.page->layout(), page.layout);
        // The window moves items by index: top row then tabs; six top-row widgets in order.
        ASSERT_EQ(page.layout->count(), 2);
        EXPECT_EQ(page.layout->itemAt(0)->layout(), page.top_row);
        EXPECT_EQ(page.layout->itemAt(1)->widget(), page.language_tabs);
        // Listed from left to right. The loop below compares by position, so swapping two widgets
        // in the form fails even though both are still present.
        const std::vector<QWidget*> order = {page.activate, page.second_language, page.hide_names,
                                             page.assign_label, page.assign_combo, page.show_button};
        // Stops the test on a wrong count, since itemAt returns null past the end and the loop
        // would dereference it.
        ASSERT_EQ(page.top_row->count(), 6);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(page.top_row->itemAt(i)->widget(), order[i]) << s << "/" << i;
        }
        EXPECT_FALSE(page.activate->isChecked());
        EXPECT_EQ(page.assign_combo->count(), 0);
        EXPECT_EQ(page.show_button->text(), QStringLiteral("显示屏幕"));
        EXPECT_EQ(page.assign_label->text(), QStringLiteral("此屏幕分配给:"));
    }
    // Screen 3 must not also carry the regular names: the loop above proves that its irregular
    // ones exist, and these lines prove that they replace the pattern instead of adding to it.
    EXPECT_EQ(host.findChild<QObject*>("horizontalLayout_tab_top_3"), nullptr);
    EXPECT_EQ(host.findChild<QObject*>("screen_AsignTo_3"), nullptr);
    // Screen numbers run from 1 to 3. A number just outside that range yields an entry with a null
    // page, which callers can test for.
    EXPECT_EQ(form.screen(0).page, nullptr);
    EXPECT_EQ(form.screen(4).page, nullptr);
}

TEST_F(PlayControlFormTest, LanguagePagesCarryTheirNamesAndClasses) {
    for (const LanguageRole& role : LANGUAGE_ROLES) {
        // The search covers the whole host, not a single page, so a name reused on another page
        // gives a count of two and fails. With 23 roles and six names apiece, 138 names are looked
        // up.
        for (const char* name : role.names) {
            const auto found = host.findChildren<QObject*>(QString::fromLatin1(name));
            ASSERT_EQ(found.size(), 1) << role.role << " " << name;
            EXPECT_STREQ(found.front()->metaObject()->className(), role.qt_class) << name;
        }
    }
    // Every object name of the window is distinct.
    QStringList names;
    for (QObject* object : host.findChildren<QObject*>()) {
        // Qt's own parts (tab-bar scroll buttons, "qt_" viewports) are not the form's.
        const bool qt_part = object->objectName().startsWith("qt_") || qobject_cast<QTabBar*>(object->parent());
        // Objects without a name are left out, as several of them would otherwise count as
        // duplicates of the empty string.
        if (!object->objectName().isEmpty() && !qt_part) {
            names << object->objectName();
        }
    }
    names.sort();
    // The set drops repeats, so three names with one used twice would compare 3 with 2. Sorting
    // has no effect on that result; it puts equal names side by side in the failure message.
    EXPECT_EQ(names.size(), QSet<QString>(names.begin(), names.end()).size()) << names.join(' ').toStdString();
    // The lookup by number reaches the same widgets; page 1_2's lone-2 names belong to screen 1.
    EXPECT_EQ(form.language_page(1, 2).up->objectName(), "toolButton_up_2");
    EXPECT_EQ(form.language_page(1, 2).pad_grid->objectName(), "gridLayout_dpad_2");
    EXPECT_EQ(form.language_page(1, 1).font_color_label->objectName(), "label_font_color");
    EXPECT_EQ(form.language_page(3, 2).check_combo->objectName(), "comboBox_subtab_3_2");
    // Both numbers are checked: language 3 on a real screen and language 1 on screen 0 each give a
    // null page.
    EXPECT_EQ(form.language_page(2, 3).page, nullptr);
    EXPECT_EQ(form.language_page(0, 1).page, nullptr);
}

// Checks the inside of the six language pages through the numbered lookup: the cells of the
// settings grid, the cross of direction buttons, the Chinese texts and the unset state of the
// inputs.
TEST_F(PlayControlFormTest, LanguagePageGridPadAndTexts) {
    // Returns row, column, row span and column span as one array, so a failed comparison covers
    // the whole placement at once.
    auto position = [](QGridLayout* grid, QWidget* widget) {
        int r = -1, c = -1, rs = -1, cs = -1;
        grid->getItemPosition(grid->indexOf(widget), &r, &c, &rs, &cs);
        return std::array{r, c, rs, cs};
    };
    for (int s = 1; s <= 3; ++s) {
        for (int l = 1; l <= 2; ++l) {
            const auto p = form.language_page(s, l);
            // Adds the page number to failures reported within this loop pass; without it, six
            // pages running the same checks could not be told apart.
            SCOPED_TRACE(::testing::Message() << "page " << s << "_" << l);
            // Tab indexes start at 0 and language numbers at 1, hence l - 1: language 2 is the
            // widget at index 1.
            ASSERT_EQ(form.screen(s).language_tabs->widget(l - 1), p.page);
            EXPECT_EQ(p.page->layout(), p.layout);
            ASSERT_EQ(p.layout->count(), 2);
            EXPECT_EQ(p.layout->itemAt(0)->layout(), p.grid);
            EXPECT_EQ(p.layout->itemAt(1)->spacerItem(), p.spacer);
            // Equals the number of entries in the table below. Together the two checks show that
            // the grid holds those widgets and nothing more.
            EXPECT_EQ(p.grid->count(), 14);
            // The first twelve entries fill rows 0 to 2, four columns wide, as label or check box
            // followed by its combo box. The position label has row 3, and the pad frame's {4, 0,
            // 1, 2} means row 4 across columns 0 and 1.
            const std::vector<std::pair<QWidget*, std::array<int, 4>>> places = {
                {p.language_label, {0, 0, 1, 1}}, {p.language_combo, {0, 1, 1, 1}},
                {p.check_box, {0, 2, 1, 1}},      {p.check_combo, {0, 3, 1, 1}},
                {p.font_label, {1, 0, 1, 1}},     {p.font_combo, {1, 1, 1, 1}},
                {p.size_label, {1, 2, 1, 1}},     {p.size_combo, {1, 3, 1, 1}},
                {p.font_color_label, {2, 0, 1, 1}}, {p.font_color_combo, {2, 1, 1, 1}},
                {p.bg_color_label, {2, 2, 1, 1}}, {p.bg_color_combo, {2, 3, 1, 1}},
                {p.position_label, {3, 0, 1, 1}}, {p.pad_frame, {4, 0, 1, 2}},
            };
            for (const auto& [widget, place] : places) {
                EXPECT_EQ(position(p.grid, widget), place) << widget->objectName().toStdString();
            }
            // The buttons form a cross in a three by three grid, leaving the corners empty. Arrow
            // type and text are separate properties of a QToolButton, so both are listed; the
            // centre has text but no arrow.
            const std::vector<std::tuple<QToolButton*, std::array<int, 4>, Qt::ArrowType, const char*>> pad = {
                {p.up, {0, 1, 1, 1}, Qt::UpArrow, "▲"},       {p.left, {1, 0, 1, 1}, Qt::LeftArrow, "◄"},
                {p.center, {1, 1, 1, 1}, Qt::NoArrow, "B"},   {p.right, {1, 2, 1, 1}, Qt::RightArrow, "►"},
                {p.down, {2, 1, 1, 1}, Qt::DownArrow, "▼"},
            };
            EXPECT_EQ(p.pad_frame->layout(), p.pad_grid);
            for (const auto& [button, place, arrow, text] : pad) {
                EXPECT_EQ(position(p.pad_grid, button), place);
                EXPECT_EQ(button->arrowType(), arrow);
                EXPECT_EQ(button->text(), QString::fromUtf8(text));
            }
            EXPECT_EQ(p.pad_frame->frameShape(), QFrame::NoFrame);
            // Depends on the screen, not the language: both pages of screen 1 label the box as an
            // audio source, while those of screens 2 and 3 carry the plain English text.
            EXPECT_EQ(p.check_box->text(), s == 1 ? QStringLiteral("音频源") : QStringLiteral("Check Box"));
            EXPECT_EQ(p.font_label->text(), QStringLiteral("字体:"));
            EXPECT_EQ(p.font_color_label->text(), QStringLiteral("字体颜色"));
            for (QComboBox* combo : {p.language_combo, p.check_combo, p.font_combo, p.size_combo,
                                     p.font_color_combo, p.bg_color_combo}) {
                // Qt reports -1 when no item is current, so the form leaves these boxes without a
                // preselected entry.
                EXPECT_EQ(combo->currentIndex(), -1);
            }
            EXPECT_FALSE(p.check_box->isChecked());
            EXPECT_EQ(form.screen(s).language_tabs->tabText(l - 1), l == 1 ? QStringLiteral("语言1")
                                                                              : QStringLiteral("语言2"));
        }
        EXPECT_EQ(form.screen(s).language_tabs->currentIndex(), 0);
    }
}

TEST_F(PlayControlFormTest, TabTitlesFollowTheirPagesAndTheLanguage) {
    ASSERT_EQ(form.screen_tabs->count(), 3);
    EXPECT_EQ(form.screen_tabs->currentIndex(), 0);
    EXPECT_EQ(form.screen_tabs->tabText(1), QStringLiteral("屏幕2"));
    // Reordered pages still get their own titles from a second retranslation.
    form.screen_tabs->tabBar()->moveTab(0, 2);
    form.retranslateUi(&host);
    for (int i = 0; i < 3; ++i) {
        const QString name = form.screen_tabs->widget(i)->objectName();
        EXPECT_EQ(form.screen_tabs->tabText(i), QStringLiteral("屏幕") + name.right(1));
    }

    // A text the window replaced keeps the window's text across a switch.
    form.hideSubtitle->setText(QStringLiteral("window's own"));
    // The switch needs both calls in this order: the first selects the language, the second brings
    // the texts of the existing form up to date.
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    i18n::refresh();
    EXPECT_EQ(form.activate_screen_1->text(), "Activate screen");
    EXPECT_EQ(form.label_tab3_assign->text(), "This screen is assigned to:");
    // Looks the tab up by page because screen 1 now sits at index 2 after the move above.
    EXPECT_EQ(form.screen_tabs->tabText(form.screen_tabs->indexOf(form.screen_1)), "Screen 1");
    EXPECT_EQ(form.lang_subtabs_2->tabText(1), "Language 2");
    EXPECT_EQ(form.label_audio_source->text(), "Audio source");
    EXPECT_EQ(form.hideSubtitle->text(), "window's own");
    // This title and the two button texts below read the same in English as in Chinese, so the
    // switch must leave them alone.
    EXPECT_EQ(host.windowTitle(), "App UI");
    EXPECT_EQ(form.placeholder_1->text(), "Button");
    EXPECT_EQ(form.language_page(2, 1).center->text(), "B");
    // The status document is a catalogue key; the log document is not.
    EXPECT_EQ(form.textBrowser_status->toPlainText(), "System status area");
    EXPECT_EQ(form.textBrowser_log->toPlainText(), "SYSTEM LOG AREA");
}

// Checks the two browser documents as strings, apart from the widgets. Rendering the status
// document returns it unchanged in Chinese and something different in French, while the log
// document comes back unchanged in French too.
TEST_F(PlayControlFormTest, BrowserDocumentsAreQtsOwnSerialisation) {
    EXPECT_EQ(form.textBrowser_status->toPlainText(), QStringLiteral("SYSTEM STATUS AREA (动态文字框)"));
    // Pins the line structure of the markup. The whole status document serves as a lookup key, so
    // its line breaks are part of the key and not just formatting.
    EXPECT_EQ(ui::playcontrol_status_document().count('\n'), 7);
    EXPECT_EQ(ui::playcontrol_log_document().count('\n'), 7);
    EXPECT_EQ(i18n::render_message(ui::playcontrol_status_document(), {}), ui::playcontrol_status_document());
    // No refresh follows, because render_message is called directly here and the form's widgets
    // are not examined again.
    i18n::set_current_language_for_tests(QStringLiteral("fr"));
    EXPECT_NE(i18n::render_message(ui::playcontrol_status_document(), {}), ui::playcontrol_status_document());
    EXPECT_EQ(i18n::render_message(ui::playcontrol_log_document(), {}), ui::playcontrol_log_document());
}

// Tries a size below, at and above the 1024 by 768 that setup gives the host, to show that the
// limits hold when space is short and when there is plenty.
TEST_F(PlayControlFormTest, LeftPanelWidthAndStatusHeightHoldAtAnySize) {
    for (const QSize size : {QSize(600, 400), QSize(1024, 768), QSize(1900, 1200)}) {
        host.resize(size);
        host.layout()->activate();
        // The host is not shown in this test, so the layout is given its rectangle directly
        // instead of depending on show and resize events.
        host.layout()->setGeometry(QRect(QPoint(0, 0), size));
        EXPECT_GE(form.left_panel->width(), 200) << size.width();
        EXPECT_LE(form.left_panel->width(), 250) << size.width();
        EXPECT_LE(form.textBrowser_status->height(), 100);
        // The tabs span the columns of both panels, so they are at least as wide as the two
        // together, with any spacing between the columns on top.
        EXPECT_GE(form.screen_tabs->width(), form.left_panel->width() + form.right_panel->width());
    }
}
