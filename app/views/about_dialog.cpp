// The About window: a fixed 420 x 480 frameless dialog built anew for each
// opening and run modally by the main window shell.
#include "app/views/about_dialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/version/version.h"
#include "app/views/about_legal_links.h"

namespace tarvo::views {

namespace {

// The two hex colours double as placeholders that _links_html swaps for theme colours, and the
// href words are the ones _handle_link_activated compares, so a change here needs the same change
// there.
const char* const LINKS_TEMPLATE =
    "<a href=\"about\" style=\"color:#0078d4;text-decoration:none;font-size:13px;\">关于我们</a>"
    "<span style=\"color:#8a8a8a;\">  ·  </span>"
    "<a href=\"feedback\" style=\"color:#0078d4;text-decoration:none;font-size:13px;\">反馈问题</a>";

QString asset(const char* name) { return QDir(about_assets()).filePath(QString::fromLatin1(name)); }

}  // namespace

namespace {
// A function-local static is built on first call, so its use does not depend on the initialisation
// order of other globals.
std::optional<QString>& assets_override() {
    static std::optional<QString> folder;
    return folder;
}
}  // namespace

// The folder is worked out once, on the first call: the icon's folder if the icon is found, else
// app/assets beside the program. The override is looked at on each call, so it takes effect even
// after that first use. The result is a reference, so copy it if it must outlast a change of
// override.
const QString& about_assets() {
    static const QString folder = [] {
        const QString icon = application_asset(QStringLiteral("Pelsa.ico"));
        if (!icon.isEmpty()) return QFileInfo(icon).absolutePath();
        return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("app/assets"));
    }();
    return assets_override() ? *assets_override() : folder;
}

void set_about_assets_for_tests(std::optional<QString> folder) { assets_override() = std::move(folder); }

AboutDialog::AboutDialog(QWidget* parent) : FluentFramelessDialogBase(parent) {
    ui::set_window_title(this, i18n::tr("关于 Tarvo"));
    setSizeGripEnabled(false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowCloseButtonHint, true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    // Equal minimum and maximum sizes are what pin the window at 420 x 480.
    setMinimumSize(420, 480);
    setMaximumSize(420, 480);
    resize(420, 480);
    try {
        setResizeEnabled(false);
    } catch (...) {
    }
    // Both actions are replaceable members, called on a click and not during construction, so a
    // test can swap them once the dialog exists. The default feedback form lives on the stack:
    // exec blocks until it closes, and the form is destroyed right after.
    open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    run_feedback = [](QWidget* owner) {
        FeedbackDialog form(owner);
        form.exec();
    };
    _build_ui();
}

void AboutDialog::_build_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 16, 24, 20);
    root->setSpacing(0);

    // The first path is the resting picture, the list holds the hover variants and 200 is the size
    // limit. No parent is passed; adding the widget to this dialog's layout gives it one, and with
    // it an owner.
    _logo = new HoverLogoWidget(asset("quenbro_logo.png"),
                                {asset("quenbro_logo_cyber.png"), asset("quenbro_logo_bronze.png"),
                                 asset("quenbro_logo_neon.png"), asset("quenbro_logo_nyan.png"),
                                 asset("quenbro_logo_rainbow.png"), asset("quenbro_logo_sp.png"),
                                 asset("quenbro_logo_wood.png")},
                                200);
    root->addWidget(_logo, 0, ABOUT_ALIGN_CENTER);
    root->addSpacing(6);

    auto* name = new QLabel(version::get_app_name(), this);
    name->setProperty("role", "section");
    name->setAlignment(ABOUT_ALIGN_CENTER);
    root->addWidget(name);
    root->addSpacing(2);

    auto* version_line = new QLabel(this);
    ui::set_text(version_line, i18n::tr("版本  {v0}", {{"v0", version::get_app_version()}}));
    version_line->setProperty("role", "caption");
    version_line->setAlignment(ABOUT_ALIGN_CENTER);
    root->addWidget(version_line);
    root->addSpacing(8);

    auto* links = new QLabel(_links_html(), this);
    links->setAlignment(ABOUT_ALIGN_CENTER);
    // QLabel emits linkActivated only while it does not open links itself, so turning this on
    // would bypass _handle_link_activated.
    links->setOpenExternalLinks(false);
    connect(links, &QLabel::linkActivated, this, [this](const QString& link) { _handle_link_activated(link); });
    // Kept so that a theme change can rewrite the link colours.
    _link_label = links;
    root->addWidget(links);
    root->addSpacing(4);

    root->addWidget(legal_links_label(this, [this](const QString& link) { _handle_link_activated(link); }));
    root->addSpacing(16);

    auto* tile = new QFrame(this);
    tile->setProperty("role", "tile");
    auto* tile_layout = new QVBoxLayout(tile);
    tile_layout->setContentsMargins(16, 12, 16, 14);
    tile_layout->setSpacing(8);
    auto* caption = new QLabel(tile);
    ui::set_text(caption, i18n::tr("扫码关注公众号，获取澄帆最新资讯与新功能测试资格"));
    caption->setProperty("role", "hint");
    caption->setAlignment(ABOUT_ALIGN_CENTER);
    caption->setWordWrap(true);
    tile_layout->addWidget(caption);
    _qr_label = new QLabel(tile);
    _qr_label->setAlignment(ABOUT_ALIGN_CENTER);
    const QString qr = asset("quenbro_qrcode.jpg");
    if (QFileInfo::exists(qr)) {
        // An undecodable file leaves the slot empty.
        const QPixmap image(qr);
        // The picture is fitted inside 145 x 145 without distortion: one of 725 x 290 pixels
        // becomes 145 x 58.
        if (!image.isNull()) _qr_label->setPixmap(image.scaled(145, 145, ABOUT_KEEP_ASPECT, ABOUT_SMOOTH));
    } else {
        ui::set_text(_qr_label, i18n::tr("[二维码]"));
    }
    tile_layout->addWidget(_qr_label);
    root->addWidget(tile);
}

// Translation comes first and the colours are replaced in its result, so a translated text has to
// keep the same two hex values or its links will not follow the theme.
QString AboutDialog::_links_html() {
    const ui::Palette& palette = ui::palette();
    QString text = i18n::tr(QString::fromUtf8(LINKS_TEMPLATE)).content();
    text.replace(QStringLiteral("#0078d4"), palette.value(QStringLiteral("accent_text")));
    text.replace(QStringLiteral("#8a8a8a"), palette.value(QStringLiteral("text_muted")));
    return text;
}

// The colours are baked into the label's HTML, so it needs new text after the theme changes. The
// null check covers a call made before _build_ui has set the label.
void AboutDialog::_on_theme_changed() {
    FluentFramelessDialogBase::_on_theme_changed();
    if (_link_label) _link_label->setText(_links_html());
}

// The legal links get the first look, and a true result ends the handling here. After that only
// "about" and "feedback" are known; another word does nothing.
void AboutDialog::_handle_link_activated(const QString& link) {
    if (handle_legal_link(link, this)) return;
    if (link == QLatin1String("about")) {
        open_url(QUrl(QString::fromLatin1(ABOUT_URL)));
        return;
    }
    if (link == QLatin1String("feedback")) _show_feedback_dialog();
}

void AboutDialog::_show_feedback_dialog() { run_feedback(this); }

// With a null parent the caller owns the window and has to delete it.
QDialog* make_about_window(QWidget* parent) { return new AboutDialog(parent); }

}  // namespace tarvo::views
