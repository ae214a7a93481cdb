/*
 * Drives the orphan draft dialog through its buttons and checks which draft it hands back and what
 * becomes of the files on disk. Each entry comes from draft(), which writes a real script and then
 * reads its size and time, so an entry fits its file until a test alters that file. The tests
 * click without an event loop and read restore_path(), restore_entry() or result() afterwards.
 */
#include "app/core/autosave/orphan_recovery_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/data/enhanced_script_loader.h"

using namespace tarvo::core::autosave;
namespace fs = std::filesystem;

namespace {
// A valid draft file of document `id` and the scan entry that describes it.
OrphanDraftEntry draft(const QTemporaryDir& dir, const QString& id) {
    const QString path = dir.filePath(id + QStringLiteral("/draft.autosave.qivs"));
    fs::create_directories(fs::path(path.toStdString()).parent_path());
    tarvo::models::SubtitleDocument doc;
    doc.doc_uuid = id;
    doc.cues->push_back(std::make_shared<tarvo::models::Cue>(1, QStringLiteral("A"), QStringLiteral("line")));
    tarvo::data::save_script(doc, path);
    // Captured after the save, so the size and time describe the finished file.
    const auto identity = FileIdentityHint::capture(path);
    OrphanDraftEntry e;
    e.doc_id = id;
    e.draft_path = path;
    // Dividing by 1e9 rounds present-day nanosecond times, so file_mtime_ns below keeps the exact
    // integer.
    e.mtime = identity.mtime_ns / 1e9;
    e.file_size = identity.size;
    e.file_mtime_ns = identity.mtime_ns;
    return e;
}
}  // namespace

TEST(OrphanDraftRecoveryDialog, RestoreIgnoreAndRowText) {
    QTemporaryDir dir;
    auto a = draft(dir, QStringLiteral("a"));
    a.title = QStringLiteral("Alpha");
    const auto b = draft(dir, QStringLiteral("b"));
    OrphanDraftRecoveryDialog dialog({a, b});
    ASSERT_EQ(dialog.list_widget->count(), 2);
    EXPECT_TRUE(dialog.list_widget->item(0)->text().startsWith(QStringLiteral("Alpha    ")));
    // b was given no title, so its row falls back to a placeholder that carries the document id.
    EXPECT_TRUE(dialog.list_widget->item(1)->text().startsWith(QStringLiteral("未命名剧本（b）    ")));
    dialog.list_widget->setCurrentRow(1);
    dialog.restore_btn->click();
    EXPECT_EQ(dialog.restore_path(), b.draft_path);
    ASSERT_TRUE(dialog.restore_entry());
    EXPECT_EQ(dialog.restore_entry()->doc_id, QStringLiteral("b"));

    OrphanDraftRecoveryDialog ignoring({a});
    ignoring.ignore_btn->click();
    EXPECT_FALSE(ignoring.restore_path());
}

TEST(OrphanDraftRecoveryDialog, DeleteOnlyTheScannedVersion) {
    QTemporaryDir dir;
    const auto a = draft(dir, QStringLiteral("a"));
    const auto b = draft(dir, QStringLiteral("b"));
    // b changes after the scan: its row is dropped, the file is kept.
    { std::ofstream(b.draft_path.toStdString(), std::ios::app) << " "; }
    // The entry for b was captured before the append, so it is one byte smaller than the file;
    // that gap lets the delete step tell the versions apart.
    OrphanDraftRecoveryDialog dialog({a, b});
    dialog.list_widget->setCurrentRow(1);
    dialog.delete_btn->click();
    EXPECT_TRUE(fs::exists(b.draft_path.toStdString()));
    EXPECT_EQ(dialog.list_widget->count(), 1);
    EXPECT_FALSE(dialog.delete_error_label->isHidden());
    EXPECT_NE(dialog.result(), QDialog::Accepted);  // still open for the other drafts

    dialog.list_widget->setCurrentRow(0);
    dialog.delete_btn->click();  // a is unchanged: deleted, and the emptied list closes the dialog
    EXPECT_FALSE(fs::exists(a.draft_path.toStdString()));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.restore_path());
}
