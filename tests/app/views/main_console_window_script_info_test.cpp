// Script information saved in place from the console, and the dissociation
// from the online identity: what the operator sees, what the file holds and
// whether the advisory lock is held again afterwards.
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>

#include "app/core/autosave/save_worker.h"
#include "app/data/script_data.h"
#include "app/utils/file_lock.h"
#include "app/views/edit_script_info_dialog.h"
#include "tests/app/views/script_tools_test_support.h"

using namespace console_test;
using tarvo::views::EditScriptInfoDialog;
namespace autosave = tarvo::core::autosave;

// Its tests adopt a script that lies at script_path, and both the lock check and the file reads
// below refer to that one file.
class ConsoleScriptInfo : public AdoptedConsoleFixture {
protected:
    // The lock's own record of what it holds (on Linux the advisory lock is
    // that record alone).
    ::testing::AssertionResult locked_on_script(const MainConsoleWindow& console) const {
        const auto path = console._script_file_lock->locked_path();
        if (path == script_path) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "locked on " << path.value_or("<none>").toStdString();
    }
    std::string file_text(const char* section, const char* key) const {
        const auto json = read_json(script_path);
        // A null section reads the key from the top level of the file. The key has to exist and
        // hold a string.
        return section ? json[section][key].get<std::string>() : json[key].get<std::string>();
    }
    // Answers the editor's own question with Yes, every other box as told.
    static void answer_yes_to_unlink(ModalAnswerer& answer) {
        // The hook is stored in the answerer it refers to, so that answerer must stay where it is
        // while boxes are open.
        answer.on_box = [&answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The label is taken from the box itself, since the text of a standard Yes button
            // depends on the translation. A box with another title leaves button_text as the test
            // set it.
            if (box && box->windowTitle() == QStringLiteral("解除线上关联") && box->button(QMessageBox::Yes))
                answer.button_text = box->button(QMessageBox::Yes)->text();
        };
    }
};

TEST_F(ConsoleScriptInfo, NoEditorWithoutAScriptOrWithoutItsDocument) {
    Console console;
    ModalAnswerer answer;
    console.show_edit_script_info();
    // Cues handed to the controller without a document behind them.
    console.script_data->set_cues(numbered_document(2).cues);
    console.show_edit_script_info();
    // One message for each call, in order: the first call finds no script at all, the second finds
    // cues but no document that could hold the information.
    EXPECT_EQ(answer.seen, (QStringList{"提示|请先加载剧本", "提示|当前剧本没有元数据信息"}));
}

TEST_F(ConsoleScriptInfo, SavedInformationIsWrittenAndTheLockTakenAgain) {
    Console console;
    adopt(console, translated_document(3));
    ASSERT_TRUE(locked_on_script(console));
    ModalAnswerer answer;
    // Set up before the call that opens the editor, since that call does not return until the
    // editor is closed.
    OnModal<EditScriptInfoDialog> edit([](EditScriptInfoDialog* editor) {
        editor->title_edit->setText("  新剧名  ");
        editor->save_button->click();
    });
    console.show_edit_script_info();
    // Shows that the editor really opened and was answered, so the checks below speak about a save
    // that took place.
    ASSERT_TRUE(edit.acted);
    EXPECT_TRUE(answer.seen.isEmpty()) << answer.seen.join("; ").toStdString();
    // The blanks typed around the title are gone in the file.
    EXPECT_EQ(file_text("meta", "title"), "新剧名");
    EXPECT_EQ(status(console), "剧本信息已更新");
    // The lock is let go for the write, as the pending dissociation further down shows, so holding
    // it here means it was taken again.
    EXPECT_TRUE(locked_on_script(console));
}

TEST_F(ConsoleScriptInfo, WithoutAWorkingPathTheInformationStaysInMemoryWithAWarning) {
    Console console;
    adopt(console, translated_document(2));
    const QByteArray on_disk = read(script_path);
    // Clears only the path. The document stays loaded, so the editor still opens and just the
    // write has nowhere to go.
    console.script_data->set_filepath(QString());
    ModalAnswerer answer;
    OnModal<EditScriptInfoDialog> edit([](EditScriptInfoDialog* editor) {
        editor->title_edit->setText("只在内存");
        editor->save_button->click();
    });
    console.show_edit_script_info();
    ASSERT_EQ(answer.seen.size(), 1);
    EXPECT_EQ(answer.seen[0], "保存失败|剧本信息已修改但保存文件失败：\n没有指定保存路径");
    // The failed save does not take the change back: the new title stays in the document, and the
    // file keeps its old bytes.
    EXPECT_EQ(console.script_data->document()->meta.title, "只在内存");
    EXPECT_EQ(read(script_path), on_disk);
}

TEST_F(ConsoleScriptInfo, AnExternalChangeAsksAndOnlyTheOverwriteReportsTheUpdate) {
    struct Case {
        const char* button;
        bool written;
        const char* status;
    } cases[] = {{"覆盖", true, "剧本信息已更新"}, {"", false, "before"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Console console;
        adopt(console, translated_document(2));
        // A short gap, so that the change made next can get a later modification time than the
        // file the console adopted.
        QThread::msleep(5);
        // An added newline leaves the JSON valid but changes the bytes, which is enough to count
        // as a change by another program.
        const QByteArray theirs = read(script_path) + "\n";
        overwrite(script_path, theirs);
        // A marker text: it must survive when the overwrite is not chosen, and give way to the
        // update message when it is.
        console.update_status("before");
        ModalAnswerer answer;
        answer.button_text = QString::fromUtf8(c.button);
        OnModal<EditScriptInfoDialog> edit([](EditScriptInfoDialog* editor) {
            editor->title_edit->setText("改名");
            editor->save_button->click();
        });
        console.show_edit_script_info();
        // Both cases ask once with the same text; only the answer differs.
        EXPECT_EQ(answer.seen, QStringList{"保存冲突|目标文件已被其他程序修改："});
        if (c.written) {
            EXPECT_EQ(file_text("meta", "title"), "改名");
        } else {
            EXPECT_EQ(read(script_path), theirs);
        }
        EXPECT_EQ(status(console), QString::fromUtf8(c.status));
        // The lock is back in both cases, also when nothing was written and the other program's
        // file was kept.
        EXPECT_TRUE(locked_on_script(console));
    }
}

TEST_F(ConsoleScriptInfo, DissociationGivesNewIdentitiesInMemoryAndFile) {
    Console console;
    adopt(console, translated_document(2));
    // Both ids are copied before the dissociation, as the document will hold the new ones
    // afterwards.
    const auto old_uuid = console.script_data->document()->doc_uuid;
    const auto old_online = console.script_data->document()->online_script_id;
    ModalAnswerer answer;
    answer_yes_to_unlink(answer);
    OnModal<EditScriptInfoDialog> unlink([](EditScriptInfoDialog* editor) { editor->dissociate_button->click(); });
    console.show_edit_script_info();
    ASSERT_TRUE(unlink.acted);
    // The confirming question is the only box; a failed write would have added an error.
    ASSERT_EQ(answer.seen.size(), 1);
    EXPECT_TRUE(answer.seen[0].startsWith("解除线上关联|"));

    const auto* document = console.script_data->document();
    ASSERT_TRUE(document->doc_uuid.has_value());
    EXPECT_NE(document->doc_uuid, old_uuid);
    EXPECT_NE(document->online_script_id, old_online);
    // Memory and file must carry the same new uuid, or the script would change its identity again
    // when next opened.
    EXPECT_EQ(file_text("meta", "doc_uuid"), document->doc_uuid->toStdString());
    EXPECT_EQ(status(console), "已解除线上关联，当前剧本已获得全新线上身份");
    EXPECT_TRUE(locked_on_script(console));
}

TEST_F(ConsoleScriptInfo, DissociationWithoutAWorkingPathKeepsTheIdentity) {
    Console console;
    adopt(console, translated_document(2));
    const auto old_uuid = console.script_data->document()->doc_uuid;
    console.script_data->set_filepath(QString());
    ModalAnswerer answer;
    // Called directly and not through the editor, so no question comes first and the one box seen
    // is the error.
    console._on_dissociate_requested();
    EXPECT_EQ(answer.seen, QStringList{"错误|解除线上关联失败：文件写回未成功，身份已保持不变"});
    // Without a successful write the old uuid is put back, so memory never runs ahead of the file.
    EXPECT_EQ(console.script_data->document()->doc_uuid, old_uuid);
}

TEST_F(ConsoleScriptInfo, ADissociationStillWritingIsReportedAndSettlesLater) {
    Console console;
    adopt(console, translated_document(2));
    // The worker holds the write until the test lets it go.
    QSemaphore gate;
    QSemaphoreReleaser never_stuck(gate);  // a failed check still lets the worker go
    autosave::SaveWorkerServices services = autosave::save_worker_services();
    // The real serializer is kept and called once the gate opens, so the file gets its normal
    // content, only later.
    const auto serialize = services.serialize_to_dict;
    services.serialize_to_dict = [serialize, &gate](const tarvo::models::SubtitleDocument& document) {
        gate.acquire();
        return serialize(document);
    };
    // The installed function refers to the gate, so no save may still go through it once the gate
    // is gone.
    autosave::set_save_worker_services(services);
    // With no time to wait, the dissociation returns at once and takes the path for a write still
    // in progress. The gate is closed, so the write cannot finish first.
    console._dissociate_write_timeout_ms = 0;
    const auto new_identity_pending = [&] { return console.script_data->document()->doc_uuid; };
    const auto old_uuid = new_identity_pending();

    ModalAnswerer answer;
    console._on_dissociate_requested();
    // A write that is still running is no error: the operator gets a status text and no box.
    EXPECT_TRUE(answer.seen.isEmpty()) << answer.seen.join("; ").toStdString();
    EXPECT_EQ(status(console), "解除关联的写回仍在进行中，结果稍后生效：" + script_path);
    EXPECT_EQ(console._pending_save_generations.size(), 1);
    // Unlike after a failed write, the new uuid stays in memory while the outcome is open.
    EXPECT_NE(console.script_data->document()->doc_uuid, old_uuid);
    EXPECT_FALSE(console._script_file_lock->locked_path().has_value()) << "left released while the write is pending";

    gate.release();
    // The result comes back through the event loop after the worker is done, so the test waits for
    // the final status text before it looks at the file.
    ASSERT_TRUE(wait_until([&] { return status(console) == "保存已完成：" + script_path; }, 10000))
        << status(console).toStdString();
    EXPECT_TRUE(console._pending_save_generations.isEmpty());
    EXPECT_NE(console.script_data->document()->doc_uuid, old_uuid);
    // The late write carried the identity that memory already had, so both agree once it has
    // settled.
    EXPECT_EQ(file_text("meta", "doc_uuid"), console.script_data->document()->doc_uuid->toStdString());
}
