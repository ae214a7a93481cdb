/*
 * Drives SubtitleWindow by key events and reads back its label, title and current player. The
 * window either receives a player or creates one when a script is loaded with the O key. File
 * choice, legacy conversion, script reading and error display go through a Services struct, which
 * the Harness fills with fakes that record calls and return preset answers. The last test replaces
 * only the file choice and the error display, so a real script file passes through the default
 * loading code.
 */
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"
#include "tests/app/data/script_data_fixture.h"
#include <map>
#include <stdexcept>

#include "app/views/subtitle_window.h"

using tarvo::core::SubtitlePlayer;
using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::models::CueListPtr;
using tarvo::views::ScriptSource;
using tarvo::views::SubtitleWindow;

namespace {
CueListPtr make_cues(int n, const QString& prefix = QStringLiteral("line")) {
    auto list = std::make_shared<CueList>();
    for (int i = 1; i <= n; ++i) {
        list->push_back(std::make_shared<Cue>(i, QStringLiteral("A%1").arg(i), QStringLiteral("%1 %2").arg(prefix).arg(i)));
    }
    return list;
}

// Scripts by path: a cue list, or an error text to throw.
struct FakeScripts {
    std::map<QString, CueListPtr> files;
    // Looked up before files, so a path listed here throws even if it also has a cue list.
    std::map<QString, QString> failures;
    QStringList loaded;

    // Each source starts with an empty list and reports to the shared owner, so the record of
    // loaded paths outlives the single source.
    struct Source : ScriptSource {
        FakeScripts* owner;
        CueListPtr list = std::make_shared<CueList>();
        explicit Source(FakeScripts* o) : owner(o) {}
        bool load_from_file(const QString& path) override {
            // Recorded before the possible throw, so failed attempts are listed too.
            owner->loaded << path;
            if (owner->failures.count(path)) throw std::runtime_error(owner->failures[path].toStdString());
            // An unregistered path makes at() throw, so each test has to register the files it
            // expects to be loaded.
            list = owner->files.at(path);
            return true;
        }
        CueListPtr cues() const override { return list; }
    };
};

// The service callbacks capture this, so a Harness must stay in place and outlive the window; the
// tests declare it first. Its fields are read at call time, which lets a test change the answer
// between two key presses.
struct Harness {
    FakeScripts scripts;
    // Empty stands for a cancelled file dialog.
    QString chosen;
    // Without a value the conversion counts as cancelled; otherwise it holds the path to load
    // instead.
    std::optional<QString> converted;
    QStringList legacy_asked;
    QStringList errors;
    int dialogs = 0;

    SubtitleWindow::Services services() {
        SubtitleWindow::Services s;
        s.make_script_data = [this] { return std::make_unique<FakeScripts::Source>(&scripts); };
        s.choose_file = [this](QWidget*, const QString&, const QString& filter) {
            ++dialogs;
            EXPECT_TRUE(filter.contains("*.qivs"));
            return chosen;
        };
        s.prompt_legacy_json_import = [this](const QString& path, QWidget*) {
            legacy_asked << path;
            return converted;
        };
        s.show_critical = [this](QWidget*, const QString& title, const QString& text) {
            EXPECT_EQ(title, "错误");
            errors << text;
        };
        return s;
    }
};

// sendEvent() returns only after the window has handled the key, so results can be checked on the
// next line. It also needs no keyboard focus.
void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, k, mods);
    QCoreApplication::sendEvent(w, &event);
}
}  // namespace

class StandaloneSubtitleWindowTest : public tarvo::testing::ChineseInterfaceTest {};

TEST_F(StandaloneSubtitleWindowTest, WithoutPlayerShowsTheStartTextAndOnlyLoadsOrCloses) {
    Harness h;
    SubtitleWindow window(nullptr, h.services());
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.cursor().shape(), Qt::BlankCursor);
    EXPECT_TRUE(window.windowTitle().isEmpty());
    EXPECT_EQ(window.label->text(), "字幕窗口\n\n按 O 键加载剧本\n按 ESC 键退出");
    EXPECT_EQ(window.label->font().pointSize(), 64);
    EXPECT_EQ(window.centralWidget(), window.label);
    // Without a player the navigation keys must be harmless and must not open the file dialog.
    for (int k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Space, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End}) {
        key(&window, k);
    }
    EXPECT_EQ(h.dialogs, 0);
    key(&window, Qt::Key_O);
    EXPECT_EQ(h.dialogs, 1);  // cancelled: nothing else
    EXPECT_TRUE(h.errors.isEmpty());
    key(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(StandaloneSubtitleWindowTest, GivenPlayerStartsAtTheFirstCue) {
    Harness h;
    SubtitlePlayer player(make_cues(10));
    // Moves off the first cue so that the window's constructor has a switch to make, which the spy
    // then counts once.
    player.go(4);
    QSignalSpy spy(&player, &SubtitlePlayer::cueChanged);
    SubtitleWindow window(&player, h.services());
    EXPECT_EQ(player.current_index(), 0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(window.label->text(), "A1:\nline 1");

    // Already on its first cue: no switch, shown all the same.
    SubtitleWindow second(&player, h.services());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(second.label->text(), "A1:\nline 1");

    // Up on the first cue must not emit cueChanged again.
    key(&window, Qt::Key_Up);
    EXPECT_EQ(spy.count(), 1);
    key(&window, Qt::Key_End);
    EXPECT_EQ(player.current_index(), 9);
    EXPECT_EQ(window.label->text(), "A10:\nline 10");
    key(&window, Qt::Key_Space);
    EXPECT_EQ(player.current_index(), 9);
    // Page Up moves a single cue, just like Up: from 9 to 8, then to 7.
    key(&window, Qt::Key_PageUp);
    key(&window, Qt::Key_Up);
    EXPECT_EQ(player.current_index(), 7);
    key(&window, Qt::Key_Down);
    key(&window, Qt::Key_Home);
    EXPECT_EQ(player.current_index(), 0);
}

TEST_F(StandaloneSubtitleWindowTest, CueWithoutCharacterShowsItsLineAlone) {
    Harness h;
    auto cues = std::make_shared<CueList>();
    // A missing name and an empty one, as in the next cue, both drop the name together with its
    // colon and line break.
    cues->push_back(std::make_shared<Cue>(1, std::nullopt, QStringLiteral("alone")));
    cues->push_back(std::make_shared<Cue>(2, QString(), QStringLiteral("empty name")));
    SubtitlePlayer player(cues);
    SubtitleWindow window(&player, h.services());
    EXPECT_EQ(window.label->text(), "alone");
    key(&window, Qt::Key_Down);
    EXPECT_EQ(window.label->text(), "empty name");
}

TEST_F(StandaloneSubtitleWindowTest, EmptyPlayerShowsNothingButStillLoads) {
    Harness h;
    SubtitlePlayer player(std::make_shared<CueList>());
    SubtitleWindow window(&player, h.services());
    EXPECT_TRUE(window.label->text().isEmpty());
    key(&window, Qt::Key_Down);
    key(&window, Qt::Key_End);
    // An empty list has no current cue, and navigation must leave the index at -1.
    EXPECT_EQ(player.current_index(), -1);
    h.chosen = "/s/a.qivs";
    h.scripts.files[h.chosen] = make_cues(2);
    // The window takes O with Shift held as well, and puts the loaded cues in a player of its own
    // instead of refilling the given one.
    key(&window, Qt::Key_O, Qt::ShiftModifier);
    EXPECT_NE(window.player, &player);
    EXPECT_EQ(window.label->text(), "A1:\nline 1");
    EXPECT_EQ(window.windowTitle(), "字幕窗口 - /s/a.qivs");
}

TEST_F(StandaloneSubtitleWindowTest, LoadsReplaceThePlayerAndFailuresKeepTheState) {
    Harness h;
    SubtitleWindow window(nullptr, h.services());
    h.chosen = "/s/one.qivs";
    h.scripts.files[h.chosen] = make_cues(3, "one");
    key(&window, Qt::Key_O);
    ASSERT_NE(window.player, nullptr);
    SubtitlePlayer* first = window.player;
    key(&window, Qt::Key_Down);
    EXPECT_EQ(window.label->text(), "A2:\none 2");

    h.chosen = "/s/empty.qivs";
    // This load succeeds but yields no cues, which is reported as an error just like a failed
    // load.
    h.scripts.files[h.chosen] = std::make_shared<CueList>();
    key(&window, Qt::Key_O);
    h.chosen = "/s/bad.qivs";
    h.scripts.failures[h.chosen] = "剧本格式错误: broken";
    key(&window, Qt::Key_O);
    // The empty file gives a fixed message, while the thrown text is appended to a prefix. Neither
    // attempt may touch player, label or title, so a new script has to be checked before the old
    // player is given up.
    EXPECT_EQ(h.errors, (QStringList{"剧本加载失败或文件为空", "加载剧本时出错: 剧本格式错误: broken"}));
    EXPECT_EQ(window.player, first);
    EXPECT_EQ(window.label->text(), "A2:\none 2");
    EXPECT_EQ(window.windowTitle(), "字幕窗口 - /s/one.qivs");
    key(&window, Qt::Key_Down);  // the kept player still works after failed attempts
    EXPECT_EQ(window.label->text(), "A3:\none 3");

    h.chosen = "/s/two.qivs";
    h.scripts.files[h.chosen] = make_cues(2, "two");
    key(&window, Qt::Key_O);
    EXPECT_NE(window.player, first);
    EXPECT_EQ(window.label->text(), "A1:\ntwo 1");
    EXPECT_EQ(window.windowTitle(), "字幕窗口 - /s/two.qivs");
}

TEST_F(StandaloneSubtitleWindowTest, LegacyJsonGoesThroughTheConversionFirst) {
    Harness h;
    SubtitleWindow window(nullptr, h.services());
    // The upper-case extension checks that legacy files are recognised whatever the case of their
    // suffix.
    h.chosen = "/s/OLD.JSON";
    key(&window, Qt::Key_O);  // conversion cancelled
    EXPECT_EQ(h.legacy_asked, QStringList{"/s/OLD.JSON"});
    // After a cancelled conversion nothing may be read, and no error appears, since cancelling is
    // not a failure.
    EXPECT_TRUE(h.scripts.loaded.isEmpty());
    EXPECT_TRUE(h.errors.isEmpty());
    EXPECT_EQ(window.player, nullptr);

    h.converted = "/s/OLD.qivs";
    h.scripts.files["/s/OLD.qivs"] = make_cues(1);
    key(&window, Qt::Key_O);
    // Only the converted path reaches the script source, and the title names that file too.
    EXPECT_EQ(h.scripts.loaded, QStringList{"/s/OLD.qivs"});
    EXPECT_EQ(window.windowTitle(), "字幕窗口 - /s/OLD.qivs");
}

TEST_F(StandaloneSubtitleWindowTest, AReplacedCreatorPlayerNoLongerDrivesTheWindow) {
    Harness h;
    SubtitlePlayer player(make_cues(3, "given"));
    SubtitleWindow window(&player, h.services());
    h.chosen = "/s/new.qivs";
    h.scripts.files[h.chosen] = make_cues(2, "new");
    key(&window, Qt::Key_O);
    // The given player still exists and changes its cue, but the window must have stopped
    // listening when it took the new script.
    player.go(2);
    EXPECT_EQ(window.label->text(), "A1:\nnew 1");
}

// The console's own controller behind the window's default services.
class StandaloneSubtitleWindowRealScriptTest : public ScriptDataFixture {
protected:
    void SetUp() override {
        ScriptDataFixture::SetUp();
        // The language is remembered so that TearDown() can put it back; the texts expected below
        // are the Chinese ones.
        _previous = tarvo::i18n::current_language();
        tarvo::i18n::set_current_language_for_tests("zh");
    }
    void TearDown() override {
        tarvo::i18n::set_current_language_for_tests(_previous);
        ScriptDataFixture::TearDown();
    }
    QString _previous;
};

TEST_F(StandaloneSubtitleWindowRealScriptTest, LoadsAScriptFileThroughTheConsoleController) {
    const QString good = write_script(QStringLiteral("play.qivs"));
    const QString bad = path(QStringLiteral("broken.qivs"));
    overwrite(bad, "not a script");
    QString chosen = good;
    QStringList errors;
    SubtitleWindow::Services services;
    // Captured by reference, so assigning to chosen later selects the next file.
    services.choose_file = [&](QWidget*, const QString&, const QString&) { return chosen; };
    services.show_critical = [&](QWidget*, const QString&, const QString& text) { errors << text; };
    SubtitleWindow window(nullptr, services);
    key(&window, Qt::Key_O);
    ASSERT_NE(window.player, nullptr);
    EXPECT_EQ(window.label->text(), "A:\n你好");
    EXPECT_EQ(window.windowTitle(), QStringLiteral("字幕窗口 - ") + good);

    chosen = bad;
    key(&window, Qt::Key_O);
    ASSERT_EQ(errors.size(), 1);
    // Only the prefix is compared, because the rest of the message comes from the real loader.
    EXPECT_TRUE(errors[0].startsWith("加载剧本时出错: ")) << errors[0].toStdString();
    EXPECT_EQ(window.label->text(), "A:\n你好");
}
