/*
 * Takes the user through converting one old JSON script: probe the source, ask for a target,
 * settle a conflict with an existing file, convert, and report the outcome. Each step can end the
 * flow with no value, and nothing is asked about the target until the source has passed the probe.
 * The dialogs are replaceable callbacks, with Qt's standard ones filling the gaps, so the sequence
 * can run without showing a window.
 */
#include "app/views/legacy_json_import_flow.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

#include "app/data/legacy_script_importer.h"
#include "app/i18n/i18n.h"
#include "app/persistence/script_file_format.h"

Q_LOGGING_CATEGORY(lcLegacyImportFlow, "app.views.legacy_json_import_flow")

namespace tarvo::views {

namespace {

// A null `v0` means the text has no placeholder. An empty but non-null string still counts as a
// value, so an exception with an empty message is substituted as nothing.
QString tr_text(const char* source, const QString& v0 = QString()) {
    if (v0.isNull()) return i18n::tr(source).content();
    return i18n::tr(source, {{QStringLiteral("v0"), v0}}).content();
}

// Fills only the callbacks left unset, so a caller may replace one dialog and keep the rest.
// Afterwards all four can be called without a check.
LegacyImportDialogs with_defaults(LegacyImportDialogs d) {
    if (!d.get_save_file_name) {
        d.get_save_file_name = [](QWidget* parent, const QString& caption, const QString& initial, const QString& filter) {
            return QFileDialog::getSaveFileName(parent, caption, initial, filter);
        };
    }
    if (!d.ask_conflict) {
        d.ask_conflict = [](QWidget* parent, const QString& target) {
            QMessageBox box(parent);
            box.setWindowTitle(tr_text("目标文件已存在"));
            box.setText(tr_text("文件已存在：\n{v0}\n\n请选择处理方式。", target));
            QPushButton* overwrite = box.addButton(tr_text("覆盖"), QMessageBox::AcceptRole);
            QPushButton* rename = box.addButton(tr_text("自动改名"), QMessageBox::ActionRole);
            // Being the only button with the reject role makes it the one QMessageBox uses for
            // Escape. A second such button would leave that choice ambiguous.
            box.addButton(tr_text("取消"), QMessageBox::RejectRole);
            box.exec();
            // Told apart by identity: Escape and closing land on the cancel button.
            if (box.clickedButton() == overwrite) return LegacyImportDialogs::ConflictChoice::Overwrite;
            if (box.clickedButton() == rename) return LegacyImportDialogs::ConflictChoice::Rename;
            // Anything but the two explicit buttons counts as cancel, the answer that leaves the
            // existing file alone.
            return LegacyImportDialogs::ConflictChoice::Cancel;
        };
    }
    if (!d.show_critical) {
        d.show_critical = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::critical(parent, title, text);
        };
    }
    if (!d.show_information) {
        d.show_information = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::information(parent, title, text);
        };
    }
    return d;
}

}  // namespace

// Returns the path of the converted script, or no value when the user backs out or the import
// fails.
std::optional<QString> prompt_legacy_json_import(const QString& source_path, QWidget* parent_widget,
                                                 LegacyImportDialogs dialogs) {
    dialogs = with_defaults(std::move(dialogs));
    data::LegacyScriptImporter importer;
    try {
        (void)importer.probe(source_path);
    } catch (const std::exception& e) {
        // Only the probe is inside the try block; failures of the conversion are read from its
        // result status further down.
        const QString reason = QString::fromUtf8(e.what());
        qCWarning(lcLegacyImportFlow, "旧 JSON 导入校验失败 %s: %s", qUtf8Printable(source_path), qUtf8Printable(reason));
        dialogs.show_critical(parent_widget, tr_text("导入旧版剧本失败"),
                              tr_text("所选文件不是可识别的 Pelsa 旧版剧本：\n{v0}", reason));
        return std::nullopt;
    }
    const QString default_target =
        QString::fromStdString(persistence::default_legacy_import_target(source_path).string());
    const QString chosen = dialogs.get_save_file_name(parent_widget, tr_text("转换为 Pelsa 剧本（原 JSON 文件将保留）"),
                                                      default_target, persistence::script_save_dialog_filter());
    // An empty name is how the file dialog reports cancelling. Nothing has been converted yet, so
    // no message is needed.
    if (chosen.isEmpty()) return std::nullopt;
    // Done before the conflict check, so the path tested is the same one handed to `convert`.
    const QString target = persistence::ensure_script_suffix(chosen);

    QString policy = data::CONFLICT_CANCEL;
    // `exists` follows links and is false for a link whose target is gone; the second test makes
    // such a link count as a conflict too.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        switch (dialogs.ask_conflict(parent_widget, target)) {
            case LegacyImportDialogs::ConflictChoice::Overwrite: policy = data::CONFLICT_OVERWRITE; break;
            case LegacyImportDialogs::ConflictChoice::Rename: policy = data::CONFLICT_RENAME; break;
            // Leaves before `convert` is called at all.
            case LegacyImportDialogs::ConflictChoice::Cancel: return std::nullopt;
        }
    }
    // With no conflict seen the policy stays "cancel", so a file that
    // appears before the write stops the conversion instead of being replaced.
    const data::LegacyImportResult result = importer.convert(source_path, target, policy);
    // The path comes from the result and not from `target`, because the rename policy may have
    // written to another name.
    if (result.status == data::STATUS_CONVERTED && result.target_path) {
        dialogs.show_information(parent_widget, tr_text("转换完成"),
                                 tr_text("已转换为 Pelsa 剧本：\n{v0}\n\n原 JSON 文件已保留，未被修改。", *result.target_path));
        return result.target_path;
    }
    // Only an error is reported. Other outcomes, such as a conversion stopped by the cancel
    // policy, end silently with no value.
    if (result.status == data::STATUS_ERROR) {
        // The error text is optional; a missing one and an empty one both lead to the generic
        // message.
        const QString error = result.error.value_or(QString());
        dialogs.show_critical(parent_widget, tr_text("导入旧版剧本失败"),
                              error.isEmpty() ? QStringLiteral("转换失败") : error);
    }
    return std::nullopt;
}

}  // namespace tarvo::views
