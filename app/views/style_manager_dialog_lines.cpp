// The line style check entry, bringing a script line into view in the
// console's cue table, and marking problem rows in its model.
#include <QAbstractItemView>
#include <QMessageBox>
#include <QSet>
#include <QSpinBox>
#include <QTableView>
#include <exception>
#include <set>

#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_style_manager_dialog.h"
#include "app/views/script_detector_dialog.h"
#include "app/views/script_table_model.h"
#include "app/views/style_manager_dialog.h"

namespace tarvo::views {

// Gathers the loaded cues, a list of language codes with display names and the current style
// values, and hands them to a detector dialog that is built once and reused. That dialog's jump
// signal leads back to the row handler below, which, like the marking handler, reaches the
// console's table or model through owner() and logs an error when it gets none. Each handler
// catches std::exception itself, so such a failure ends in the log, and for the check also in a
// message box, instead of escaping into Qt's signal delivery.
void StyleManagerDialog::_on_detect_script_clicked() {
    try {
        if (!script_data || !script_data->cues() || script_data->cues()->empty()) {
            QMessageBox::warning(this, i18n::tr(QStringLiteral("警告")),
                                 i18n::tr(QStringLiteral("没有加载剧本数据，无法进行检测。\n请先加载剧本文件。")));
            return;
        }
        // Connecting only where the dialog is created keeps later clicks from adding a second
        // connection, which would run the jump twice for one signal.
        if (!detector_dialog) {
            detector_dialog = new ScriptDetectorDialog(this);
            connect(detector_dialog, &ScriptDetectorDialog::jump_to_line, this, &StyleManagerDialog::_on_jump_to_line);
        }
        // Code to display text; the original language always first.
        std::vector<std::pair<QString, i18n::TextValue>> languages{
            {QStringLiteral("original"), i18n::tr(QStringLiteral("原始语言"))}};
        // Captures the list by reference, so it also finds entries appended after this point.
        const auto has = [&languages](const QString& code) {
            for (const auto& [known, name] : languages) {
                if (known == code) return true;
            }
            return false;
        };
        try {
            StyleManagerOwner* console = owner();
            // The model's display names win: a column whose code is already listed renames that
            // entry in place, so a column coded "original" changes the first name and adds no
            // second entry.
            if (ScriptTableModel* model = console ? console->owner_script_model() : nullptr) {
                for (const auto& [name, code] : model->translation_columns) {
                    if (has(code)) {
                        for (auto& entry : languages) {
                            if (entry.first == code) entry.second = name;
                        }
                    } else {
                        languages.emplace_back(code, name);
                    }
                }
            }
        } catch (const std::exception& error) {
            // Entries taken over before the failure stay in the list, and the check goes on with
            // them.
            qCWarning(lcStyleManagerDialog).noquote()
                << QStringLiteral("从script_model获取语言失败: ") + QString::fromUtf8(error.what());
        }
        // Still one entry means the model was absent or brought no new code, so the codes used in
        // the cues' translations serve as their own names.
        if (languages.size() == 1) {
            try {
                // The set drops repeats across cues and gives a sorted order: cues with {ja, en}
                // and {en} add en, then ja.
                std::set<QString> codes;
                for (const models::CuePtr& cue : *script_data->cues()) {
                    if (!cue) continue;
                    for (const auto& [code, text] : cue->translation) {
                        codes.insert(code);
                    }
                }
                for (const QString& code : codes) {
                    if (!has(code)) languages.emplace_back(code, code);
                }
            } catch (const std::exception& error) {
                qCWarning(lcStyleManagerDialog).noquote()
                    << QStringLiteral("从台词数据检测语言失败: ") + QString::fromUtf8(error.what());
            }
        }
        // Passed on at every click and before show(), so a reused dialog starts from the present
        // cues and style values.
        detector_dialog->set_script_data(*script_data->cues(), languages);
        ScriptDetectorDialog::StyleArgs args;
        args.font_size = ui->fontSizeSpinBox->value();
        args.selected_languages = get_selected_languages();
        args.style_settings = style_data;
        detector_dialog->set_style_settings(args);
        detector_dialog->show();
        detector_dialog->raise();
        detector_dialog->activateWindow();
        qCInfo(lcStyleManagerDialog).noquote() << QStringLiteral("台词样式检测对话框已打开");
    } catch (const std::exception& error) {
        qCCritical(lcStyleManagerDialog).noquote()
            << QStringLiteral("打开台词样式检测对话框失败: ") + QString::fromUtf8(error.what());
        QMessageBox::critical(this, i18n::tr(QStringLiteral("错误")),
                              i18n::tr(QStringLiteral("打开检测功能时出错：\n{v0}"),
                                       {{QStringLiteral("v0"), QString::fromUtf8(error.what())}}));
    }
}

void StyleManagerDialog::_on_jump_to_line(int row) {
    try {
        StyleManagerOwner* console = owner();
        QTableView* table = console ? console->owner_script_table() : nullptr;
        if (!table) {
            qCCritical(lcStyleManagerDialog).noquote() << QStringLiteral("无法找到主窗口的编辑表格");
            return;
        }
        table->selectRow(row);
        ScriptTableModel* model = console->owner_script_model();
        if (model) {
            table->scrollTo(model->index(row, 0), QAbstractItemView::PositionAtCenter);
        }
        qCInfo(lcStyleManagerDialog).noquote() << QStringLiteral("已跳转到第 %1 行").arg(row + 1);
    } catch (const std::exception& error) {
        qCCritical(lcStyleManagerDialog).noquote() << QStringLiteral("跳转到行失败: ") + QString::fromUtf8(error.what());
    }
}

// The set goes to the model unchecked against its row count; an empty set is passed on too and
// logged as 0.
void StyleManagerDialog::_on_highlight_lines(const QSet<int>& problem_rows) {
    try {
        StyleManagerOwner* console = owner();
        ScriptTableModel* model = console ? console->owner_script_model() : nullptr;
        if (!model) {
            qCCritical(lcStyleManagerDialog).noquote() << QStringLiteral("无法找到主窗口的脚本模型");
            return;
        }
        model->set_problem_rows(problem_rows);
        qCInfo(lcStyleManagerDialog).noquote() << QStringLiteral("已标记 %1 个问题行").arg(problem_rows.size());
    } catch (const std::exception& error) {
        qCCritical(lcStyleManagerDialog).noquote() << QStringLiteral("标记问题行失败: ") + QString::fromUtf8(error.what());
    }
}

}  // namespace tarvo::views
