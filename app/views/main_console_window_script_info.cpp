// The open script's descriptive information, saved in place as soon as the
// editor wrote it, and the dissociation from the script's online identity.
// Both replace the working file, so the advisory lock is let go for the
// write and taken again afterwards unless the write is still pending.
#include <QMessageBox>

#include "app/core/autosave/save_records.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/utils/file_lock.h"
#include "app/views/edit_script_info_dialog.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

using core::autosave::SaveWritePendingError;

// A script without cues counts as not loaded. The document is checked separately, as the editor
// works on its meta data.
void MainConsoleWindow::show_edit_script_info() {
    if (!script_data || !script_data->cues() || script_data->cues()->empty()) {
        QMessageBox::information(this, i18n::tr("提示"), i18n::tr("请先加载剧本"));
        return;
    }
    models::SubtitleDocument* document = script_data->document();
    if (!document) {
        QMessageBox::information(this, i18n::tr("提示"), i18n::tr("当前剧本没有元数据信息"));
        return;
    }
    // The editor gets a pointer to the document's own meta data, not a copy, so the document must
    // stay alive until exec returns. Both slots run while the editor is still open.
    EditScriptInfoDialog editor(&document->meta, this);
    connect(&editor, &EditScriptInfoDialog::info_saved, this, &MainConsoleWindow::_on_script_info_saved);
    connect(&editor, &EditScriptInfoDialog::dissociate_requested, this, &MainConsoleWindow::_on_dissociate_requested);
    editor.exec();
}

// A failed save is held back until the lock has been dealt with and is rethrown only then; leaving
// at once would keep the file unlocked after each failure.
void MainConsoleWindow::_on_script_info_saved() {
    try {
        if (_script_file_lock) _script_file_lock->release();
        std::exception_ptr save_failure;
        try {
            // The success message depends on the returned value; on false nothing is reported
            // here.
            if (_save_current_script_with_conflict_handling()) update_status(i18n::tr("剧本信息已更新"));
        } catch (...) {
            save_failure = std::current_exception();
        }
        _reacquire_current_file_lock_unless_pending();
        if (save_failure) std::rethrow_exception(save_failure);
    } catch (...) {
        // The changes are already in the open document at this point; only the write failed, and
        // the message says both.
        QMessageBox::warning(this, i18n::tr("保存失败"),
                             i18n::tr("剧本信息已修改但保存文件失败：\n{v0}", {{"v0", exception_text(std::current_exception())}}));
    }
}

// Follows the same sequence as saving the information: release, write, lock again, and only then
// report the failure.
void MainConsoleWindow::_on_dissociate_requested() {
    try {
        if (_script_file_lock) _script_file_lock->release();
        std::optional<utils::Json> identities;
        std::exception_ptr failure;
        try {
            data::ScriptData::CopyOptions options;
            options.write_timeout_ms = _dissociate_write_timeout_ms;
            // The write carries the present save generation, which allows its result to be
            // compared with the generation in force when it completes.
            options.save_generation = _current_save_generation();
            identities = script_data->dissociate_current_script(options);
        } catch (...) {
            failure = std::current_exception();
        }
        _reacquire_current_file_lock_unless_pending();
        if (failure) std::rethrow_exception(failure);
        // Only a non-empty JSON object counts as success. No value, another type or an empty
        // object means that the write-back did not succeed, and the user is told that the identity
        // is unchanged.
        if (identities && identities->is_object() && !identities->empty()) {
            update_status(i18n::tr("已解除线上关联，当前剧本已获得全新线上身份"));
            qInfo().noquote() << QStringLiteral("解除线上关联完成: ") + QString::fromStdString(identities->dump());
        } else {
            show_error(i18n::tr("解除线上关联失败：文件写回未成功，身份已保持不变"));
        }
    } catch (const SaveWritePendingError& pending) {
        // A write that is still running is neither a success nor a failure. It is noted for later
        // and reported as pending; the general handler below would announce it as failed, so this
        // one has to come first.
        _note_pending_save(pending);
        update_status(i18n::tr("解除关联的写回仍在进行中，结果稍后生效：{v0}", {{"v0", pending.target_path}}));
        qCritical().noquote() << QStringLiteral("解除线上关联失败: ") + QString::fromUtf8(pending.what());
    } catch (...) {
        const QString text = exception_text(std::current_exception());
        show_error(i18n::tr("解除线上关联失败: {v0}", {{"v0", text}}));
        qCritical().noquote() << QStringLiteral("解除线上关联失败: ") + text;
    }
}

}  // namespace tarvo::views
