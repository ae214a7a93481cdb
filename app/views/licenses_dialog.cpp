/*
 * Builds the whole licence dialog in the constructor: an introduction, a read-only text view and a
 * close button. The text comes from the loader passed in, or from the shipped notices when that
 * loader is empty, and a loader that throws leaves a translated error line in the view while the
 * dialog still opens.
 */
#include "app/views/licenses_dialog.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/utils/json_bridge.h"
#include "app/utils/third_party_notices.h"

Q_LOGGING_CATEGORY(lcLicensesDialog, "app.views.licenses_dialog")

namespace tarvo::views {

namespace {
QString shipped_notices() { return utils::from_utf8(utils::load_notices_text()); }
}  // namespace

LicensesDialog::LicensesDialog(QWidget* parent, TextLoader text_loader) : FluentFramelessDialogBase(parent) {
    ui::set_window_title(this, i18n::tr("开源许可"));
    resize(680, 560);
    setMinimumSize(480, 360);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 16, 24, 18);
    root->setSpacing(10);
    auto* intro = new QLabel(this);
    ui::set_text(intro, i18n::tr("Tarvo 使用了以下开源软件，各组件按其许可使用，许可全文见下方。"));
    intro->setWordWrap(true);
    root->addWidget(intro);
    text_view = new QPlainTextEdit(this);
    text_view->setObjectName(QStringLiteral("licensesText"));
    text_view->setReadOnly(true);
    text_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // setReadOnly picks interaction flags of its own, so this call has to come after it. Keyboard
    // selection lets the text be marked and copied without a mouse.
    text_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QString text;
    try {
        // Both sources run inside the try, so a failing injected loader ends in the same fallback
        // text as failing shipped notices.
        text = text_loader ? text_loader() : shipped_notices();
    } catch (const std::exception& error) {
        qCWarning(lcLicensesDialog).noquote() << QStringLiteral("Reading the third-party notices failed")
                                              << QString::fromUtf8(error.what());
        // The reader gets a general sentence; the exception's own words go to the log alone.
        text = i18n::tr("无法读取开源许可信息。");
    } catch (...) {
        qCWarning(lcLicensesDialog).noquote() << QStringLiteral("Reading the third-party notices failed")
                                              << QStringLiteral("unknown error");
        text = i18n::tr("无法读取开源许可信息。");
    }
    // Set as plain text, so angle brackets in a licence stay visible instead of being read as
    // markup.
    text_view->setPlainText(text);
    root->addWidget(text_view, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    close_button = new QPushButton(this);
    ui::set_text(close_button, i18n::tr("关闭"));
    // Enter closes the dialog.
    close_button->setDefault(true);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close_button);
    root->addLayout(row);
}

}  // namespace tarvo::views
