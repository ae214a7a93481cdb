// The console's start-up offer of never-saved drafts, with real draft files
// in the internal script store and the real list dialog.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/draft_discovery.h"
#include "app/core/autosave/orphan_recovery_dialog.h"
#include "app/i18n/i18n.h"
#include "app/persistence/storage_paths.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "support/log_capture.h"
#include "tests/app/data/script_data_fixture.h"

using tarvo::views::MainConsoleWindow;
namespace autosave = tarvo::core::autosave;

namespace {

// Serves both as the name of the draft's store folder and as the document's uuid, so a test
// recognises the restored script by comparing doc_uuid with it.
const QString kDocId = QStringLiteral("0c0ffee0-1111-4222-8333-444455556666");

// Answers every modal window the console opens: the draft list through
// `on_list`, error boxes by recording their text and closing them.
struct ModalDriver {
    // Must be set before a list dialog can appear: the timer calls it as it is, and an empty
    // std::function throws when called. It has to close the dialog too, because the console stays
    // inside the modal loop until then.
    std::function<void(autosave::OrphanDraftRecoveryDialog*)> on_list;
    int lists_seen = 0;
    QStringList errors;
    QTimer timer;
    ModalDriver() {
        // A modal dialog runs its own event loop and holds up the test's code, so the answer has
        // to come from a timer, which keeps firing inside that loop.
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* list = qobject_cast<autosave::OrphanDraftRecoveryDialog*>(modal)) {
                // Counts timer ticks that find a list, not dialogs. The two agree only because the
                // callbacks close the list at once; one left open would be counted again 20 ms
                // later.
                ++lists_seen;
                on_list(list);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                errors << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
};

QString status_text(MainConsoleWindow& console) {
    // A missing label gives an empty string, so a comparison with a real status text fails as a
    // normal expectation instead of crashing.
    auto* label = console.widget_attribute_as<QLabel>(QStringLiteral("status_label"));
    return label ? label->text() : QString();
}

}  // namespace

class ConsoleDraftRecovery : public ScriptDataFixture {
protected:
    // A never-saved script's draft in the internal store.
    QString write_draft(const QString& doc_id, int cues, const QString& title = QStringLiteral("未保存的戏")) {
        auto doc = sample_document(doc_id);
        doc.meta.title = title;
        // Clears the online id that the sample may carry, to match a script that was never saved.
        // The loop after it only removes cues: asking for more than the sample holds leaves the
        // sample's own number.
        doc.online_script_id.reset();
        while (static_cast<int>(doc.cues->size()) > cues) doc.cues->pop_back();
        const QString dir = tarvo::persistence::get_script_store_dir(doc_id);
        QDir().mkpath(dir);
        const QString p = dir + QStringLiteral("/draft.autosave.qivs");
        tarvo::data::save_script(doc, p);
        return p;
    }
};

TEST_F(ConsoleDraftRecovery, DraftLeftInTheStoreIsOfferedAtStartAndRestoredAsAnUnsavedScript) {
    const QString draft = write_draft(kDocId, 2);
    ASSERT_EQ(autosave::find_orphan_drafts().size(), 1u) << "the scan sees the draft";

    // The driver exists before the console, so it is already polling when the start-up offer
    // opens; without it the modal list would wait for a user.
    ModalDriver driver;
    driver.on_list = [](autosave::OrphanDraftRecoveryDialog* list) {
        list->list_widget->setCurrentRow(0);
        list->restore_btn->click();
    };
    MainConsoleWindow console;
    EXPECT_EQ(driver.lists_seen, 0) << "nothing is offered during construction";
    // The offer comes only once events are processed, so this wait lets both the start-up check
    // and the driver's timer run. The null checks cover the time before a document is loaded.
    ASSERT_TRUE(wait_until([&] {
        return console.script_data && console.script_data->document() &&
               console.script_data->document()->doc_uuid == kDocId;
    })) << "the draft is restored shortly after start";

    EXPECT_EQ(driver.lists_seen, 1);
    EXPECT_TRUE(driver.errors.isEmpty());
    EXPECT_TRUE(console.script_data->filepath().isEmpty()) << "the draft's own path is not the script's location";
    ASSERT_TRUE(console.script_data->cues());
    EXPECT_EQ(console.script_data->cues()->size(), 2u);
    EXPECT_EQ(console.script_model->rowCount(), 2);
    ASSERT_NE(console.autosave_manager, nullptr);
    // The restored content is in no script file yet, so it has to count as unsaved changes.
    EXPECT_TRUE(console.autosave_manager->is_dirty());
    EXPECT_EQ(status_text(console), tarvo::i18n::tr("已从自动保存草稿恢复（尚未保存到文件）"));
    EXPECT_TRUE(QFile::exists(draft)) << "restoring moves no draft file";
}

TEST_F(ConsoleDraftRecovery, IgnoringAllOrNoDraftChangesNothing) {
    MainConsoleWindow console;
    const QString status_before = status_text(console);
    ModalDriver driver;
    driver.on_list = [](autosave::OrphanDraftRecoveryDialog* list) { list->ignore_btn->click(); };
    // Called directly rather than waited for: it returns once its dialogs are closed, so the
    // results can be checked on the next line. If a list did open here, the driver would dismiss
    // it and the count would be 1 instead of the test hanging.
    console._check_orphan_drafts_on_startup();  // empty store: no dialog at all
    EXPECT_EQ(driver.lists_seen, 0);

    write_draft(kDocId, 3);
    console._check_orphan_drafts_on_startup();
    EXPECT_EQ(driver.lists_seen, 1);
    EXPECT_TRUE(driver.errors.isEmpty());
    EXPECT_FALSE(console.autosave_manager->is_dirty());
    // The console may hold no document at all; that case becomes nullopt, which also differs from
    // the draft's id, so the check holds with or without a document.
    EXPECT_NE(console.script_data->document() ? console.script_data->document()->doc_uuid : std::nullopt,
              std::optional<QString>(kDocId));
    EXPECT_EQ(status_text(console), status_before);
}

TEST_F(ConsoleDraftRecovery, DraftBrokenAfterTheScanIsRefusedAndTheRunEndsWithOneErrorBox) {
    const QString draft = write_draft(kDocId, 2);
    MainConsoleWindow console;
    tarvo::testing::LogCapture log;
    ModalDriver driver;
    // Runs while the list is open, which means the scan has already accepted the draft. Breaking
    // the file here makes the load, not the scan, meet the damage.
    driver.on_list = [&](autosave::OrphanDraftRecoveryDialog* list) {
        // Changed between the scan and the load: no longer readable.
        QFile file(draft);
        // ASSERT_TRUE returns from the lambda only, not from the test, and needs a lambda that
        // returns void.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{broken");
        // Closing flushes the text to disk before the restore click makes the console read the
        // file.
        file.close();
        list->list_widget->setCurrentRow(0);
        list->restore_btn->click();
    };
    console._check_orphan_drafts_on_startup();

    EXPECT_EQ(driver.lists_seen, 1) << "the refused draft is not offered again";
    // The broken draft was the only one, so nothing is left to list and the run ends in the error
    // box.
    EXPECT_EQ(driver.errors, QStringList{tarvo::i18n::tr("草稿恢复失败：草稿无法读取或已不再符合恢复条件")});
    EXPECT_EQ(status_text(console), tarvo::i18n::tr("选中的草稿无法恢复，正在查找其他可恢复草稿"));
    EXPECT_FALSE(console.autosave_manager->is_dirty());
    // Refusing a draft must not delete it, even when it cannot be read.
    EXPECT_TRUE(QFile::exists(draft));
}

TEST_F(ConsoleDraftRecovery, RefusedDraftLeavesTheOtherDraftsOnOffer) {
    // A different id gives this draft its own store folder, so both exist side by side. The title
    // is what the callback looks for in the list rows.
    const QString broken = write_draft(QStringLiteral("00000000-1111-4222-8333-444455556666"), 1, QStringLiteral("Broken"));
    write_draft(kDocId, 3);
    MainConsoleWindow console;
    ModalDriver driver;
    QList<int> offered_counts;
    driver.on_list = [&](autosave::OrphanDraftRecoveryDialog* list) {
        // One entry for each list shown. The first has 2 rows: "Broken" is damaged, chosen and
        // refused. The second has 1 row, no title matches, row stays 0 and the kDocId draft is
        // restored, giving {2, 1}.
        offered_counts << list->list_widget->count();
        if (offered_counts.size() == 1) {
            // The file object ends with this block, which closes and flushes it before the restore
            // click below.
            QFile file(broken);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a script");
        }
        // The broken draft first, while it is listed; then what is left.
        int row = 0;
        for (int i = 0; i < list->list_widget->count(); ++i)
            if (list->list_widget->item(i)->text().startsWith(QStringLiteral("Broken"))) row = i;
        list->list_widget->setCurrentRow(row);
        list->restore_btn->click();
    };
    console._check_orphan_drafts_on_startup();

    EXPECT_EQ(offered_counts, (QList<int>{2, 1}));
    // No error box this time, because another draft could still be offered after the refusal.
    EXPECT_TRUE(driver.errors.isEmpty());
    ASSERT_TRUE(console.script_data->document());
    EXPECT_EQ(console.script_data->document()->doc_uuid, kDocId);
    // Three cues identify the second draft; the broken one was written with one.
    EXPECT_EQ(console.script_data->cues()->size(), 3u);
    EXPECT_TRUE(console.autosave_manager->is_dirty());
}
