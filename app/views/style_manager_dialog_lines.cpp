// Bringing a script line into view in the console's cue table and marking
// problem rows in its model.
#include <QAbstractItemView>
#include <QSet>
#include <QTableView>
#include <exception>

#include "app/views/script_table_model.h"
#include "app/views/style_manager_dialog.h"

namespace tarvo::views {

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
