// The About window, its hover logo, the legal line and the feedback form.
#include "app/views/about_dialog.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/ui/native/widgets.h"
#include "app/ui/theme.h"
#include "app/utils/webhook_report.h"
#include "app/version/version.h"
#include "app/views/about_legal_links.h"
#include "app/views/licenses_dialog.h"
#include "support/chinese_interface.h"
#include "support/log_capture.h"
#include "support/scripted_http_server.h"
#include "support/wait_until.h"
#include "support/scoped_env.h"

namespace tarvo::views {
namespace {

using tarvo::testing::LogCapture;
using tarvo::testing::ScopedEnv;
using utils::Json;

// An image of `size` that is transparent but for an opaque block at `art`
// and the given single pixels.
QString write_image(const QTemporaryDir& dir, const char* name, QSize size, QRect art,
                    std::vector<std::pair<QPoint, int>> alpha_pixels = {}, bool with_alpha = true) {
    // RGB32 carries no alpha channel, so the saved PNG has none either and exercises the path for
    // images that cannot be trimmed.
    QImage image(size, with_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(with_alpha ? QColor(0, 0, 0, 0) : QColor(Qt::white));
    // QRect's bottom() and right() are inclusive, hence <=. A default QRect has top 0 and bottom
    // -1, so the loop never runs and the image stays fully transparent.
    for (int y = art.top(); y <= art.bottom(); ++y)
        for (int x = art.left(); x <= art.right(); ++x) image.setPixelColor(x, y, QColor(200, 30, 30, 255));
    // Painted after the block, so a listed pixel wins where the two overlap.
    for (const auto& [point, alpha] : alpha_pixels) image.setPixelColor(point, QColor(10, 10, 10, alpha));
    const QString path = dir.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// The dialogs read process-wide overrides for webhook settings, system facts, assets and theme.
// Tests set them freely, and TearDown puts each back so that no test depends on the one before it.
// The Chinese base fixture is why the expected texts are Chinese unless a test switches the
// language.
class AboutTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void TearDown() override {
        set_about_webhook_settings_for_tests(std::nullopt);
        set_system_facts_probe_for_tests(std::nullopt);
        set_about_assets_for_tests(std::nullopt);
        ui::reset_theme_for_tests();
        ChineseInterfaceTest::TearDown();
    }
    QTemporaryDir dir;
};

// ---- hover logo ----

TEST_F(AboutTest, TrimRectangleFollowsTheAlphaThreshold) {
    struct Row {
        const char* name;
        QRect art;
        std::vector<std::pair<QPoint, int>> pixels;
        bool with_alpha;
        std::optional<QRect> expected;
    };
    // The threshold sits between 23 and 24. The block covers x 20 to 59 and y 10 to 29; a visible
    // pixel at (2, 2) stretches that to x 2 to 59 and y 2 to 29, which is 58 by 28. An image with
    // nothing visible and one without alpha both give no bounds rather than an empty rectangle.
    const Row rows[] = {
        {"margins cut", QRect(20, 10, 40, 20), {}, true, QRect(20, 10, 40, 20)},
        {"alpha 23 is transparent", QRect(20, 10, 40, 20), {{QPoint(2, 2), 23}}, true, QRect(20, 10, 40, 20)},
        {"alpha 24 is visible", QRect(20, 10, 40, 20), {{QPoint(2, 2), 24}}, true, QRect(2, 2, 58, 28)},
        {"fully transparent", QRect(), {}, true, std::nullopt},
        {"no alpha channel", QRect(20, 10, 40, 20), {}, false, std::nullopt},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row writes its own file, trim0.png, trim1.png and so on, so that no row can be
        // answered with a result remembered for another row's path.
        const std::string name = "trim" + std::to_string(n++) + ".png";
        const QString path = write_image(dir, name.c_str(), QSize(100, 60), row.art, row.pixels, row.with_alpha);
        // The QImage route and the general entry point must agree, including on the rows that have
        // no bounds.
        EXPECT_EQ(HoverLogoWidget::_get_trim_bounds_with_qimage(path), row.expected);
        EXPECT_EQ(HoverLogoWidget::_get_trim_bounds(path), row.expected);
    }
    EXPECT_EQ(HoverLogoWidget::_get_trim_bounds_with_qimage(dir.filePath("missing.png")), std::nullopt);
}

TEST_F(AboutTest, LogosAreTrimmedScaledAndCachedOncePerSize) {
    const QString wide = write_image(dir, "wide.png", QSize(300, 300), QRect(50, 100, 80, 40));
    // The counter belongs to the process and earlier tests may have raised it, so the difference
    // is compared, not the absolute value.
    const int trims = about_trim_computations();
    const std::optional<QPixmap> big = HoverLogoWidget::_load_pixmap(wide, 200);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->size(), QSize(200, 100));  // the artwork's 2:1, longer side 200
    const std::optional<QPixmap> small = HoverLogoWidget::_load_pixmap(wide, 50);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->size(), QSize(50, 25));
    // Two sizes cost one trim computation: the bounds are shared per image, while each scaled
    // pixmap gets its own cache entry.
    EXPECT_EQ(about_trim_computations(), trims + 1);
    // Cache keys use the canonical path. The temporary folder may be reached through a symbolic
    // link, and then the path as written would not match the key.
    const QString key = QFileInfo(wide).canonicalFilePath();
    EXPECT_TRUE(about_pixmap_cache().count({key, 200}));
    EXPECT_TRUE(about_pixmap_cache().count({key, 50}));

    // An image without alpha is shown whole; a missing file stays missing,
    // even once it exists.
    const QString opaque = write_image(dir, "opaque.png", QSize(120, 60), QRect(0, 0, 10, 10), {}, false);
    // The coloured block is a 10 by 10 square, so trimming to it would give 60 by 60. The 2:1
    // result shows that the whole 120 by 60 image was scaled.
    EXPECT_EQ(HoverLogoWidget::_load_pixmap(opaque, 60)->size(), QSize(60, 30));
    const QString later = dir.filePath("later.png");
    EXPECT_FALSE(HoverLogoWidget::_load_pixmap(later, 60).has_value());
    write_image(dir, "later.png", QSize(10, 10), QRect(0, 0, 10, 10));
    EXPECT_FALSE(HoverLogoWidget::_load_pixmap(later, 60).has_value());
}

TEST_F(AboutTest, MissingBaseLogoShowsTheCaption) {
    const QString variant = write_image(dir, "v.png", QSize(40, 40), QRect(5, 5, 30, 30));
    // The variant is a valid image, so the missing base alone decides that the caption appears. A
    // hover picture without a base to fade from is not used.
    HoverLogoWidget logo(dir.filePath("none.png"), {variant}, 200);
    EXPECT_EQ(logo._normal_label->text(), QLatin1String("Studio Quenbro"));
    EXPECT_TRUE(logo._hover_label->isHidden());
    EXPECT_GE(logo.minimumHeight(), 120);
    EXPECT_EQ(logo._normal_effect, nullptr);
    // No opacity effects exist in the caption state, so the hover call must return before it
    // touches them and must not create an animation group.
    logo._animate_hover(true);
    EXPECT_EQ(logo._animation_group, nullptr);
    EXPECT_FALSE(logo.testAttribute(Qt::WA_Hover));
}

TEST_F(AboutTest, VariantsAreDrawnWithoutRepeatingTheLastOne) {
    const QString base = write_image(dir, "base.png", QSize(40, 40), QRect(5, 5, 30, 30));
    QStringList variants;
    for (const char* name : {"a.png", "b.png", "c.png"})
        variants << write_image(dir, name, QSize(40, 40), QRect(1, 1, 20, 20));
    // The path that does not exist is dropped in the constructor and the others keep their order.
    // A later draw can therefore not land on a picture that fails to load.
    HoverLogoWidget logo(base, variants + QStringList{dir.filePath("gone.png")}, 100);
    EXPECT_EQ(logo._hover_logo_paths, variants);
    // The base artwork is 30 by 30 once its margins are cut, so a longer side of 100 gives a
    // square widget.
    EXPECT_EQ(logo.size(), QSize(100, 100));
    QString last;  // empty before the first choice
    QSet<QString> seen;
    // With three variants and no immediate repeat, each later draw has two choices. If those are
    // equally likely, the chance of one variant staying unseen for 60 draws is far below one in a
    // billion, so the count of 3 does not hang on luck.
    for (int i = 0; i < 60; ++i) {
        logo._select_random_hover_logo();
        ASSERT_TRUE(logo._current_hover_path.has_value());
        EXPECT_NE(*logo._current_hover_path, last);
        last = *logo._current_hover_path;
        seen.insert(last);
    }
    EXPECT_EQ(seen.size(), 3);

    // With a single variant the no-repeat rule has to give way, otherwise the second hover would
    // find nothing to show.
    HoverLogoWidget single(base, {variants[0]}, 100);
    for (int i = 0; i < 3; ++i) {
        single._select_random_hover_logo();
        EXPECT_EQ(single._current_hover_path, std::optional<QString>(variants[0]));
    }
    // An empty list leaves the choice unset instead of indexing into nothing.
    HoverLogoWidget none(base, {}, 100);
    none._select_random_hover_logo();
    EXPECT_FALSE(none._current_hover_path.has_value());
}

TEST_F(AboutTest, CrossFadesKeepTheOpacitiesInStep) {
    const QString base = write_image(dir, "base.png", QSize(40, 40), QRect(5, 5, 30, 30));
    const QString variant = write_image(dir, "v.png", QSize(40, 40), QRect(1, 1, 20, 20));
    HoverLogoWidget logo(base, {variant}, 100);
    logo.show();
    EXPECT_DOUBLE_EQ(logo._normal_effect->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(logo._hover_effect->opacity(), 0.0);
    // The events are sent straight to the widget, so the test does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&logo, &enter);
    EXPECT_EQ(logo._current_hover_path, std::optional<QString>(variant));
    ASSERT_NE(logo._animation_group, nullptr);
    // Time is moved by hand so a loaded machine cannot skip the middle.
    logo._animation_group->setCurrentTime(110);
    const double normal_mid = logo._normal_effect->opacity();
    EXPECT_LT(normal_mid, 1.0);
    EXPECT_GT(normal_mid, 0.0);
    // Both tracks have to share one duration and one easing curve. If they differed, the sum would
    // drift from 1 midway and the logo would dim or brighten during the fade.
    EXPECT_NEAR(normal_mid + logo._hover_effect->opacity(), 1.0, 1e-9);

    // Leaving halfway: the fade back starts where the fade-in stopped and
    // lasts the full time.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&logo, &leave);
    // Read the group again after the leave event, because the fade back may live in a new group
    // and the earlier pointer must not be relied on.
    QParallelAnimationGroup* back = logo._animation_group;
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->animationCount(), 2);
    // Track 0 drives the normal logo and track 1 the hover logo. The target check below confirms
    // the first before its values are read.
    auto* normal = qobject_cast<QPropertyAnimation*>(back->animationAt(0));
    auto* hover = qobject_cast<QPropertyAnimation*>(back->animationAt(1));
    EXPECT_EQ(normal->targetObject(), logo._normal_effect);
    EXPECT_NEAR(normal->startValue().toDouble(), normal_mid, 1e-9);
    EXPECT_DOUBLE_EQ(normal->endValue().toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(hover->endValue().toDouble(), 0.0);
    EXPECT_EQ(normal->duration(), 220);
    EXPECT_EQ(hover->duration(), 220);
    // The sample times cover both ends, uneven points between them and the last millisecond before
    // the end, where a rounding difference between the tracks would show.
    for (int ms : {0, 30, 80, 150, 219, 220}) {
        back->setCurrentTime(ms);
        EXPECT_NEAR(logo._normal_effect->opacity() + logo._hover_effect->opacity(), 1.0, 1e-9) << ms;
    }
    EXPECT_DOUBLE_EQ(logo._normal_effect->opacity(), 1.0);
    // Re-entering during the fade-out fades in from where it stands.
    back->setCurrentTime(100);
    const double normal_now = logo._normal_effect->opacity();
    QApplication::sendEvent(&logo, &enter);
    // The direction is reversed again: track 0 now runs from the present opacity down to 0.
    // Starting from 1.0 instead would make the logo jump when the pointer returns early.
    auto* again = qobject_cast<QPropertyAnimation*>(logo._animation_group->animationAt(0));
    EXPECT_NEAR(again->startValue().toDouble(), normal_now, 1e-9);
    EXPECT_DOUBLE_EQ(again->endValue().toDouble(), 0.0);
}

// ---- the About window ----

TEST_F(AboutTest, WindowIsFixedAndShowsNameVersionAndTile) {
    AboutDialog about;
    // Equal minimum and maximum are what fix the window. The size alone would also match a
    // resizable one.
    EXPECT_EQ(about.minimumSize(), QSize(420, 480));
    EXPECT_EQ(about.maximumSize(), QSize(420, 480));
    EXPECT_EQ(about.size(), QSize(420, 480));
    EXPECT_FALSE(about.isSizeGripEnabled());
    const Qt::WindowFlags flags = about.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 Tarvo"));

    // Labels are searched by text rather than position, so the layout can be rearranged without
    // breaking the test. The two spaces after the version word are part of the expected text.
    QStringList texts;
    for (QLabel* label : about.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(version::get_app_name()));
    EXPECT_TRUE(texts.contains(QStringLiteral("版本  ") + version::get_app_version()));
    EXPECT_TRUE(texts.contains(QStringLiteral("扫码关注公众号，获取澄帆最新资讯与新功能测试资格")));
    // The shipped QR image, fitted into 145 x 145.
    ASSERT_NE(about._qr_label, nullptr);
    const QPixmap qr = about._qr_label->pixmap();
    ASSERT_FALSE(qr.isNull());
    EXPECT_LE(qr.width(), 145);
    EXPECT_LE(qr.height(), 145);
    ASSERT_NE(about.findChild<QLabel*>(QStringLiteral("aboutLegalLinks")), nullptr);
    // The shipped logo loads: no caption fallback.
    EXPECT_NE(about._logo->_normal_effect, nullptr);
    // Variants that cannot be found are dropped by the logo widget, so this counts pictures that
    // were really located and not just names in a list.
    EXPECT_EQ(about._logo->_hover_logo_paths.size(), 7);

    // The language is changed before a second dialog is built. Nothing here claims that a window
    // already open relabels itself.
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    AboutDialog english;
    QStringList english_texts;
    for (QLabel* label : english.findChildren<QLabel*>()) english_texts << label->text();
    EXPECT_TRUE(english_texts.contains(QStringLiteral("Version  ") + version::get_app_version()));
    EXPECT_TRUE(english._link_label->text().contains(QStringLiteral(">Report a problem</a>")));
}

TEST_F(AboutTest, LinksFollowTheThemeAndDispatch) {
    AboutDialog about;
    // The colours are written into the rich text itself, so a theme change has to rebuild the
    // label's text. The accent must come from the palette and not from a fixed value.
    const QString light_accent = ui::LIGHT_PALETTE.value(QStringLiteral("accent_text"));
    EXPECT_TRUE(about._link_label->text().contains(QStringLiteral("color:") + light_accent));
    EXPECT_FALSE(about._link_label->text().contains(QStringLiteral("#0078d4")));
    ui::apply(qApp, QStringLiteral("dark"));
    const QString dark_accent = ui::DARK_PALETTE.value(QStringLiteral("accent_text"));
    const QString dark_muted = ui::DARK_PALETTE.value(QStringLiteral("text_muted"));
    // If both palettes had the same accent, the checks below would pass on text that was never
    // rebuilt.
    ASSERT_NE(dark_accent, light_accent);
    EXPECT_EQ(about._link_label->text().count(QStringLiteral("color:") + dark_accent), 2);
    EXPECT_TRUE(about._link_label->text().contains(QStringLiteral("color:") + dark_muted));
    auto* legal = about.findChild<QLabel*>(QStringLiteral("aboutLegalLinks"));
    EXPECT_TRUE(legal->text().contains(QStringLiteral("color:") + dark_accent));

    std::vector<QUrl> opened;
    int feedbacks = 0;
    // Both actions are replaced so that the test opens neither a browser nor the modal feedback
    // form.
    about.open_url = [&](const QUrl& url) { opened.push_back(url); };
    about.run_feedback = [&](QWidget* parent) {
        EXPECT_EQ(parent, &about);
        ++feedbacks;
    };
    about._handle_link_activated(QStringLiteral("about"));
    about._handle_link_activated(QStringLiteral("feedback"));
    // A link name the window does not know must do nothing: one opened page and one feedback call
    // remain the totals.
    about._handle_link_activated(QStringLiteral("elsewhere"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(ABOUT_URL)));
    EXPECT_EQ(feedbacks, 1);
    // The links line's own signal reaches the dispatcher.
    emit about._link_label->linkActivated(QStringLiteral("feedback"));
    EXPECT_EQ(feedbacks, 2);
}

// ---- legal line ----

TEST_F(AboutTest, LegalLineListsItsLinksAndOpensTheLicences) {
    const auto links = legal_links();
    ASSERT_FALSE(links.empty());
    // The licence link comes last. The number of links is left open here and is compared with the
    // anchors in the rich text instead.
    EXPECT_EQ(links.back(), std::make_pair(QStringLiteral("licenses"), QStringLiteral("开源许可")));
    const QString html = legal_links_html();
    EXPECT_TRUE(html.endsWith(QStringLiteral("<a href=\"licenses\" style=\"color:") +
                              ui::palette().value(QStringLiteral("accent_text")) +
                              QStringLiteral(";text-decoration:none;font-size:12px;\">开源许可</a>")));
    EXPECT_EQ(html.count(QStringLiteral("<a ")), static_cast<int>(links.size()));

    QWidget parent;
    std::vector<QString> clicked;
    QLabel* label = legal_links_label(&parent, [&](const QString& link) { clicked.push_back(link); });
    EXPECT_EQ(label->parent(), &parent);
    // A QLabel that opens external links itself does not emit linkActivated, so the callback
    // depends on this staying off.
    EXPECT_FALSE(label->openExternalLinks());
    emit label->linkActivated(QStringLiteral("licenses"));
    EXPECT_EQ(clicked, std::vector<QString>{QStringLiteral("licenses")});
    // The theme subscription has to end with the label, although the parent is still alive. A
    // refresh that outlived it would write to freed memory.
    delete label;
    ui::apply(qApp, QStringLiteral("dark"));  // no refresh reaches the deleted label

    // Names are matched exactly, case included. A false return tells the caller that the link was
    // not a legal one, and no dialog is opened.
    for (const char* other : {"about", "", "Licenses"}) EXPECT_FALSE(handle_legal_link(QString::fromLatin1(other), &parent));
    QWidget* licences_parent = nullptr;
    // The licences dialog is modal, so handle_legal_link does not return until it closes. The
    // timer must be started first: it fires inside the dialog's own event loop, notes the parent
    // and clicks the close button. Without it the call below would block for good.
    QTimer::singleShot(50, [&] {
        if (auto* dialog = qobject_cast<LicensesDialog*>(QApplication::activeModalWidget())) {
            licences_parent = dialog->parentWidget();
            dialog->close_button->click();
        }
    });
    EXPECT_TRUE(handle_legal_link(QStringLiteral("licenses"), &parent));
    EXPECT_EQ(licences_parent, &parent);
}

TEST_F(AboutTest, LicencesDialogShowsTheLoadersTextOrTheFallback) {
    LicensesDialog shown(nullptr, [] { return QStringLiteral("zlib: Zlib licence"); });
    EXPECT_EQ(shown.text_view->toPlainText(), QLatin1String("zlib: Zlib licence"));
    EXPECT_TRUE(shown.text_view->isReadOnly());
    EXPECT_EQ(shown.minimumSize(), QSize(480, 360));
    // Capturing starts after the first dialog, so the single log line belongs to the loader that
    // fails.
    LogCapture log;
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void. The exception must be caught inside the constructor and turned into the
    // fallback text.
    LicensesDialog failed(nullptr, []() -> QString { throw std::runtime_error("not UTF-8"); });
    EXPECT_EQ(failed.text_view->toPlainText(), QStringLiteral("无法读取开源许可信息。"));
    EXPECT_EQ(log.count_containing(QStringLiteral("Reading the third-party notices failed")), 1);
}

// ---- feedback form ----

TEST_F(AboutTest, BytesAndConfiguration) {
    // An absent, zero or negative size reads as unknown. The known ones are divided by 2^30: 2^34
    // gives 16.0 and 3 * 2^29 gives 1.5.
    EXPECT_EQ(_format_bytes_gib(std::nullopt), QStringLiteral("未知"));
    EXPECT_EQ(_format_bytes_gib(0), QStringLiteral("未知"));
    EXPECT_EQ(_format_bytes_gib(-5), QStringLiteral("未知"));
    EXPECT_EQ(_format_bytes_gib(qint64(1) << 34), QStringLiteral("16.0 GiB"));
    EXPECT_EQ(_format_bytes_gib(qint64(3) << 29), QStringLiteral("1.5 GiB"));

    ScopedEnv url("PELSA_WEBHOOK_FEISHU_FEEDBACK");
    ScopedEnv keyword("PELSA_WEBHOOK_FEISHU_FEEDBACK_KEYWORD");
    EXPECT_EQ(_feedback_webhook_url(), QString());
    utils::WebhookSettings table;
    // The spaces around the address are deliberate: the lookup must strip them before the address
    // is used.
    table["feedback"]["feishu"] = {{"url", " https://hook.example/abc "}, {"keyword", "kw"}};
    set_about_webhook_settings_for_tests(table);
    EXPECT_EQ(_feedback_webhook_url(), QStringLiteral("https://hook.example/abc"));
    EXPECT_EQ(_feedback_webhook_keyword(), QStringLiteral("kw"));
    // The table still holds a usable address, so an empty result shows that precedence goes by the
    // variable being set, not by its having content.
    url.set(QByteArray("   "));  // set but blank: overrides the table
    EXPECT_EQ(_feedback_webhook_url(), QString());
    table.erase("feedback");
    // Another channel's address must not be borrowed when the feedback entry is absent. The
    // variable is cleared as well, since otherwise its blank value would hide the table and the
    // check would prove nothing.
    table["other"]["feishu"] = {{"url", "https://hook.example/x"}};
    set_about_webhook_settings_for_tests(table);
    url.set(std::nullopt);
    EXPECT_EQ(_feedback_webhook_url(), QString());
}

TEST_F(AboutTest, SnapshotHasTwelveLinesAndUnknownFacts) {
    // The probe reports zero physical cores and leaves the other facts at their defaults. Zero
    // cores and an unreported memory size must both read as unknown.
    set_system_facts_probe_for_tests(SystemFactsProbe([] {
        SystemFacts facts;
        facts.physical_cores = 0;
        return facts;
    }));
    const QStringList lines = _collect_feedback_system_info().split(QLatin1Char('\n'));
    // The checks below go by line index, so a fact that brought its own line break would shift
    // them all. Stop here if the count is off.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("采集时间：")));
    EXPECT_EQ(lines[1], QStringLiteral("应用版本：%1 %2").arg(version::get_app_name(), version::get_app_version()));
    // The logical count comes from Qt and not from the probe, so it stays known while the physical
    // one is not.
    EXPECT_EQ(lines[6], QStringLiteral("CPU 核心：物理 未知 / 逻辑 %1").arg(QThread::idealThreadCount()));
    EXPECT_EQ(lines[7], QStringLiteral("物理内存：未知"));
    // The available area is reported, which leaves out space taken by task bars and docks and can
    // be smaller than the full screen.
    EXPECT_EQ(lines[10], QStringLiteral("屏幕分辨率：%1x%2")
                             .arg(QGuiApplication::primaryScreen()->availableGeometry().width())
                             .arg(QGuiApplication::primaryScreen()->availableGeometry().height()));
    EXPECT_EQ(lines[11], QStringLiteral("启动目录：") + QDir::currentPath());
}

TEST_F(AboutTest, MessageTitleCutsAndSignature) {
    ScopedEnv keyword("PELSA_WEBHOOK_FEISHU_FEEDBACK_KEYWORD");
    ScopedEnv secret("PELSA_WEBHOOK_FEISHU_FEEDBACK_SECRET");
    // Trimming must come before the cut at 3500 characters. Cutting first would keep the two
    // leading spaces and leave 3498 letters after the trim.
    const QString long_text = QStringLiteral("  ") + QString(5000, QLatin1Char('x')) + QStringLiteral("  ");
    Json plain = _build_feedback_feishu_payload(long_text, QString(7000, QLatin1Char('i')));
    std::vector<std::string> keys;
    for (auto it = plain.begin(); it != plain.end(); ++it) keys.push_back(it.key());
    // The keys appear in insertion order. Sorted keys would put "content" before "msg_type", so
    // this also fixes the kind of JSON object in use.
    EXPECT_EQ(keys, (std::vector<std::string>{"msg_type", "content"}));
    const Json& post = plain["content"]["post"]["zh_cn"];
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^【Tarvo 问题反馈】\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromStdString(post["title"].get<std::string>()))
                    .hasMatch());
    // Nine paragraphs make up the message. Number 5 holds the user's words and number 8 the system
    // information, which is cut at 6000; the letters are ASCII, so bytes and characters count the
    // same.
    ASSERT_EQ(post["content"].size(), 9u);
    EXPECT_EQ(post["content"][0][0], (Json{{"tag", "text"}, {"text", "来源：About 页面反馈"}}));
    EXPECT_EQ(post["content"][5][0]["text"].get<std::string>(), std::string(3500, 'x'));
    EXPECT_EQ(post["content"][8][0]["text"].get<std::string>().size(), 6000u);
    // Text that is blank after trimming is replaced by a placeholder, so the paragraph is not sent
    // empty.
    EXPECT_EQ(_build_feedback_feishu_payload(QStringLiteral("   "), QString())["content"]["post"]["zh_cn"]["content"][5]
                  [0]["text"],
              "(空白反馈)");

    keyword.set(QByteArray("Tarvo"));
    secret.set(QByteArray("s3cret"));
    const Json signed_message = _build_feedback_feishu_payload(QStringLiteral("text"), QStringLiteral("info"));
    keys.clear();
    for (auto it = signed_message.begin(); it != signed_message.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"msg_type", "content", "timestamp", "sign"}));
    // The signature is recomputed from the timestamp inside the message. Taking the clock again
    // could fall into the next second and give a different signature.
    const qint64 stamp = std::stoll(signed_message["timestamp"].get<std::string>());
    EXPECT_EQ(signed_message["sign"].get<std::string>(), utils::feishu_gen_sign(stamp, QStringLiteral("s3cret")).toStdString());
    // The keyword is placed in brackets directly before the date, so the 2 that follows is the
    // first digit of the year.
    EXPECT_TRUE(QString::fromStdString(signed_message["content"]["post"]["zh_cn"]["title"].get<std::string>())
                    .startsWith(QStringLiteral("【Tarvo 问题反馈】 [Tarvo]2")));
    // The secret goes into the signature but must not appear anywhere in the message, so the whole
    // serialized text is searched.
    EXPECT_EQ(signed_message.dump().find("s3cret"), std::string::npos);
}

TEST_F(AboutTest, SendOutcomesNeverQuoteTheWebhookAddress) {
    const QString address = QStringLiteral("https://open.feishu.example/open-apis/bot/v2/hook/TOKEN-123");
    ScopedEnv url("PELSA_WEBHOOK_FEISHU_FEEDBACK", address.toUtf8());
    // Builds a poster whose transport succeeds with the given reply. The body is captured by value
    // because the poster outlives this call.
    auto reply = [](Json body) {
        return utils::JsonPoster([body](const QString&, const Json&) { return utils::PostResult{true, body, {}}; });
    };
    struct Row {
        const char* name;
        utils::JsonPoster poster;
        bool success;
        QString message;
    };
    // A delivered request is not yet a success: the reply must be an object with code 0. A reply
    // with StatusCode but no code fails, and its missing fields print as None. In the last two
    // rows the transport error itself carries the address. An exact match is replaced by a marker
    // that leaves the query behind; a differently escaped spelling escapes that match, so the URL
    // is cut after its host.
    const Row rows[] = {
        {"code 0", reply(Json{{"code", 0}, {"msg", "ok"}}), true, QStringLiteral("反馈已发送，感谢你的反馈。")},
        {"no code", reply(Json{{"StatusCode", 0}}), false, QStringLiteral("发送失败：飞书返回错误: code=None, msg=None")},
        {"error code", reply(Json{{"code", 19021}, {"msg", "sign match fail"}}), false,
         QStringLiteral("发送失败：飞书返回错误: code=19021, msg=sign match fail")},
        {"not an object", reply(Json::array()), false, QStringLiteral("发送失败：reply is not a JSON object")},
        {"transport names the address",
         utils::JsonPoster([address](const QString&, const Json&) {
             return utils::PostResult{false, Json(), QStringLiteral("Could not connect to ") + address + QStringLiteral("?x=1")};
         }),
         false, QStringLiteral("发送失败：Could not connect to <webhook>?x=1")},
        {"another form of the address",
         utils::JsonPoster([](const QString&, const Json&) {
             return utils::PostResult{false, Json(), QStringLiteral("HTTP 404 for https://open.feishu.example/open-apis/bot/v2/hook/TOKEN%2D123")};
         }),
         false, QStringLiteral("发送失败：HTTP 404 for https://open.feishu.example/…")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row keeps the failure count from carrying over.
        LogCapture log;
        const auto [success, message] = _feedback_submit_outcome(QStringLiteral("text"), QStringLiteral("info"), row.poster);
        EXPECT_EQ(success, row.success);
        EXPECT_EQ(message, row.message);
        // The log is checked as well as the message. The shorter word TOKEN matches both the plain
        // and the escaped spelling of the address.
        for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("TOKEN"))) << line.toStdString();
        EXPECT_EQ(log.count_containing(QStringLiteral("问题反馈发送失败: ")), row.success ? 0 : 1);
    }
}

TEST_F(AboutTest, FormChecksTheTextAndReportsTheOutcome) {
    ScopedEnv url("PELSA_WEBHOOK_FEISHU_FEEDBACK");
    FeedbackDialog form;
    EXPECT_EQ(form.size(), QSize(560, 580));
    auto* info = form.findChild<QPlainTextEdit*>(QStringLiteral("feedbackSystemInfo"));
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isReadOnly());
    EXPECT_EQ(info->toPlainText(), form._system_info_text);
    std::vector<std::pair<bool, QString>> boxes;  // (warning, title)
    // Replaces the message box, which would otherwise wait for a click. The flag and title are
    // recorded so the refusals can be told apart.
    form.notify = [&](QWidget* parent, bool warning, const QString& title, const QString&) {
        EXPECT_EQ(parent, &form);
        boxes.emplace_back(warning, title);
    };
    std::vector<std::function<void()>> started;
    // The work is stored and not run, which lets the test look at the form while sending is still
    // pending.
    form.run_in_background = [&](std::function<void()> work) { started.push_back(std::move(work)); };
    int posts = 0;
    Json sent;
    form.poster = [&](const QString& to, const Json& message) {
        ++posts;
        EXPECT_EQ(to, QStringLiteral("https://hook.example/t"));
        sent = message;
        return utils::PostResult{true, Json{{"code", 0}}, {}};
    };

    // Length is measured after trimming: "abc" has 3 characters and is refused, while "abcd" has 4
    // and gets as far as the address check. The length check therefore comes first.
    form._feedback_edit->setPlainText(QStringLiteral("  abc  "));
    form._start_submit();
    EXPECT_EQ(boxes.back(), std::make_pair(true, QStringLiteral("反馈内容过短")));
    form._feedback_edit->setPlainText(QStringLiteral(" abcd "));
    form._start_submit();
    EXPECT_EQ(boxes.back(), std::make_pair(true, QStringLiteral("未配置反馈通道")));
    // A refusal must start no work and leave the button usable for another try.
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(form._send_button->isEnabled());

    url.set(QByteArray("https://hook.example/t"));
    form._start_submit();
    ASSERT_EQ(started.size(), 1u);
    // The button is disabled as soon as the work is handed over, so a second click cannot send the
    // same feedback twice.
    EXPECT_FALSE(form._send_button->isEnabled());
    EXPECT_EQ(form._send_button->text(), QStringLiteral("发送中..."));
    started[0]();
    // The outcome may return to the form as a queued event, so the queue is run before the results
    // are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(sent["content"]["post"]["zh_cn"]["content"][5][0]["text"], "abcd");
    EXPECT_EQ(boxes.back(), std::make_pair(false, QStringLiteral("反馈已发送")));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(form._send_button->isEnabled());
    EXPECT_EQ(form._send_button->text(), QStringLiteral("发送反馈"));

    // A failure keeps the form open with the text.
    FeedbackDialog again;
    again.notify = form.notify;
    again.notify = [&](QWidget*, bool warning, const QString& title, const QString&) { boxes.emplace_back(warning, title); };
    again.poster = [](const QString&, const Json&) { return utils::PostResult{true, Json{{"code", 1}}, {}}; };
    again._feedback_edit->setPlainText(QStringLiteral("still here"));
    // Calls the sending step directly, without the checks in _start_submit. The outcome has been
    // reported by the time it returns, so no events need to be processed.
    again._submit_feedback(QStringLiteral("still here"));
    EXPECT_EQ(boxes.back(), std::make_pair(true, QStringLiteral("发送失败")));
    // Rejected is also a dialog's initial result, so this says that the form was never accepted,
    // not that it was closed.
    EXPECT_EQ(again.result(), QDialog::Rejected);
    EXPECT_EQ(again._feedback_edit->toPlainText(), QStringLiteral("still here"));

    // A result that arrives after the form has gone is dropped.
    std::function<void()> orphan;
    {
        FeedbackDialog closing;
        closing.run_in_background = [&](std::function<void()> work) { orphan = std::move(work); };
        // This poster refers to the test's own variables and not to the dialog, so it can still be
        // called once the dialog is gone.
        closing.poster = form.poster;
        closing._feedback_edit->setPlainText(QStringLiteral("late result"));
        closing._start_submit();
    }
    ASSERT_TRUE(orphan);
    // The work runs with its form already destroyed. It may still post, but the result must find
    // out that the form is gone and not reach it through a plain pointer.
    orphan();
    QCoreApplication::processEvents();
}


TEST_F(AboutTest, MissingOrBrokenAssetsLeaveTheRestOfTheWindow) {
    // An empty folder stands in for the shipped assets, so the QR image and the logo are both
    // missing at once.
    set_about_assets_for_tests(dir.path());
    {
        AboutDialog about;
        EXPECT_EQ(about._qr_label->text(), QStringLiteral("[二维码]"));
        EXPECT_EQ(about._logo->_normal_label->text(), QLatin1String("Studio Quenbro"));
        EXPECT_NE(about._link_label, nullptr);
    }
    QFile broken(dir.filePath("quenbro_qrcode.jpg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a jpeg");
    // Closing flushes the bytes to disk before the next dialog reads the file.
    broken.close();
    AboutDialog about;
    // A file that exists but cannot be decoded leaves the label blank. The placeholder text is
    // kept for a file that is missing.
    EXPECT_TRUE(about._qr_label->text().isEmpty());
    EXPECT_TRUE(about._qr_label->pixmap().isNull());
}

TEST_F(AboutTest, SendingRunsOffTheInterfaceThreadAndComesBack) {
    tarvo::testing::ScriptedHttpServer hook;
    std::string body;
    // The reply reports an error code over a working connection, so the test covers the trip
    // through the worker and the failure path together.
    hook.server().Post("/hook/TOKEN-9", [&](const httplib::Request& request, httplib::Response& response) {
        body = request.body;
        response.set_content(R"({"code":1,"msg":"bad"})", "application/json");
    });
    hook.start();
    ScopedEnv url("PELSA_WEBHOOK_FEISHU_FEEDBACK", hook.url(QStringLiteral("/hook/TOKEN-9")).toUtf8());
    FeedbackDialog form;
    std::vector<QString> shown;
    // Only the message box is replaced. The background runner and the poster stay as built, so a
    // real request is sent.
    form.notify = [&](QWidget*, bool, const QString&, const QString& text) { shown.push_back(text); };
    form._feedback_edit->setPlainText(QStringLiteral("the cue list froze"));
    form._start_submit();
    // The answer arrives later from other work, so the test waits up to 8 seconds. The assertion
    // also guards the access to the first message below.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !shown.empty(); }, 8000));
    EXPECT_EQ(shown[0], QStringLiteral("发送失败：飞书返回错误: code=1, msg=bad"));
    EXPECT_NE(body.find("the cue list froze"), std::string::npos);
    EXPECT_TRUE(form._send_button->isEnabled());
    EXPECT_NE(form.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace tarvo::views
