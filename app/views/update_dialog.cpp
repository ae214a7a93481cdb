/*
 * Builds two modal dialogs around update checks. The reminder lays out versions, notes and buttons
 * from the update info and options, and its buttons either reject, accept with an install signal,
 * or try the download page and accept. The status dialog shows a summary with optional details.
 * Its static for_ methods choose the texts for each outcome of a check and go through
 * _with_last_confirmed where a time of last contact may be known. Installing is left to whoever
 * receives the signal.
 */
#include "app/views/update_dialog.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/update_checker.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/utils/unicode_text.h"

namespace tarvo::views {

namespace {

Q_LOGGING_CATEGORY(lcUpdateDialog, "app.views.update_dialog")

QVBoxLayout* window_layout(QWidget* window, int spacing) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 18, 24, 20);
    layout->setSpacing(spacing);
    return layout;
}

void make_primary(QPushButton* button) {
    button->setDefault(true);
    button->setProperty("variant", QStringLiteral("primary"));
}

// Read-only, but its text can still be selected and copied, which suits error details.
QTextEdit* plain_box(QWidget* parent) {
    auto* box = new QTextEdit(parent);
    box->setReadOnly(true);
    box->setAcceptRichText(false);
    return box;
}

}  // namespace

// Most parts depend on the options, so force_label, notice_label, no_link_label and install_button
// are set only in their own branches. Check them for null before use.
UpdateReminderDialog::UpdateReminderDialog(const core::UpdateInfo& update_info, const Options& options, QWidget* parent)
    : FluentFramelessDialogBase(parent),
      _update_info(update_info),
      _download_url(utils::strip(options.download_url)),
      _is_force_update(options.is_force_update),
      _install_offered(options.install_offered) {
    ui::set_window_title(this, _is_force_update ? i18n::tr("需要更新") : i18n::tr("发现新版本"));
    setModal(true);
    resize(520, 360);
    QVBoxLayout* layout = window_layout(this, 12);

    if (_is_force_update) {
        force_label = make_role_label(
            i18n::tr("此版本已不再支持联机演出，请在下一场演出前完成更新。本地编辑和离线播放不受影响。"), QString(), nullptr,
            this, true);
        ui::themed(force_label, QStringLiteral("QLabel { color: $danger; font-weight: 600; }"));
        layout->addWidget(force_label);
    }

    auto* tile = new QFrame(this);
    tile->setProperty("role", QStringLiteral("tile"));
    auto* tile_layout = new QVBoxLayout(tile);
    tile_layout->setContentsMargins(16, 12, 16, 12);
    tile_layout->setSpacing(8);
    // The version lines are plain text, fixed in the language of this moment.
    const QString versions = i18n::tr("当前版本：{v0}\n最新版本：{v1}", {{QStringLiteral("v0"), update_info.current_version},
                                                                  {QStringLiteral("v1"), update_info.latest_version}});
    // One label per line of the translated text, so the tile follows a translation that has more
    // or fewer lines.
    for (const QString& line : versions.split(QLatin1Char('\n'))) {
        auto* label = new QLabel(line, tile);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        tile_layout->addWidget(label);
    }
    // The optional may be absent or hold an empty string; either way the line is left out.
    if (update_info.minimum_supported_version && !update_info.minimum_supported_version->isEmpty()) {
        tile_layout->addWidget(make_role_label(
            i18n::tr("最低支持版本：{v0}", {{QStringLiteral("v0"), *update_info.minimum_supported_version}}), QString(),
            nullptr, tile, true));
    }
    layout->addWidget(tile);

    // Tested on the rendered text, because a notice can be present and still come out empty.
    if (options.notice && !i18n::rendered(*options.notice).isEmpty()) {
        notice_label = make_role_label(*options.notice, QString(), nullptr, this, true);
        ui::themed(notice_label, QStringLiteral("QLabel { color: $warning; }"));
        layout->addWidget(notice_label);
    }

    layout->addSpacing(2);
    layout->addWidget(make_role_label(i18n::tr("更新说明"), QString(), "section", this));
    notes_edit = plain_box(this);
    notes_edit->setObjectName(QStringLiteral("updateNotes"));
    // Together with the zero padding in the style at the end of the constructor, this lets the
    // notes start at the very edge of the box.
    notes_edit->document()->setDocumentMargin(0);
    QStringList lines;
    for (const QString& note : update_info.release_notes) lines << QStringLiteral("- ") + note;
    // A release without notes still gets one bullet, saying that there are none.
    if (lines.isEmpty()) lines << QStringLiteral("- ") + QString(i18n::tr("暂无更新说明"));
    // Set as plain text, so markup characters inside a note appear literally.
    notes_edit->setPlainText(lines.join(QLatin1Char('\n')));
    layout->addWidget(notes_edit, 1);

    // Shown only when the dialog offers neither a link nor an installation, as the user would
    // otherwise have no way forward.
    if (_download_url.isEmpty() && !_install_offered) {
        no_link_label = make_role_label(i18n::tr("请前往官网下载新版本。"), QString(), "hint", this, true);
        layout->addWidget(no_link_label);
    }

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    later_button = make_text_button(_is_force_update ? i18n::tr("关闭") : i18n::tr("稍后"), this);
    // With an installation on offer, the download button moves to the far left as the secondary
    // way and installing becomes the default button. Otherwise downloading is the default and
    // stands on the right.
    if (_install_offered) {
        download_button = make_text_button(i18n::tr("去官网下载"), this);
        // The caption tells whether the installer is already there or has to be downloaded first;
        // the click does the same in both cases.
        install_button = make_text_button(options.installer_ready ? i18n::tr("安装") : i18n::tr("下载并安装"), this);
        row->addWidget(download_button);
        row->addStretch(1);
        row->addWidget(later_button);
        row->addWidget(install_button);
        make_primary(install_button);
        connect(install_button, &QPushButton::clicked, this, [this] { _request_install(); });
    } else {
        download_button = make_text_button(i18n::tr("去下载"), this);
        row->addStretch(1);
        row->addWidget(later_button);
        row->addWidget(download_button);
        make_primary(download_button);
    }
    // Applies to both layouts: without a link the button stays visible but cannot be pressed.
    download_button->setEnabled(!_download_url.isEmpty());
    connect(download_button, &QPushButton::clicked, this, [this] { _open_download_page(); });
    connect(later_button, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(row);

    // The selector relies on the object name given to notes_edit above, so the two must change
    // together. Focus and hover are listed so that the box stays frameless in those states too.
    append_dialog_style(QStringLiteral(
        "QTextEdit#updateNotes, QTextEdit#updateNotes:focus, QTextEdit#updateNotes:hover { background-color: "
        "transparent; border: none; padding: 0px; color: $text; }"));
}

void UpdateReminderDialog::_request_install() {
    // Accepting comes first, so directly connected receivers run when the dialog is already hidden
    // and can open windows of their own.
    accept();
    emit install_requested();
}

// The link is handed to the system browser only after the update checker has allowed it. An empty,
// refused or failed link is logged, and the dialog closes as accepted in every case, so its result
// does not tell whether a page opened.
void UpdateReminderDialog::_open_download_page() {
    // The button is disabled for an empty link, so this branch matters only when the method is
    // called in another way.
    if (_download_url.isEmpty()) {
        qCWarning(lcUpdateDialog).noquote() << QStringLiteral("Update reminder dialog has no download URL configured.");
    } else if (!core::update_checker::is_allowed_download_url(_download_url)) {
        qCWarning(lcUpdateDialog).noquote()
            << QStringLiteral("Refusing to open a download URL that is not allowed: %1").arg(_download_url);
    } else if (!QDesktopServices::openUrl(QUrl(_download_url))) {
        qCWarning(lcUpdateDialog).noquote()
            << QStringLiteral("Failed to open update download URL in system browser: %1").arg(_download_url);
    }
    accept();
}

// Details that are missing or render to nothing leave out the heading and the box, and
// details_edit stays null. A stretch then takes the box's place and keeps the button at the
// bottom.
UpdateCheckStatusDialog::UpdateCheckStatusDialog(const i18n::TextValue& title, const i18n::TextValue& summary,
                                                 const std::optional<i18n::TextValue>& details, QWidget* parent)
    : FluentFramelessDialogBase(parent) {
    ui::set_window_title(this, title);
    setModal(true);
    resize(500, 280);
    QVBoxLayout* layout = window_layout(this, 12);
    summary_label = make_role_label(summary, QString(), nullptr, this, true);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary_label);
    if (details && !i18n::rendered(*details).isEmpty()) {
        layout->addSpacing(2);
        layout->addWidget(make_role_label(i18n::tr("详情"), QString(), "section", this));
        details_edit = plain_box(this);
        ui::set_plain_text(details_edit, *details);
        layout->addWidget(details_edit, 1);
    } else {
        layout->addStretch(1);
    }
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    ok_button = make_text_button(i18n::tr("知道了"), this);
    make_primary(ok_button);
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(ok_button);
    layout->addLayout(row);
}

// Adds the time as a second line below the text. Without a time, or with an empty one, the text
// comes back unchanged.
i18n::TextValue UpdateCheckStatusDialog::_with_last_confirmed(const i18n::TextValue& text,
                                                              const std::optional<QString>& last_confirmed) {
    if (!last_confirmed || last_confirmed->isEmpty()) return text;
    return i18n::JoinedText({text, QStringLiteral("\n"),
                             i18n::tr("最近一次联网确认：{v0}", {{QStringLiteral("v0"), *last_confirmed}})});
}

// Like the other for_ methods, this returns a new dialog without showing it. The caller shows it
// and, if it passed no parent, also has to delete it.
UpdateCheckStatusDialog* UpdateCheckStatusDialog::for_no_update(const QString& current_version, QWidget* parent,
                                                                const std::optional<QString>& last_confirmed) {
    return new UpdateCheckStatusDialog(
        i18n::tr("已是最新版本"), i18n::tr("当前版本 {v0} 已是最新版本。", {{QStringLiteral("v0"), current_version}}),
        _with_last_confirmed(i18n::tr("本次为手动检查，已直接请求更新服务；当前没有发现更高版本。"), last_confirmed), parent);
}

UpdateCheckStatusDialog* UpdateCheckStatusDialog::for_network_fallback(const QString& network_error, QWidget* parent,
                                                                       const std::optional<QString>& last_confirmed) {
    // The error is passed on as received, without translation. An empty one is replaced by a
    // sentence saying that no more is known, so the details do not consist of the time line alone.
    const i18n::TextValue error =
        network_error.isEmpty() ? i18n::TextValue(i18n::tr("未返回更多错误信息。")) : i18n::TextValue(network_error);
    return new UpdateCheckStatusDialog(i18n::tr("无法连接更新服务"),
                                       i18n::tr("本次未能连接更新服务，无法确认是否为最新版本。请稍后重试。"),
                                       _with_last_confirmed(error, last_confirmed), parent);
}

// No check took place here, so there are neither details nor a last contact to report.
UpdateCheckStatusDialog* UpdateCheckStatusDialog::for_unavailable(QWidget* parent) {
    return new UpdateCheckStatusDialog(i18n::tr("无法检查更新"), i18n::tr("更新检查未启用或未配置更新服务。"),
                                       std::nullopt, parent);
}

UpdateCheckStatusDialog* UpdateCheckStatusDialog::for_failure(const QString& message, QWidget* parent,
                                                              const std::optional<QString>& last_confirmed) {
    // Handles the message just as for_network_fallback does; the two differ in title and summary,
    // which here speak of a failed check rather than a missing connection.
    const i18n::TextValue error =
        message.isEmpty() ? i18n::TextValue(i18n::tr("未返回更多错误信息。")) : i18n::TextValue(message);
    return new UpdateCheckStatusDialog(i18n::tr("检查更新失败"), i18n::tr("无法完成本次更新检查，请稍后重试。"),
                                       _with_last_confirmed(error, last_confirmed), parent);
}

}  // namespace tarvo::views
