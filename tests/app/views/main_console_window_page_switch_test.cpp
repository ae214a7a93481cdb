// Page switches, through the real main window and through the console's
// own page queries, the style manager entry they act on, the selected cue,
// and the languages the open script offers for display.
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <gtest/gtest.h>

#include "app/core/subtitle_window_manager.h"
#include "app/data/language_catalogue.h"
#include "app/data/script_data.h"
#include "app/ui/ui_style_manager_dialog.h"
#include "app/views/console_host.h"
#include "app/views/fluent_main_window.h"
#include "app/views/style_manager_dialog.h"
#include "tests/app/views/script_tools_test_support.h"

using namespace console_test;
using tarvo::views::StyleManagerDialog;

namespace {
// Null while no manager has been created, because qobject_cast passes a null pointer through. The
// tests assert the result before using it.
StyleManagerDialog* manager_of(const MainConsoleWindow& console) {
    return qobject_cast<StyleManagerDialog*>(console.style_manager_dialog.data());
}

// Page queries answered as a host would, with no page shown.
class NoCurrentPage : public tarvo::views::ConsolePages {
public:
    explicit NoCurrentPage(QList<QWidget*> pages) : _pages(std::move(pages)) {}
    // Indexes outside the list, such as 7 or -1, give null, as the Qt page containers do.
    QWidget* widget(int index) const override { return index >= 0 && index < _pages.size() ? _pages[index] : nullptr; }
    // With no current page to ask for, the console has to fall back on the index it was given.
    QWidget* currentWidget() const override { return nullptr; }
    int currentIndex() const override { return -1; }
    void setCurrentWidget(QWidget*) override {}
    void setCurrentIndex(int) override {}
    int count() const override { return static_cast<int>(_pages.size()); }

private:
    QList<QWidget*> _pages;
};
}  // namespace

// Uses the rehearsal adjustment as a probe. A test sets the mark, switches pages and then looks
// whether the mark is gone, which tells whether the console took the switch as leaving the
// performance page.
class ConsolePageSwitch : public AdoptedConsoleFixture {
protected:
    // Marks a rehearsal adjustment as running; its end clears the mark.
    static void mark_rehearsal(MainConsoleWindow& console) { console._rehearsal_adjustment_window_id = 2; }
    // The mark is an optional window id, so an empty optional means that the adjustment has ended.
    static bool rehearsal_ended(const MainConsoleWindow& console) {
        return !console._rehearsal_adjustment_window_id.has_value();
    }
};

TEST_F(ConsolePageSwitch, TheShellsSwitchToThePerformancePageAppliesAndHidesTheStyleManager) {
    // The link maker is set through a free function and belongs to no window. It is in place
    // before the window is built, and the inner scope destroys the window before it is cleared
    // again.
    tarvo::views::set_console_link_maker(tarvo::views::make_main_console_link);
    {
        tarvo::views::PelsaFluentWindow window;
        MainConsoleWindow* console = window.inner();
        ASSERT_NE(console, nullptr);
        // The status is compared with literal Chinese text below, so the language has to be fixed.
        tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
        adopt(*console, translated_document(3));
        // Starts on the edit page, because a stacked widget reports only a real change of page.
        // Without this the switch to the performance page might go unreported.
        window.stackedWidget->setCurrentWidget(console->edit_tab);

        console->show_original_style_manager();
        StyleManagerDialog* manager = manager_of(*console);
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(manager->isVisible());
        // Changes only the manager's own control. The document and the console must not need a
        // separate apply step: the page switch has to carry the 57 over to both.
        manager->ui->fontSizeSpinBox->setValue(57);
        mark_rehearsal(*console);

        window.stackedWidget->setCurrentWidget(console->theater_tab);
        EXPECT_FALSE(manager->isVisible());
        // Going by the pointer, the same dialog is kept for the next time it is shown.
        EXPECT_EQ(manager_of(*console), manager) << "hidden, not destroyed";
        EXPECT_EQ(console->script_data->document()->style.size, 57) << "the pending change was applied";
        EXPECT_EQ(console->style_data.value("size", 0), 57) << "the console took the applied style";
        EXPECT_EQ(status(*console), "已自动应用样式修改并关闭样式管理器");
        EXPECT_FALSE(rehearsal_ended(*console)) << "the performance page keeps the adjustment";

        // Back to the edit page: the adjustment ends, the manager stays hidden.
        console->update_status("before");
        // The status was set to a known text just before, so a second message about applied styles
        // would be noticed.
        window.stackedWidget->setCurrentWidget(console->edit_tab);
        EXPECT_TRUE(rehearsal_ended(*console));
        EXPECT_FALSE(manager->isVisible());
        EXPECT_EQ(status(*console), "before");
    }
    tarvo::views::set_console_link_maker({});
}

// There are two ways to have no visible manager: it never existed, or it was closed and still
// exists hidden. In neither case may the switch apply anything or report a status.
TEST_F(ConsolePageSwitch, APerformancePageSwitchWithoutAVisibleManagerDoesNothing) {
    struct Case {
        const char* name;
        bool open_then_close;
    } cases[] = {{"never opened", false}, {"opened and closed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Console console;
        adopt(console, translated_document(2));
        if (c.open_then_close) {
            console.show_original_style_manager();
            ASSERT_NE(manager_of(console), nullptr);
            manager_of(console)->close();
        }
        // A marker text: if it is still there after the switch, nothing was reported.
        console.update_status("before");
        mark_rehearsal(console);
        console.tab_widget->setCurrentWidget(console.theater_tab);
        EXPECT_EQ(status(console), "before");
        EXPECT_FALSE(rehearsal_ended(console));
        // Only this case has a manager to ask; in the other one manager_of() returns null.
        if (c.open_then_close) { EXPECT_FALSE(manager_of(console)->isVisible()); }
    }
}

TEST_F(ConsolePageSwitch, EveryOtherPageEndsTheRehearsalAdjustment) {
    Console console;
    // Starts on the performance page, so that the step to the edit page is a real change and the
    // container sends its signal.
    console.tab_widget->setCurrentWidget(console.theater_tab);
    mark_rehearsal(console);
    console.tab_widget->setCurrentWidget(console.edit_tab);
    EXPECT_TRUE(rehearsal_ended(console)) << "the page container's own switch";
    // The same page reported again still ends it.
    for (int round = 0; round < 2; ++round) {
        mark_rehearsal(console);
        // Calls the handler directly, because the container sends no signal for a page that is
        // already current.
        console.on_tab_changed(console.tab_widget->indexOf(console.edit_tab));
        EXPECT_TRUE(rehearsal_ended(console)) << round;
    }
}

TEST_F(ConsolePageSwitch, WithoutAShownPageTheIndexDecides) {
    Console console;
    // Replaces the console's page queries with a list in which index 0 is the edit page and index
    // 1 the performance page, none of them current.
    tarvo::views::set_console_pages(&console,
                                    std::make_shared<NoCurrentPage>(QList<QWidget*>{console.edit_tab, console.theater_tab}));
    struct Case {
        int index;
        bool ends;
    } cases[] = {{1, false}, {0, true}, {7, true}, {-1, true}};
    // Only index 1 finds the performance page and keeps the mark. Index 0 finds the edit page,
    // while 7 and -1 find none, which counts as being somewhere else.
    for (const Case& c : cases) {
        mark_rehearsal(console);
        console.on_tab_changed(c.index);
        EXPECT_EQ(rehearsal_ended(console), c.ends) << c.index;
    }
    tarvo::views::set_console_pages(&console, nullptr);
}

TEST_F(ConsolePageSwitch, MissingPagesAreHandled) {
    Console console;
    // No performance page: every switch is a switch away from it.
    QPointer<QWidget> theater = console.theater_tab;
    // Clears only the console's reference. The page itself lives on, and the copy taken above is
    // used to put it back.
    console.theater_tab = nullptr;
    mark_rehearsal(console);
    console.on_tab_changed(1);
    EXPECT_TRUE(rehearsal_ended(console));
    console.theater_tab = theater;
    // No page container: switches are ignored.
    QPointer<QTabWidget> tabs = console.tab_widget;
    console.tab_widget = nullptr;
    mark_rehearsal(console);
    // Without a container the handler must return before it decides anything, so the mark
    // survives. Had the page lookup simply failed, the mark would have been cleared, as for an
    // unknown index.
    console.on_tab_changed(0);
    EXPECT_FALSE(rehearsal_ended(console));
    // Restored so that the console is complete again when it is destroyed.
    console.tab_widget = tabs;
}

TEST_F(ConsolePageSwitch, TheStyleManagerIsCreatedOnceBoundAndConnectedOnce) {
    Console console;
    adopt(console, translated_document(2));
    // Created first, so that there is a window manager for the dialog to be bound to. The test
    // without a script skips this and finds the binding null.
    ASSERT_TRUE(console.ensure_subtitle_window_manager());
    console.show_original_style_manager();
    StyleManagerDialog* manager = manager_of(console);
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->isVisible());
    EXPECT_EQ(manager->script_data.data(), console.script_data.get());
    EXPECT_EQ(manager->subtitle_window_manager.data(), console.subtitle_window_manager);
    EXPECT_EQ(manager->available_languages.value("英语"), "en");
    // The default test document has a single translation, so English is the only language on
    // offer.
    EXPECT_EQ(manager->available_languages.size(), 1u);

    // Closing only hides the dialog: the second call has to show the same object again, not make
    // another.
    manager->close();
    console.show_original_style_manager();
    EXPECT_EQ(manager_of(console), manager);
    EXPECT_TRUE(manager->isVisible());
    // Each delivery of a style change marks one edit for autosave.
    const auto generation = console.autosave_manager->current_generation();
    emit manager->styleChanged();
    // A rise of exactly one shows a single connection. Had the second opening connected the signal
    // again, one change would count as two edits.
    EXPECT_EQ(console.autosave_manager->current_generation(), generation + 1);
    EXPECT_EQ(status(console), "样式已更新并应用到所有字幕窗口");
}

TEST_F(ConsolePageSwitch, AStyleManagerOpenedWithoutAScriptOffersTheCatalogue) {
    Console console;
    console.show_original_style_manager();
    StyleManagerDialog* manager = manager_of(console);
    ASSERT_NE(manager, nullptr);
    // The console has a script data object even before a script is loaded; only the document
    // inside it is null. The manager is bound to that object all the same.
    EXPECT_EQ(manager->script_data.data(), console.script_data.get());
    EXPECT_EQ(manager->script_data->document(), nullptr);
    EXPECT_TRUE(manager->subtitle_window_manager.isNull());
    // Compares the keys as a sequence, so the order of the catalogue counts as well as its
    // content.
    EXPECT_EQ(manager->available_languages.keys(), tarvo::data::supported_language_map().keys());
}

TEST_F(ConsolePageSwitch, TheSelectedCueIsTheRecordOfTheFirstSelectedVisibleRow) {
    Console console;
    adopt(console, translated_document(4));
    console.script_table->clearSelection();
    EXPECT_EQ(console._get_current_selected_cue(), nullptr) << "nothing selected";
    const tarvo::models::CueList& cues = *console.script_data->cues();
    select_rows(console, {2});
    // Compares pointers: the result has to be the very record in the cue list, not an equal copy.
    EXPECT_EQ(console._get_current_selected_cue(), cues[2]);
    // Under a filter the visible row maps to its cue: B's lines are cues 2 and 4.
    console.script_model->set_character_filter(tarvo::views::ScriptTableModel::CharacterSet{"B"});
    select_rows(console, {1});
    // With the filter on, the visible rows are cues 2 and 4. Row 1 is therefore cue 4, at index 3
    // of the list; taking the row number as the index would give cues[1].
    EXPECT_EQ(console._get_current_selected_cue(), cues[3]);
    // A selection past the controller's cue list yields none.
    console.script_data->cues()->resize(2);
    // The table still has its row selected, and that row maps to index 3, but the list now ends at
    // index 1. The lookup has to check the range before reading.
    EXPECT_EQ(console._get_current_selected_cue(), nullptr);
}

TEST_F(ConsolePageSwitch, ScriptLanguagesAreTheTranslationColumnsOrTheCatalogue) {
    Console console;
    // Three languages are given, but only two become columns: cmn-Hans holds the original lines
    // and is no translation.
    adopt(console, translated_document(2, 0, 0, {"cmn-Hans", "en", "fr"}));
    tarvo::utils::OrderedMap<QString, QString> languages = console._get_script_available_languages();
    EXPECT_EQ(languages.keys(), (std::vector<QString>{"英语", "法语"}));
    EXPECT_EQ(languages.value("英语"), "en");
    EXPECT_EQ(languages.value("法语"), "fr");
    languages.set("德语", "de");
    EXPECT_EQ(console.script_model->get_language_columns(), (QStringList{"英语", "法语"})) << "a copy";

    Console plain;
    const auto catalogue = plain._get_script_available_languages();
    // Nothing has been loaded here, so the full catalogue is returned. The checks of the first and
    // last key also pin its order.
    ASSERT_EQ(catalogue.size(), 15u);
    EXPECT_EQ(catalogue.keys().front(), "简体中文");
    EXPECT_EQ(catalogue.value("简体中文"), "cmn-Hans");
    EXPECT_EQ(catalogue.keys().back(), "越南语");
    // Even without a table model the call has to work, and it falls back on the same catalogue.
    plain.script_model.reset();
    EXPECT_EQ(plain._get_script_available_languages().keys(), catalogue.keys());
}

TEST_F(ConsolePageSwitch, TheEditPageButtonsReachTheirCommands) {
    struct Case {
        const char* button;
        const char* box;
    } cases[] = {{"manage_language_btn", "提示|请先加载剧本"},
                 {"edit_script_info_btn", "提示|请先加载剧本"},
                 {"style_detect", "提示|请先加载剧本文件"}};
    Console console;
    for (const Case& c : cases) {
        auto* button = console.widget_attribute_as<QAbstractButton>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        // click() does nothing on a disabled button, so the button is enabled whatever state the
        // console left it in.
        button->setEnabled(true);
        // Has to exist before the click, since a modal box holds up the click until it is
        // answered. A new one for each button keeps the recorded boxes apart.
        ModalAnswerer answer;
        button->click();
        EXPECT_EQ(answer.seen, QStringList{QString::fromUtf8(c.box)}) << c.button;
    }
}

TEST_F(ConsolePageSwitch, TheStyleManagersLanguageChoiceBringsTheSelectedRowIntoView) {
    Console console;
    // With 200 rows, row 180 lies far below what a window 700 pixels high can show from the top.
    adopt(console, translated_document(200));
    console.resize(1000, 700);
    console.show();
    // The row positions checked below depend on the table's layout, so the window has to be on
    // screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    console.show_original_style_manager();
    StyleManagerDialog* manager = manager_of(console);
    ASSERT_NE(manager, nullptr);
    select_rows(console, {180});
    // Done after the selection, because selecting a row may itself scroll to it.
    console.script_table->scrollToTop();
    const QRect before = console.script_table->visualRect(console.script_model->index(180, 0));
    // Confirms the starting point: if the row were already in view, the last check would prove
    // nothing.
    ASSERT_FALSE(console.script_table->viewport()->rect().intersects(before));
    emit manager->languageSelectionChanged();
    const QRect after = console.script_table->visualRect(console.script_model->index(180, 0));
    EXPECT_TRUE(console.script_table->viewport()->rect().intersects(after));
}

TEST_F(ConsolePageSwitch, LoadingAScriptWhileAStyleManagerExistsLeavesItSaved) {
    // A new console for each round, so a dirty state or a dialog from the first cannot leak into
    // the second.
    for (const bool visible : {true, false}) {
        SCOPED_TRACE(visible ? "manager shown" : "manager hidden");
        Console console;
        adopt(console, translated_document(2), QStringLiteral("first.qivs"));
        console.show_original_style_manager();
        ASSERT_NE(manager_of(console), nullptr);
        if (!visible) manager_of(console)->close();
        // Opening the manager must not count as an edit either. This also ensures that the load
        // below meets no unsaved changes to ask about.
        ASSERT_FALSE(console.autosave_manager->is_dirty());

        const QString second = write_script(QStringLiteral("second.qivs"), translated_document(3));
        ASSERT_TRUE(console.open_script_from_startup(second));
        // The first script has two cues and the second three, so the count tells when the new one
        // has been adopted.
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return console.script_data->cues()->size() == 3u; }, 10000));
        EXPECT_FALSE(console.autosave_manager->is_dirty()) << "a load is no edit";
        // A real change in the manager still counts.
        emit manager_of(console)->styleChanged();
        EXPECT_TRUE(console.autosave_manager->is_dirty());
    }
}
