// What the console shows after it adopted a loaded script: buttons, undo
// history, the status with the count of new characters, default colours,
// the character choices, the alignment panel's reset view, the recent list
// and the file lock moving to the new file.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <gtest/gtest.h>

#include <functional>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/cue_editor.h"
#include "app/core/player.h"
#include "app/core/subtitle_window_manager.h"
#include "app/i18n/i18n.h"
#include "app/utils/file_lock.h"
#include "app/views/character_delegate.h"
#include "app/views/main_console_window.h"
#include "app/views/playcontrol.h"
#include "app/views/style_manager_dialog.h"
#include "support/log_capture.h"
#include "app/views/script_table_model.h"
#include "tests/app/views/console_document_fixture.h"

using console_document::BoxAnswers;
using console_document::show_document;
using tarvo::views::MainConsoleWindow;

namespace {

// Gives the translated text as a QString, with placeholders such as {v0} filled from the values,
// so it compares directly with what the widgets and the status show.
QString tr(const char* text, const tarvo::i18n::TextValues& values = {}) {
    return QString(tarvo::i18n::tr(text, values));
}

// Builds a script with one cue per speaker, in the given order and with ids from 1. The tail must
// be two characters long: it completes the last group of the uuid, so "10" gives ten zeros
// followed by 10, the twelve digits that group needs.
tarvo::models::SubtitleDocument cast_document(const QString& uuid_tail, const QStringList& speakers) {
    tarvo::models::SubtitleDocument doc = show_document(QStringLiteral("Cast ") + uuid_tail, 0);
    doc.doc_uuid = QStringLiteral("22222222-2222-4333-8444-0000000000") + uuid_tail;
    qint64 id = 1;
    for (const QString& who : speakers)
        doc.cues->push_back(std::make_shared<tarvo::models::Cue>(id++, who, QStringLiteral("line of ") + who));
    return doc;
}

}  // namespace

using AdoptionRefresh = ConsoleDocument;

TEST_F(AdoptionRefresh, TheEditingButtonsComeOnAndTheEmptiedHistoryTurnsUndoAndRedoOff) {
    const QString first = write_script(QStringLiteral("first.qivs"), show_document(QStringLiteral("First"), 2));
    const QString second = write_script(QStringLiteral("second.qivs"), show_document(QStringLiteral("Second"), 3));
    ASSERT_TRUE(open_and_wait(first));
    // The added cue serves twice: it puts a step on the undo history that adoption has to empty,
    // and it leaves the script unsaved, so that opening the second one raises a box.
    console.add_cue();
    ASSERT_TRUE(console.cue_editor->can_undo());
    ASSERT_TRUE(widget("undo_btn")->isEnabled()) << "an edit leaves something to undo";

    const char* editing[] = {"start_btn",           "save_script_btn",     "add_cue_btn",
                             "delete_cue_btn",      "duplicate_cue_btn",   "select_all_cues_btn",
                             "manage_language_btn", "edit_script_info_btn", "search_replace_btn"};
    // The first open may already have enabled these buttons. Turning them off by hand means that
    // only the second adoption can account for their being on at the end.
    for (const char* name : editing) {
        ASSERT_NE(widget(name), nullptr) << name;
        widget(name)->setEnabled(false);
    }
    auto* show_button = qobject_cast<QAbstractButton*>(widget("show_subtitle_btn"));
    ASSERT_NE(show_button, nullptr);
    // The opposite of the expected end state, with a different text, so the later checks can't
    // pass on values left from the first open.
    show_button->setEnabled(true);
    show_button->setText(QStringLiteral("show"));

    // Picks the button by its role, so the answer doesn't depend on the label or the language. It
    // has to be in place before the second open, which raises the box.
    BoxAnswers answers({BoxAnswers::role(QMessageBox::DestructiveRole)});
    ASSERT_TRUE(open_and_wait(second));
    EXPECT_EQ(answers.seen.size(), 1u) << "the added cue was unsaved";

    for (const char* name : editing) EXPECT_TRUE(widget(name)->isEnabled()) << name;
    EXPECT_FALSE(show_button->isEnabled());
    EXPECT_EQ(show_button->text(), tr("已迁移到播放控制"));
    EXPECT_EQ(show_button->toolTip(), tr("字幕窗口功能已迁移到播放控制窗口中"));
    // The history belongs to the outgoing script. An undo step that survived would act on cues the
    // new script doesn't have, so both the editor and the two buttons are checked.
    EXPECT_FALSE(console.cue_editor->can_undo());
    EXPECT_FALSE(widget("undo_btn")->isEnabled());
    EXPECT_FALSE(widget("redo_btn")->isEnabled());
}

TEST_F(AdoptionRefresh, TheStatusCountsLinesAndTheSpeakersTheScriptsColoursLacked) {
    // One script to open and what the console must show afterwards. The colour check is a function
    // because the cases differ in kind: some only need a name to be present, others need an exact
    // value or an unchanged map.
    struct Case {
        const char* name;
        QStringList speakers;
        tarvo::models::TextMap colours;  // the file's colour map
        QString status;
        std::function<void(const tarvo::models::TextMap&)> check_colours;
        int player_index;
    };
    // The key "default" names no speaker, so a file with only this entry still counts all of its
    // speakers as new.
    const tarvo::models::TextMap reserved{{QStringLiteral("default"), QStringLiteral("#FFFFFF")}};
    const QStringList five = {"A", "B", "C", "D", "E"};
    // The second number in the status counts speakers without a colour in the file, not speakers
    // in all. With F, G and H of which only F is coloured, {v0} is 3 and {v1} is 2. When no
    // speaker is new, as with A and B both coloured, the shorter text without {v1} is expected.
    // The script without cues also expects index -1, meaning that no cue is current.
    const Case cases[] = {
        {"five new characters", five, reserved,
         tr("已加载 {v0} 条台词，发现 {v1} 个新角色", {{QStringLiteral("v0"), 5}, {QStringLiteral("v1"), 5}}),
         [](const tarvo::models::TextMap& map) {
             for (const char* who : {"A", "B", "C", "D", "E"}) EXPECT_TRUE(map.contains(who)) << who;
         },
         0},
        {"characters the file already colours", {"A", "B"},
         tarvo::models::TextMap{{QStringLiteral("A"), QStringLiteral("#AA0000")},
                                {QStringLiteral("B"), QStringLiteral("#00BB00")}},
         tr("已加载 {v0} 条台词", {{QStringLiteral("v0"), 2}}),
         [](const tarvo::models::TextMap& map) {
             EXPECT_EQ(map.value("A"), "#AA0000");
             EXPECT_EQ(map.value("B"), "#00BB00");
         },
         0},
        {"a map that names a character", {"F", "G", "H"},
         tarvo::models::TextMap{{QStringLiteral("F"), QStringLiteral("#112233")}},
         tr("已加载 {v0} 条台词，发现 {v1} 个新角色", {{QStringLiteral("v0"), 3}, {QStringLiteral("v1"), 2}}),
         [](const tarvo::models::TextMap& map) { EXPECT_EQ(map.value("F"), "#112233") << "the file's colour stays"; },
         0},
        {"no cues", {}, reserved, tr("已加载 {v0} 条台词", {{QStringLiteral("v0"), 0}}),
         [&](const tarvo::models::TextMap& map) { EXPECT_EQ(map, reserved) << "no colours are written"; }, -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The same console opens the cases one after another, so each needs its own uuid and file
        // name. The counter is read here and raised only when the file name is made: the first
        // case gets tail 10 and cast0.qivs, the second 11 and cast1.qivs.
        auto doc = cast_document(QString::number(10 + n), c.speakers);
        doc.style.color = c.colours;
        const QString p = write_script(QStringLiteral("cast%1.qivs").arg(n++), std::move(doc));
        ASSERT_TRUE(open_and_wait(p)) << c.name;
        EXPECT_EQ(status(), c.status) << c.name;
        {
            SCOPED_TRACE(c.name);
            // Looks at the document the console holds after loading, since the local one was moved
            // into the writer and no longer tells anything.
            c.check_colours(console.script_data->document()->style.color);
        }
        ASSERT_NE(console.player, nullptr) << c.name;
        EXPECT_EQ(console.player->current_index(), c.player_index) << c.name;
        // The delegate that offers names in the table and the console's own list are separate
        // copies, so each is checked for every speaker.
        for (const QString& who : c.speakers) {
            EXPECT_TRUE(console.character_delegate->get_character_list().contains(who)) << c.name;
            EXPECT_TRUE(console.character_list.contains(who)) << c.name;
        }
    }
}

TEST_F(AdoptionRefresh, TheAlignmentPanelShowsTheIdleManualStateAndKeepsOtherEntries) {
    const QString p = write_script(QStringLiteral("a.qivs"), show_document(QStringLiteral("A"), 2));
    // Seeds the snapshot as if a tracker were connected and engaged in automatic mode, so that a
    // reset has something to change. The model name stands for an entry that adoption must leave
    // alone.
    console._alignment_runtime_snapshot = {{"prepared", true},      {"tracker_ready", true},
                                           {"connected", true},     {"gate_open", true},
                                           {"control_mode", "AUTO"}, {"engagement_state", "engaged"},
                                           {"state_name", "READY"}, {"lifecycle_state", "idle"},
                                           {"model_name", "kept"}};
    ASSERT_TRUE(open_and_wait(p));
    // The expectation starts from the console's own initial snapshot rather than a second list of
    // keys, so it follows when the initial state changes. Only the model name differs, since it
    // has to survive.
    tarvo::utils::Json expected = MainConsoleWindow::initial_alignment_snapshot();
    expected["model_name"] = "kept";
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(console._alignment_runtime_snapshot[it.key()], it.value()) << it.key();
    // The loop above visits expected keys only. Comparing the sizes catches an additional entry
    // left in the snapshot.
    EXPECT_EQ(console._alignment_runtime_snapshot.size(), expected.size());
}

TEST_F(AdoptionRefresh, TheRecentListAndTheFileLockFollowTheAdoptedFile) {
    const QString a = write_script(QStringLiteral("a.qivs"), show_document(QStringLiteral("A"), 1));
    const QString b = write_script(QStringLiteral("b.qivs"), show_document(QStringLiteral("B"), 2));
    ASSERT_TRUE(open_and_wait(a));
    // With no lock held, the optional is empty and the comparison fails against an empty path
    // instead of throwing.
    EXPECT_EQ(console._script_file_lock->locked_path().value_or(QString()), a);
    ASSERT_TRUE(open_and_wait(b));
    EXPECT_EQ(console._script_file_lock->locked_path().value_or(QString()), b);
    // The newest file comes first. Opening a, b and then a again gives b, a after the second open
    // and a, b after the third: reopening moves an entry to the front and adds no duplicate.
    EXPECT_EQ(console.recent_subtitle_paths(), (QStringList{b, a}));
    ASSERT_TRUE(open_and_wait(a));
    // Going back to a file whose lock was given up earlier has to take that lock again.
    EXPECT_EQ(console._script_file_lock->locked_path().value_or(QString()), a);
    EXPECT_EQ(console.recent_subtitle_paths(), (QStringList{a, b}));
}

TEST_F(AdoptionRefresh, AnOpenPlayControlWindowIsReboundToTheNewRuntime) {
    const QString a = write_script(QStringLiteral("a.qivs"), show_document(QStringLiteral("A"), 2));
    const QString b = write_script(QStringLiteral("b.qivs"), show_document(QStringLiteral("B"), 3));
    ASSERT_TRUE(open_and_wait(a));
    EXPECT_EQ(console.subtitle_window_manager, nullptr) << "without a play-control window no manager is made";

    auto* control = new tarvo::views::PlayControlWindow(console.script_data.get(), nullptr, console.player, nullptr);
    // Registering the window with the console is what makes the next adoption create a subtitle
    // window manager and hand it over.
    console.playcontrol_window = control;
    ASSERT_TRUE(open_and_wait(b));
    ASSERT_NE(console.subtitle_window_manager, nullptr);
    // Compared with what the console holds after the second open. A window left on the earlier
    // script data or player would fail here.
    EXPECT_EQ(control->script_data.data(), console.script_data.get());
    EXPECT_EQ(control->player.data(), console.player);
    EXPECT_EQ(control->subtitle_window_manager.data(), console.subtitle_window_manager);
    // The window was made with new by this test, so it is deleted here, while the console of the
    // fixture still exists.
    delete control;
}

// An open style manager still edits the outgoing style: it learns the new
// languages, then closes; a hidden one is switched to the new script.
TEST_F(AdoptionRefresh, AnOpenStyleManagerClosesAndAHiddenOneFollowsTheNewScript) {
    // Starts before the first open, so the counts below cover the whole test and can show that a
    // message was not logged a second time.
    tarvo::testing::LogCapture log;
    const QString a = write_script(QStringLiteral("a.qivs"), show_document(QStringLiteral("A"), 2));
    auto french = show_document(QStringLiteral("B"), 3);
    french.meta.language = {QStringLiteral("zh"), QStringLiteral("fr")};
    // The list holds shared pointers, so setting the translation through a const reference still
    // changes the document's cues. Each cue gets a French text to match the language declared
    // above.
    for (const auto& cue : *french.cues) cue->translation.set(QStringLiteral("fr"), QStringLiteral("fr"));
    const QString b = write_script(QStringLiteral("b.qivs"), std::move(french));
    ASSERT_TRUE(open_and_wait(a));
    BoxAnswers answers({});  // any box would be a fault here
    console.show_original_style_manager();
    auto* manager = qobject_cast<tarvo::views::StyleManagerDialog*>(console.style_manager_dialog.data());
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->isVisible());
    // Compared only before the next open, so this raw pointer is not used once the console has
    // changed its script.
    tarvo::data::ScriptData* outgoing = console.script_data.get();
    ASSERT_EQ(manager->script_data.data(), outgoing);

    ASSERT_TRUE(open_and_wait(b));
    EXPECT_FALSE(manager->isVisible());
    EXPECT_EQ(console.style_manager_dialog.data(), manager) << "the manager is kept for later";
    QStringList codes;
    // The languages must be handed over before the dialog closes. French exists only in the second
    // script, so finding its code here shows that the still open manager was told about it.
    for (const auto& [name, code] : manager->available_languages) codes << code;
    EXPECT_TRUE(codes.contains(QStringLiteral("fr"))) << codes.join(',').toStdString();
    EXPECT_NE(manager->script_data.data(), console.script_data.get()) << "closed, not switched";
    EXPECT_EQ(log.count_containing(QStringLiteral("检测到样式管理器处于打开状态，正在关闭以应用新剧本")), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("样式管理器已关闭")), 1);

    // Now hidden: the next adoption switches it without showing it.
    EXPECT_FALSE(console.autosave_manager->is_dirty()) << "showing the new script's style in the manager is no edit";
    // The script is unmodified at this point, so this open must raise no box. The empty answer
    // list would record one, and the loop at the end would report it.
    ASSERT_TRUE(open_and_wait(a));
    EXPECT_FALSE(manager->isVisible());
    // The reverse of the check after the first adoption: a hidden manager has no editing in
    // progress, so it is moved to the new script at once.
    EXPECT_EQ(manager->script_data.data(), console.script_data.get());
    EXPECT_FALSE(console.autosave_manager->is_dirty());
    // Still one, counted over both adoptions: the second found the manager hidden and did not go
    // through the closing path again.
    EXPECT_EQ(log.count_containing(QStringLiteral("样式管理器已关闭")), 1);
    // Reports each box by title and text, which tells more than a failed count would.
    for (const auto& seen : answers.seen) ADD_FAILURE() << seen.title.toStdString() << ": " << seen.text.toStdString();
}
