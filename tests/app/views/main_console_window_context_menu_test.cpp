// The edit table's context menu on a real console: which actions a row or
// the empty area offers, their states and shortcuts, the captured rows, and
// the one-menu-at-a-time bookkeeping.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "app/data/script_data.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;
namespace models = tarvo::models;

namespace {

models::SubtitleDocument cast(const QStringList& characters) {
    models::SubtitleDocument doc;
    doc.meta.title = QStringLiteral("戏");
    int id = 0;
    for (const QString& who : characters) {
        ++id;
        doc.cues->push_back(std::make_shared<models::Cue>(id, who, QStringLiteral("line %1").arg(id)));
    }
    return doc;
}

// A test shows the console, opens a script, turns a visible row or the empty area into a viewport
// point, and asks the console for a menu there. The menu is then read back through
// _active_context_menu, so no mouse events are needed.
class ConsoleContextMenu : public ConsoleFixture {
protected:
    // The table needs a real layout before points are computed from it, so this comes first in a
    // test. A failed ASSERT here leaves only this helper; the test itself goes on.
    void show(Console& console) {
        console.resize(900, 700);
        console.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    }
    // The row counts what the model shows after filtering, not the cue's place in the script. The
    // result is in viewport coordinates, as visualRect gives them.
    static QPoint row_point(MainConsoleWindow& console, int visible_row) {
        return console.script_table->visualRect(console.script_model->index(visible_row, 2)).center();
    }
    // Four pixels above the viewport's bottom edge is empty only while the rows end higher up, so
    // scripts used with this must stay short.
    static QPoint empty_point(MainConsoleWindow& console) {
        return QPoint(20, console.script_table->viewport()->height() - 4);
    }
    // "text" per action, "-" for a separator; "(off)" after a disabled one.
    static QStringList entries(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : "(off)"));
        return out;
    }
    // Gives null for a label the menu lacks. Callers dereference the result at once, so they must
    // pass a label the menu offers.
    static QAction* action(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
};

}  // namespace

TEST_F(ConsoleContextMenu, NoScriptNoMenuAndAnOpenMenuStays) {
    Console console;
    show(console);
    auto* open_menu = new QMenu(&console);
    open_menu->popup(console.mapToGlobal(QPoint(10, 10)));
    // Remembering a foreign menu by hand shows whether the call touches it: without a script it
    // must return before it closes or replaces the previous menu.
    console._active_context_menu = open_menu;
    console.show_edit_context_menu(QPoint(20, 20));
    EXPECT_EQ(console._active_context_menu, open_menu);
    EXPECT_TRUE(open_menu->isVisible());
}

TEST_F(ConsoleContextMenu, RowMenuInOrderWithShortcutsFromTheMap) {
    Console console;
    show(console);
    open(console, cast({"A", "A", "B"}));
    // Emptying the map drops the defaults, which leaves three cases to compare: a key with a
    // shortcut, a key with an empty one, and a key that is absent.
    console._shortcut_map = {};
    console._shortcut_map.set(QStringLiteral("copy_cue"), QStringLiteral("Ctrl+C"));
    console._shortcut_map.set(QStringLiteral("cut_cue"), QString());
    // Row 1 of A, A, B has its own character above and another below, so merging up is on and
    // merging down is off. Nothing has been copied yet, so both pastes are off.
    console.show_edit_context_menu(row_point(console, 1));
    QMenu* menu = console._active_context_menu;
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(entries(menu),
              (QStringList{"复制台词", "剪切台词", "粘贴台词到该行之前(off)", "粘贴台词到该行之后(off)", "-", "添加台词",
                           "删除台词", "在该行下创建副本", "-", "切分当前台词", "融合到上一行(同角色)",
                           "融合到下一行(同角色)(off)", "-", "上移", "下移", "-", "全选台词"}));
    EXPECT_EQ(action(menu, "复制台词")->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
    EXPECT_TRUE(action(menu, "剪切台词")->shortcut().isEmpty()) << "an empty entry shows no shortcut";
    EXPECT_TRUE(action(menu, "添加台词")->shortcut().isEmpty()) << "a key missing from the map";
    EXPECT_TRUE(console._ctx_menu_focus_timer->isActive());
}

// The limits of move and merge at the ends of the script.
TEST_F(ConsoleContextMenu, MoveAndMergeFollowTheEnds) {
    struct Case {
        const char* name;
        QStringList characters;
        int row;
        QStringList disabled;
    };
    // Empty names never merge, even though they equal each other. Names are compared without outer
    // spaces: " A" and "A " match, so only the merge down into B is off.
    const Case cases[] = {
        {"first", {"A", "A", "A"}, 0, {"融合到上一行(同角色)", "上移"}},
        {"last", {"A", "A", "A"}, 2, {"融合到下一行(同角色)", "下移"}},
        {"single", {"A"}, 0, {"融合到上一行(同角色)", "融合到下一行(同角色)", "上移", "下移"}},
        {"no characters", {"", "", ""}, 1, {"融合到上一行(同角色)", "融合到下一行(同角色)"}},
        {"padded names", {" A", "A ", "B"}, 1, {"融合到下一行(同角色)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Console console;
        show(console);
        open(console, cast(c.characters));
        console.show_edit_context_menu(row_point(console, c.row));
        QMenu* menu = console._active_context_menu;
        ASSERT_TRUE(menu);
        for (const char* text : {"融合到上一行(同角色)", "融合到下一行(同角色)", "上移", "下移"})
            EXPECT_EQ(action(menu, text)->isEnabled(), !c.disabled.contains(text)) << text;
    }
}

TEST_F(ConsoleContextMenu, EmptyAreaGetsTheShortMenu) {
    Console console;
    show(console);
    open(console, cast({"A", "B"}));
    console.show_edit_context_menu(empty_point(console));
    ASSERT_TRUE(console._active_context_menu);
    EXPECT_EQ(entries(console._active_context_menu), (QStringList{"添加台词", "全选台词"}));

    // A filled clipboard is what adds the separator and the paste entry to the short menu.
    console._copy_cue_line(0);
    ASSERT_FALSE(console._cue_clipboard.empty());
    console.show_edit_context_menu(empty_point(console));
    QMenu* menu = console._active_context_menu;
    ASSERT_TRUE(menu);
    EXPECT_EQ(entries(menu), (QStringList{"添加台词", "全选台词", "-", "粘贴台词到末尾"}));
    action(menu, "粘贴台词到末尾")->trigger();
    ASSERT_EQ(console.script_data->cues()->size(), 3u);
    EXPECT_EQ(lines(console), (QStringList{"line 1", "line 2", "line 1"})) << "pasted at the end";
}

// Under a character filter the row is the cue's place in the whole script:
// the last visible row can still move down past a hidden cue.
TEST_F(ConsoleContextMenu, FilteredRowsActOnTheirActualRow) {
    Console console;
    show(console);
    open(console, cast({"A", "B", "A"}));
    // The filter leaves B as visible row 0 while its place in the script stays 1.
    console.script_model->set_character_filter(tarvo::views::ScriptTableModel::CharacterSet{QStringLiteral("B")});
    ASSERT_EQ(console.script_model->rowCount(), 1);
    console.show_edit_context_menu(row_point(console, 0));
    QMenu* menu = console._active_context_menu;
    ASSERT_TRUE(menu);
    EXPECT_TRUE(action(menu, "上移")->isEnabled());
    EXPECT_TRUE(action(menu, "下移")->isEnabled()) << "a hidden cue follows";
    // Moving from place 1 to 2 turns A, B, A into A, A, B, so the hidden cue is really passed.
    action(menu, "下移")->trigger();
    EXPECT_EQ((*console.script_data->cues())[2]->character, "B");
}

TEST_F(ConsoleContextMenu, ANewMenuClosesTheOldOneAndThePollForgetsAClosedMenu) {
    Console console;
    show(console);
    open(console, cast({"A", "B", "A"}));
    console.show_edit_context_menu(row_point(console, 0));
    // A QPointer turns null when its menu is deleted, which lets the test observe the deletion
    // without touching freed memory.
    QPointer<QMenu> first = console._active_context_menu;
    ASSERT_TRUE(first);
    console.show_edit_context_menu(row_point(console, 2));
    QPointer<QMenu> second = console._active_context_menu;
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    // Deferred deletes wait for an event loop, and none runs here, so they are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "closing deletes the menu";
    // The earlier menu's end stopped the poll, the later stays remembered.
    EXPECT_FALSE(console._ctx_menu_focus_timer->isActive());
    EXPECT_EQ(console._active_context_menu, second);

    // The poll was stopped above, so it is started again to prove that the check below stops it.
    // Calling the check directly stands for one tick of the timer.
    console._ctx_menu_focus_timer->start();
    second->hide();
    console._check_ctx_menu_focus();
    EXPECT_FALSE(console._active_context_menu);
    EXPECT_FALSE(console._ctx_menu_focus_timer->isActive());
}
