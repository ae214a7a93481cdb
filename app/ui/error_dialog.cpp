/*
 * Asks after an unhandled exception whether the saved report may be sent, through a presenter
 * registered with the error handler.
 */
#include "app/ui/error_dialog.h"

#include "app/i18n/i18n.h"
#include "app/utils/global_error_handler.h"

#include <QMessageBox>
#include <QPushButton>

namespace tarvo::ui {

bool run_error_dialog(const QString& summary, const QString& report_path) {
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(i18n::tr("程序发生错误"));
    box.setText(i18n::tr("Tarvo 发生未处理异常，已自动保存错误日志。"));
    box.setInformativeText(i18n::tr("是否发送错误日志以帮助我们定位问题？"));
    box.setDetailedText(i18n::tr("错误摘要:\n{v0}\n\n日志文件:\n{v1}", {{"v0", summary}, {"v1", report_path}}));
    QPushButton* send = box.addButton(i18n::tr("发送"), QMessageBox::YesRole);
    QPushButton* skip = box.addButton(i18n::tr("不发送"), QMessageBox::NoRole);
    // Enter and Escape both land on not sending, so consent takes a deliberate choice.
    box.setDefaultButton(skip);
    box.setEscapeButton(skip);
    box.exec();
    // exec() returns an opaque value for custom buttons, so the clicked button is compared by
    // pointer.
    return box.clickedButton() == send;
}

void install_error_dialog(ReportSender send) {
    utils::set_error_dialog_presenter([send](const QString& summary, const QString& report_path) {
        // The sender takes the path first, the reverse of the presenter's order.
        if (run_error_dialog(summary, report_path) && send) {
            send(report_path, summary);
        }
    });
}

}  // namespace tarvo::ui
