/*
 * Exercises one subtitle window through its calls and through internal fields that the tests read
 * and set directly. Most tests start from a fixture with a two-cue list, a player and a window
 * attached to it; styles, screen configurations and setters go in, and labels, fonts, transforms
 * and geometry are read back. Text reaches the labels after the output flag, blackout, character
 * filter and language choice have been applied, so tests set those before showing a cue. The
 * interface language is shared state and is set to Chinese before texts are compared. A field set
 * by hand often needs its update call afterwards.
 */
#include "app/views/enhanced_subtitle_window.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsView>
#include <QImage>
#include <QMediaPlayer>
#include <QLabel>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/player.h"
#include "app/i18n/i18n.h"
#include "app/utils/character_manager.h"
#include "app/comm/slideshow_config.h"
#include "app/ui/slideshow_overlay.h"
#include "support/log_capture.h"
#include "support/tiny_video.h"
#include "support/wait_until.h"
#include "app/views/subtitle_content_widget.h"

using tarvo::core::FitMode;
using tarvo::core::OutputRegionMode;
using tarvo::core::Rotation;
using tarvo::core::SubtitlePlayer;
using tarvo::core::SubtitleWindowScreenConfig;
using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::views::EnhancedSubtitleWindow;

namespace {

tarvo::models::CuePtr make_cue(qint64 id, std::optional<QString> character, const QString& line) {
    return std::make_shared<Cue>(id, std::move(character), line);
}

// The window holds a raw pointer to the player, so it is declared last and destroyed first. The
// first cue has outer spaces and an English translation, the second has neither, so trimming and
// the fallback to the source line show up in ordinary display tests.
struct Fixture {
    std::shared_ptr<CueList> cues = std::make_shared<CueList>();
    std::unique_ptr<SubtitlePlayer> player;
    std::unique_ptr<EnhancedSubtitleWindow> window;

    explicit Fixture(int window_id = 1) {
        tarvo::i18n::set_current_language_for_tests("zh");  // texts below are checked in Chinese
        cues->push_back(make_cue(1, QStringLiteral("Anna"), QStringLiteral(" Hallo ")));
        cues->push_back(make_cue(2, QStringLiteral("Ben"), QStringLiteral("Tere")));
        (*cues)[0]->set_translation(QStringLiteral("en"), QStringLiteral("Hello"));
        player = std::make_unique<SubtitlePlayer>(cues);
        // The output flag must be on, because display_cue leaves the labels alone for an inactive
        // window.
        player->set_window_active(window_id, true);
        window = std::make_unique<EnhancedSubtitleWindow>(window_id, player.get());
    }
    QString primary() const { return window->primary_label->text(); }
    QString secondary() const { return window->secondary_label->text(); }
};

// Builds the expected label text at the default line height. The argument must already be escaped
// and use <br/> for breaks, since nothing is converted here.
QString wrapped(const QString& text) { return QStringLiteral("<div style=\"line-height:120%;\">") + text + "</div>"; }

}  // namespace

TEST(EnhancedSubtitleWindow, ConstructionDefaultsAndRegistration) {
    tarvo::i18n::set_current_language_for_tests("zh");
    SubtitlePlayer player(std::make_shared<CueList>());
    // The flag is set before the window exists, so the constructor has to pick it up from the
    // player.
    player.set_second_language_active(2, true);
    EnhancedSubtitleWindow window(2, &player);
    EXPECT_EQ(window.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("字幕窗口 2"));
    EXPECT_EQ(window.centralWidget(), window._canvas_view);
    EXPECT_EQ(window._canvas_view->objectName(), "SubtitleCanvasView");
    EXPECT_EQ(window._canvas_proxy->parentItem(), window._canvas_clip);
    EXPECT_EQ(window._canvas_proxy->widget(), window._content_widget);
    EXPECT_EQ(window.primary_label, window._content_widget->primary_label);
    EXPECT_TRUE(window._adjustment_overlay->isHidden());
    // A one-language window keeps the second line hidden even when the flag is on.
    EXPECT_TRUE(window.secondary_label->isHidden());
    EXPECT_TRUE(window.separator->isHidden());
    bool registered = false;
    // Looks for the pair of id and object anywhere in the list, so its position there does not
    // matter.
    for (const auto& [id, object] : player.subtitle_windows) registered |= id == 2 && object == &window;
    EXPECT_TRUE(registered);

    // Fonts are set in pixels but configured in points: 48 pt × 96 / 72 = 64 px, and 36 pt gives
    // 48 px.
    EXPECT_EQ(window.primary_label->font().pixelSize(), 64);
    EXPECT_TRUE(window.primary_label->font().bold());
    EXPECT_EQ(window.secondary_label->font().pixelSize(), 48);
    EXPECT_TRUE(window.secondary_label->styleSheet().contains("#cccccc"));
    EXPECT_TRUE(window._resize_timer->isSingleShot());
    EXPECT_EQ(window._resize_timer->interval(), 50);

    const auto info = window.get_window_info();
    std::vector<std::string> keys;
    for (const auto& item : info.items()) keys.push_back(item.key());
    // Comparing whole vectors fixes the order of the keys as well as their names; the JSON object
    // keeps insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"window_id", "is_visible", "is_fullscreen", "is_dragging",
                                              "auto_font_scale_enabled", "position", "size", "logical_size",
                                              "detected_output_size", "output_region", "resolution_source", "rotation",
                                              "fit_mode", "second_language_active"}));
    EXPECT_EQ(info["is_visible"], false);
    EXPECT_EQ(info["size"], tarvo::utils::Json::array({800, 600}));
    EXPECT_EQ(info["logical_size"], tarvo::utils::Json::array({800, 600}));
    EXPECT_EQ(info["output_region"], tarvo::utils::Json::array({0, 0, 800, 600}));
    EXPECT_EQ(info["resolution_source"], "auto");
    EXPECT_EQ(info["rotation"], 0);
    EXPECT_EQ(info["fit_mode"], "fit");
    EXPECT_EQ(info["second_language_active"], true);
}

// The requested spacing counts while the second language is on. With it off the gap is 0 whatever
// is passed, so a single line is not pushed off centre by an empty partner.
TEST(EnhancedSubtitleWindow, LanguageSpacingFollowsSecondLanguageFlag) {
    Fixture f;
    f.window->update_layout(30);
    EXPECT_EQ(f.window->_content_widget->layout->spacing(), 0);
    f.player->set_second_language_active(1, true);
    f.window->update_layout(30);
    EXPECT_EQ(f.window->_content_widget->layout->spacing(), 30);
}

TEST(EnhancedSubtitleWindow, ScaleFactorAndFontSizes) {
    Fixture f;
    auto& w = *f.window;
    struct Case {
        int width, height;
        double scale;
        int primary_px, secondary_px;
    };
    // The scales match the shorter side divided by 600, held between 0.5 and 3.0: 1080 / 600 = 1.8
    // in either orientation, 2160 / 600 = 3.6 is cut to 3.0, and 240 / 600 = 0.4 is raised to 0.5.
    // Points are cut to whole numbers before they become pixels: 48 × 1.8 = 86.4, so 86 pt, which
    // is 114.67 and rounds to 115 px.
    const Case cases[] = {{1920, 1080, 1.8, 115, 85}, {1080, 1920, 1.8, 115, 85}, {1280, 720, 1.2, 76, 57},
                          {3840, 2160, 3.0, 192, 144}, {320, 240, 0.5, 32, 24}};
    for (const auto& c : cases) {
        SubtitleWindowScreenConfig config(1);
        config.resolution_source = tarvo::core::ResolutionSource::CUSTOM;
        config.custom_width = c.width;
        config.custom_height = c.height;
        config.auto_font_scale = true;
        w.apply_screen_config(config, std::pair<double, double>(1920, 1080));
        EXPECT_DOUBLE_EQ(w.compute_scale_factor(), c.scale) << c.width << "x" << c.height;
        EXPECT_EQ(w.primary_label->font().pixelSize(), c.primary_px) << c.width;
        EXPECT_EQ(w.secondary_label->font().pixelSize(), c.secondary_px) << c.width;
    }
    // Fractions of the reference size are cut off. A single number is not a pair and leaves the
    // old reference in place; a pair containing NaN falls back to 800×600 as a whole, so the valid
    // 3.0 is dropped too.
    w.set_auto_font_scale_enabled(true, {1920.9, 1080.2});
    EXPECT_EQ(w._font_scale_reference_size, std::make_pair(1920, 1080));
    w.set_auto_font_scale_enabled(true, {1.0});
    EXPECT_EQ(w._font_scale_reference_size, std::make_pair(1920, 1080));
    w.set_auto_font_scale_enabled(true, {std::nan(""), 3.0});
    EXPECT_EQ(w._font_scale_reference_size, std::make_pair(800, 600));

    // With scaling off, the limits alone decide the sizes. The fields are written directly, so
    // update_font_sizes has to be called to bring them to the labels; 50 pt becomes 66.67 and
    // rounds to 67 px.
    w.set_auto_font_scale_enabled(false);
    w._style_base_font_primary = 4;
    w._font_min_secondary = 50;
    w._font_max_secondary = 40;
    w.update_font_sizes();
    EXPECT_EQ(w.primary_label->font().pixelSize(), 16);    // 12 pt minimum
    EXPECT_EQ(w.secondary_label->font().pixelSize(), 67);  // crossed limits: the minimum
}

TEST(EnhancedSubtitleWindow, LineSpacingMarkup) {
    Fixture f;
    auto& w = *f.window;
    // Empty text stays empty and gets no surrounding div, which is why other tests can compare a
    // cleared label with an empty string.
    EXPECT_EQ(w.apply_line_spacing_to_text(QString()), QString());
    EXPECT_EQ(w.apply_line_spacing_to_text(QStringLiteral("A & B\nC")),
              QStringLiteral("<div style=\"line-height:120%;\">A &amp; B<br/>C</div>"));
    // Angle brackets are escaped but quotes are left as they are. A Windows line end is not
    // treated as one unit: its \n becomes a break and its \r remains.
    EXPECT_EQ(w.apply_line_spacing_to_text(QStringLiteral("\"it's\" <x>\r\n")),
              QStringLiteral("<div style=\"line-height:120%;\">\"it's\" &lt;x&gt;\r<br/></div>"));
    // The percentage is cut, not rounded, after the height is held between 0.8 and 3.0. 1.15 × 100
    // comes out just below 115 in binary floating point and therefore gives 114.
    const std::pair<double, int> heights[] = {{0.5, 80}, {0.8, 80}, {1.15, 114}, {1.2, 120}, {3.0, 300}, {5.0, 300}};
    for (const auto& [height, percent] : heights) {
        w._line_height = height;
        EXPECT_TRUE(w.apply_line_spacing_to_text(" ").startsWith(
            QStringLiteral("<div style=\"line-height:%1%;\">").arg(percent)))
            << height;
    }
    // The style sheet passes through unchanged, because the line height is carried by the label's
    // markup.
    EXPECT_EQ(w.apply_line_height_to_label(w.primary_label, "x { }"), "x { }");
}

TEST(EnhancedSubtitleWindow, DetectedOutputSizeSources) {
    Fixture f;
    auto& w = *f.window;
    const auto config = SubtitleWindowScreenConfig::default_for(1);
    // Each side is cut to a whole number and raised to at least 32, so 3840.9 becomes 3840 and, in
    // the next call, 20 becomes 32.
    w.apply_screen_config(config, std::pair<double, double>(3840.9, 2160.2));
    EXPECT_EQ(w._detected_output_size, std::make_pair(3840, 2160));
    EXPECT_EQ(w.get_logical_canvas_size(), std::make_pair(3840, 2160));
    EXPECT_EQ(w._content_widget->size(), QSize(3840, 2160));
    w.apply_screen_config(config, std::pair<double, double>(20, 5000));
    EXPECT_EQ(w._detected_output_size, std::make_pair(32, 5000));

    // An ordinary object with screen properties is enough here. Its size is taken in physical
    // pixels: 1440×900 at a ratio of 2 gives 2880×1800.
    QObject screen;
    screen.setProperty("geometry", QRect(0, 0, 1440, 900));
    screen.setProperty("devicePixelRatio", 2.0);
    w.set_assigned_screen(&screen);
    EXPECT_EQ(w._assigned_screen_geometry, QRect(0, 0, 1440, 900));
    EXPECT_EQ(w._detected_output_size, std::make_pair(2880, 1800));
    // Removing the screen forgets its geometry but keeps the last detected size, so the canvas
    // does not jump.
    w.set_assigned_screen(nullptr);
    EXPECT_FALSE(w._assigned_screen_geometry);
    EXPECT_EQ(w._detected_output_size, std::make_pair(2880, 1800));

    // With no screen and no size passed in, the window's own size is used, again with the lower
    // bound of 32.
    w.resize(10, 10);
    w.apply_screen_config(config);
    EXPECT_EQ(w._detected_output_size, std::make_pair(32, 32));

    SubtitleWindowScreenConfig bad(1);
    bad.resolution_source = tarvo::core::ResolutionSource::CUSTOM;
    bad.custom_width = 5;
    bad.custom_height = 5;
    // An unusable custom size is refused with an exception, and the canvas keeps the size it had
    // before the call.
    EXPECT_THROW(w.apply_screen_config(bad), tarvo::core::SubtitleScreenConfigError);
    EXPECT_EQ(w.get_logical_canvas_size(), std::make_pair(32, 32));
}

TEST(EnhancedSubtitleWindow, OutputRegionAndTransform) {
    Fixture f;
    auto& w = *f.window;
    w.resize(960, 540);
    // The viewport gets its real size once the window has been shown and its events handled; the
    // region below is computed from that size.
    w.show();
    QCoreApplication::processEvents();
    SubtitleWindowScreenConfig config(1);
    config.resolution_source = tarvo::core::ResolutionSource::CUSTOM;
    config.custom_width = 1920;
    config.custom_height = 1080;
    config.output_region_mode = OutputRegionMode::CUSTOM;
    config.output_x = 960;
    config.output_width = 960;
    config.output_height = 1080;
    w.apply_screen_config(config, std::pair<double, double>(1920, 1080));
    const QSize viewport = w._canvas_view->viewport()->size();
    ASSERT_EQ(viewport, QSize(960, 540));
    // The region is given in output pixels and scaled to the viewport. At 960 / 1920 = 0.5, x 960
    // becomes 480 and the height of 1080 becomes 540.
    EXPECT_EQ(w._viewport_output_region, QRectF(480, 0, 480, 540));
    EXPECT_EQ(w._canvas_clip->rect(), QRectF(480, 0, 480, 540));
    EXPECT_EQ(w._canvas_proxy->transform(), w._canvas_transform);
    // The canvas fits the 480×540 region at scale 0.25, which makes it 480×270. Its centre must
    // land on the centre of the region: 480 + 240 = 720 across and 270 down.
    EXPECT_EQ(w._canvas_transform.map(QPointF(960, 540)), QPointF(720, 270));
    const auto region = w.get_output_region();
    EXPECT_EQ(region, (std::array<int, 4>{960, 0, 960, 1080}));

    // The same configuration again leaves the embedded canvas alone.
    QGraphicsProxyWidget* proxy = w._canvas_proxy;
    w.apply_screen_config(config, std::pair<double, double>(1920, 1080));
    EXPECT_EQ(proxy->widget(), w._content_widget);

    config.output_region_mode = OutputRegionMode::FULL;
    config.fit_mode = FitMode::STRETCH;
    config.custom_width = 800;
    config.custom_height = 600;
    w.apply_screen_config(config, std::pair<double, double>(1920, 1080));
    EXPECT_EQ(w._viewport_output_region, QRectF(0, 0, 960, 540));
    // STRETCH scales the axes separately: 960 / 800 = 1.2 and 540 / 600 = 0.9.
    EXPECT_DOUBLE_EQ(w._canvas_transform.m11(), 1.2);
    EXPECT_DOUBLE_EQ(w._canvas_transform.m22(), 0.9);
}

// Resizing moves the scene at once but leaves the fonts to a 50 ms single-shot timer, so a drag
// does not recompute them at each step.
TEST(EnhancedSubtitleWindow, ResizeBurstRecomputesFontsOnce) {
    Fixture f;
    auto& w = *f.window;
    w._auto_font_scale_enabled = true;
    w.show();
    // Lets a timer started by showing the window run out; otherwise it could fire in the middle of
    // the burst.
    QTest::qWait(80);
    // The base size is changed behind the window's back, so the new font appears only when the
    // timer recomputes it: from 48 pt, or 64 px, to 60 pt, or 80 px.
    w._style_base_font_primary = 60;
    for (int i = 0; i < 5; ++i) {
        // The width differs on each pass, so each call causes a real resize event.
        w.resize(700 + i, 500);
        QCoreApplication::processEvents();
        EXPECT_EQ(w._canvas_scene->sceneRect().width(), 700 + i);
    }
    EXPECT_EQ(w.primary_label->font().pixelSize(), 64);  // timer not yet fired
    EXPECT_TRUE(w._resize_timer->isActive());
    QTest::qWait(80);
    EXPECT_EQ(w.primary_label->font().pixelSize(), 80);
}

// An exact language code is tried first, then a variant of the same base language, and last the
// source text. Blank translations count as missing and results are trimmed.
TEST(EnhancedSubtitleWindow, TranslationLookupWithFallback) {
    Fixture f;
    auto& w = *f.window;
    Cue cue(7, QStringLiteral("Anna"), QStringLiteral("  source "));
    cue.set_translation(QStringLiteral("zh-tw"), QStringLiteral(" 台 "));
    cue.set_translation(QStringLiteral("fr"), QStringLiteral("  "));
    cue.set_translation(QStringLiteral("fr-CA"), QStringLiteral("bonjour"));
    cue.set_translation(QStringLiteral("zh-CN"), QStringLiteral("简"));
    struct Case {
        std::optional<QString> code;
        QString expected;
    };
    // Codes are case-sensitive: "zh-cn" does not match "zh-CN" and falls back through "zh" to
    // "zh-tw", which was added earlier. An underscore does not separate a base language, so
    // "zh_CN" ends at the source. "fr" is stored but blank, so "fr-CA" answers for it.
    const Case cases[] = {{std::nullopt, "source"},  {QStringLiteral(" Original "), "source"},
                          {QStringLiteral("zh"), "台"}, {QStringLiteral("zh-CN"), "简"},
                          {QStringLiteral("zh-cn"), "台"}, {QStringLiteral("zh_CN"), "source"},
                          {QStringLiteral("fr"), "bonjour"}, {QStringLiteral("de"), "source"}};
    for (const auto& c : cases) {
        EXPECT_EQ(w._resolve_translation_with_fallback(cue, c.code), c.expected) << c.code.value_or("None").toStdString();
    }
    // In exact mode a missing or blank translation gives empty text, with neither a variant nor
    // the source in its place. Asking for no language still returns the source line.
    w._exact_display_text = true;
    EXPECT_EQ(w._resolve_translation_with_fallback(cue, QStringLiteral("zh")), QString());
    EXPECT_EQ(w._resolve_translation_with_fallback(cue, QStringLiteral("fr")), QString());
    EXPECT_EQ(w._resolve_translation_with_fallback(cue, QStringLiteral("zh-tw")), "台");
    EXPECT_EQ(w._resolve_translation_with_fallback(cue, std::nullopt), "source");
}

TEST(EnhancedSubtitleWindow, CueDisplayGatesAndLines) {
    Fixture f;
    auto& w = *f.window;
    // The cue is held by the fixture's list, so this reference stays valid through the test.
    const auto& anna = *(*f.cues)[0];
    w.display_cue(anna);
    EXPECT_EQ(f.primary(), wrapped("Anna:<br/>Hallo"));
    EXPECT_EQ(f.secondary(), QString());

    // Inactive output keeps the earlier text.
    f.player->set_window_active(1, false);
    w.display_cue(*(*f.cues)[1]);
    EXPECT_EQ(f.primary(), wrapped("Anna:<br/>Hallo"));
    f.player->set_window_active(1, true);

    // Second language on with two languages; an empty translation keeps the name.
    f.player->set_second_language_active(1, true);
    // Anna has an English translation but no German one, so the first line is translated and the
    // second falls back to the source.
    w.set_languages(QStringLiteral("en"), QStringLiteral("de"));
    EXPECT_EQ(w.display_languages.size(), 2u);
    f.player->go(0);
    w.display_cue(anna);
    EXPECT_EQ(f.primary(), wrapped("Anna:<br/>Hello"));
    EXPECT_EQ(f.secondary(), wrapped("Anna:<br/>Hallo"));
    w.display_cue(*(*f.cues)[1]);
    EXPECT_EQ(f.primary(), wrapped("Ben:<br/>Tere"));  // no "en": source line

    // The name stays hidden from here to the end of the test, which is why the lines expected
    // later have no speaker.
    w.set_hide_character_name(true);
    w.display_cue(anna);
    EXPECT_EQ(f.primary(), wrapped("Hello"));

    // Blackout empties both lines and hides the separator.
    w.separator->show();
    // The field is set directly, so display_cue itself has to notice the blackout.
    w.blackout = true;
    w.display_cue(anna);
    EXPECT_EQ(f.primary(), QString());
    EXPECT_EQ(f.secondary(), QString());
    EXPECT_TRUE(w.separator->isHidden());
    w.blackout = false;

    // Character filter.
    w.set_assigned_character(std::optional<QStringList>(QStringList{}));
    w.display_cue(anna);
    EXPECT_EQ(f.primary(), QString());
    // Lower-case "all" is taken as a character of that name; the exact word "All" is what removes
    // the filter.
    w.set_assigned_character(QStringLiteral("all"));
    EXPECT_EQ(w.assigned_character, std::optional<QStringList>(QStringList{"all"}));
    w.set_assigned_character(QStringLiteral("All"));
    EXPECT_FALSE(w.assigned_character);
    w.set_assigned_character(std::optional<QStringList>(QStringList{"Anna", "Ben"}));
    w.display_cue(*(*f.cues)[1]);
    EXPECT_EQ(f.primary(), wrapped("Tere"));
    // Names must match in case, so "anna" is filtered out. A cue without a character is also left
    // out while a list is set.
    Cue lower(9, QStringLiteral("anna"), QStringLiteral("x"));
    w.display_cue(lower);
    EXPECT_EQ(f.primary(), QString());
    Cue nameless(10, std::nullopt, QStringLiteral("x"));
    w.display_cue(nameless);
    EXPECT_EQ(f.primary(), QString());

    // Fills the label first, so that clear_cue has text to remove.
    w.display_cue(anna);
    w.clear_cue();
    EXPECT_EQ(f.primary(), QString());
    EXPECT_EQ(f.secondary(), QString());
}

TEST(EnhancedSubtitleWindow, SecondLanguageSlotActsOnOwnWindowOnly) {
    Fixture f;
    auto& w = *f.window;
    // "original" is stored as an empty entry, which stands for the cue's source text.
    w.set_languages(QStringLiteral("en"), QStringLiteral("original"));
    EXPECT_EQ(w.display_languages, (std::vector<std::optional<QString>>{QStringLiteral("en"), std::nullopt}));
    // The second line is filled when the flag changes, from the cue the player currently stands
    // on.
    f.player->go(0);
    // A change for window 2 reaches this window's slot as well and must be ignored there.
    f.player->set_second_language_active(2, true);
    EXPECT_TRUE(w.secondary_label->isHidden());
    f.player->set_second_language_active(1, true);
    EXPECT_FALSE(w.secondary_label->isHidden());
    EXPECT_FALSE(w.separator->isHidden());
    EXPECT_EQ(w._content_widget->layout->spacing(), 15);
    EXPECT_EQ(f.secondary(), wrapped("Anna:<br/>Hallo"));
}

TEST(EnhancedSubtitleWindow, DisplayLanguageSetters) {
    Fixture f;
    auto& w = *f.window;
    // An empty list becomes one entry for the source text, so at least one language is left to
    // display.
    w.set_display_languages({});
    EXPECT_EQ(w.display_languages, (std::vector<std::optional<QString>>{std::nullopt}));
    // Lower-case "original" is converted, but "Original" is kept as written. Lookup ignores case
    // for this word, so both lead to the source line.
    w.set_display_languages({QStringLiteral("Original"), QStringLiteral("original")});
    EXPECT_EQ(w.display_languages, (std::vector<std::optional<QString>>{QStringLiteral("Original"), std::nullopt}));
    EXPECT_EQ(w.primary_lang_code, QStringLiteral("Original"));
    EXPECT_FALSE(w.secondary_lang_code);
    // A blank first code means the source text, and a missing second code adds no entry.
    w.set_languages(QStringLiteral("  "), std::nullopt);
    EXPECT_EQ(w.display_languages, (std::vector<std::optional<QString>>{std::nullopt}));
    EXPECT_FALSE(w._exact_display_text);
    // The last two arguments are the refresh request and exact mode. The codes are trimmed before
    // they are stored.
    w.set_languages(QStringLiteral(" en "), QStringLiteral(" fr "), false, true);
    EXPECT_EQ(w.display_languages, (std::vector<std::optional<QString>>{QStringLiteral("en"), QStringLiteral("fr")}));
    EXPECT_TRUE(w._exact_display_text);
    f.player->go(0);
    w.set_languages(QStringLiteral("en"), std::nullopt, false);
    // Moving the player has not filled the label either; the text appears with the next call,
    // which asks for a refresh.
    EXPECT_EQ(f.primary(), QString());  // no refresh asked for
    w.set_languages(QStringLiteral("en"), std::nullopt);
    EXPECT_EQ(f.primary(), wrapped("Anna:<br/>Hello"));
}

namespace {
// A widget that offers a character manager, which is what the window searches for. The pointer is
// not owned and may be null.
struct Carrier : QWidget, tarvo::views::CharacterManagerCarrier {
    tarvo::utils::CharacterManager* manager = nullptr;
    tarvo::utils::CharacterManager* character_manager() const override { return manager; }
};
}  // namespace

TEST(EnhancedSubtitleWindow, CharacterColoursAndStyleCache) {
    Fixture f;
    auto& w = *f.window;
    tarvo::utils::CharacterManager manager;
    manager.add_character(QStringLiteral("Anna"), QStringLiteral("#ff0000"));
    Carrier carrier;
    carrier.manager = &manager;
    // The window has no parent to climb, so the search goes through the application's top-level
    // widgets. The carrier has to exist before this call, as the result is then remembered.
    EXPECT_EQ(w._get_cached_ccm(), &manager);  // found among top-level widgets
    // The style map gives Anna green while the manager gives her red, so the colour in the sheet
    // tells which source won.
    w._style_colors_map.set(QStringLiteral("Anna"), QStringLiteral("#00ff00"));
    w._style_colors_map.set(QStringLiteral("Ben"), QStringLiteral("#0000ff"));
    f.player->set_second_language_active(1, true);
    w.set_languages(QStringLiteral("en"), QStringLiteral("de"));
    w.display_cue(*(*f.cues)[0]);
    EXPECT_TRUE(w.primary_label->styleSheet().contains("color: #ff0000;"));
    // The second line uses a darker shade of the same character colour.
    EXPECT_TRUE(w.secondary_label->styleSheet().contains(
        QStringLiteral("color: %1;").arg(QColor("#ff0000").darker(120).name())));
    EXPECT_TRUE(w.primary_label->styleSheet().startsWith("\n                    QLabel {\n                        color:"));

    // Same character again applies no sheet: a sheet set behind the cache stays.
    w.primary_label->setStyleSheet("marker");
    w.display_cue(*(*f.cues)[0]);
    EXPECT_EQ(w.primary_label->styleSheet(), "marker");

    // Ben is unknown to the manager: it answers white, which wins over the map.
    w.display_cue(*(*f.cues)[1]);
    EXPECT_TRUE(w.primary_label->styleSheet().contains("color: #FFFFFF;"));

    // Setting no manager counts as an answer: the window does not search again although the
    // carrier still exists, and colours now come from the style map.
    w.set_character_manager(nullptr);
    w.display_cue(*(*f.cues)[0]);
    EXPECT_TRUE(w.primary_label->styleSheet().contains("color: #00ff00;"));
    EXPECT_EQ(w._get_cached_ccm(), nullptr);
}

// The search climbs from the window through its plain parent widget to the carrier above.
TEST(EnhancedSubtitleWindow, CharacterManagerSearchThroughParents) {
    SubtitlePlayer player(std::make_shared<CueList>());
    tarvo::utils::CharacterManager manager;
    Carrier carrier;
    carrier.manager = &manager;
    QWidget* parent_widget = new QWidget(&carrier);
    // The window is on the stack and also has a parent. It is declared after the carrier so that
    // it is destroyed first and leaves its parent; in the other order the carrier would try to
    // delete it.
    EnhancedSubtitleWindow window(1, &player, parent_widget);
    EXPECT_EQ(window._get_cached_ccm(), &manager);
    carrier.manager = nullptr;
    EXPECT_EQ(window._get_cached_ccm(), &manager);  // resolved once
    // Clearing the flag forces a new search.
    window._cached_ccm_resolved = false;
    EXPECT_EQ(window._get_cached_ccm(), nullptr);    // a carrier without a manager ends the search
    EXPECT_TRUE(window._cached_ccm_resolved);
}

TEST(EnhancedSubtitleWindow, RehearsalGuide) {
    Fixture f;
    auto& w = *f.window;
    w.show();
    QCoreApplication::processEvents();
    auto* overlay = w._adjustment_overlay;
    // Mouse events must pass through the guide, or it would swallow clicks meant for the window
    // under it.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay->_label->text(), QStringLiteral("字幕微调预览  ·  800×600  ·  安全区 40 / 40 px"));
    w.set_adjustment_preview_enabled(true);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), w._canvas_view->viewport()->rect());
    EXPECT_EQ(overlay->_logical_safe_rect, QRectF(w._content_widget->safe_rect()));
    // Blackout is set as a field here, so the overlay has to be synchronised by hand. The request
    // for the preview is kept while the overlay is hidden, and this brings it back afterwards.
    w.blackout = true;
    w._sync_adjustment_overlay_visibility();
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(w._adjustment_preview_enabled);
    w.blackout = false;
    w._sync_adjustment_overlay_visibility();
    EXPECT_TRUE(overlay->isVisible());

    // The requested side margin of 400 was reduced to 300, so the label shows both values. The
    // output region lies far to the left of the overlay, so nothing of the safe area is visible
    // and its mapped rectangle is empty; the label is still kept at least 12 px inside.
    overlay->set_layout_guide({1920, 1080}, QRectF(40, 40, 1840, 1000), QTransform::fromScale(0.5, 0.5), {400, 40},
                              {300, 40}, QRectF(-2000, 0, 100, 100), true);
    EXPECT_EQ(overlay->_label->text(),
              QStringLiteral("字幕微调预览  ·  1920×1080  ·  安全区 400→300 / 40→40 px"));
    EXPECT_TRUE(overlay->mapped_safe_rect().isEmpty());
    EXPECT_GE(overlay->_label->x(), 12);
    EXPECT_EQ(overlay->_label->y(), 18);
    // Without an output region the whole overlay is used, and the safe area is cut to it.
    overlay->set_layout_guide({800, 600}, QRectF(40, 40, 720, 520), QTransform(), {40, 40}, {40, 40});
    EXPECT_EQ(overlay->_output_region_rect, QRectF(overlay->rect()));
    EXPECT_EQ(overlay->mapped_safe_rect(), QRectF(40, 40, 720, 520).intersected(QRectF(overlay->rect())));
    overlay->repaint();  // paints without a display
}

TEST(EnhancedSubtitleWindow, UnifiedStyleDefaultsAndConversions) {
    Fixture f;
    auto& w = *f.window;
    using tarvo::utils::Json;
    // An empty style is not a no-op: missing keys such as size, font and background are set to
    // their defaults.
    w.apply_unified_style(Json::object());
    EXPECT_EQ(w._style_font_family, "Arial");
    EXPECT_EQ(w._style_base_font_primary, 48);
    EXPECT_EQ(w._style_base_font_secondary, 36);
    EXPECT_TRUE(w._style_colors_map.empty());
    EXPECT_EQ(w._bg_style, "background-color: rgba(0, 0, 0, 200);");
    EXPECT_TRUE(w.primary_label->styleSheet().contains("color: #FFFFFF;"));
    EXPECT_TRUE(w.primary_label->styleSheet().startsWith("\n                QLabel {\n                    color:"));
    EXPECT_TRUE(w.secondary_label->styleSheet().contains(QColor("#FFFFFF").darker(120).name()));

    struct SizeCase {
        Json size;
        int primary, secondary;
    };
    // The second line gets three quarters of the size, cut to a whole number and not below 12: 42
    // gives 31.5, so 31; 14 gives 10.5, so 12. The text "20" is read as a number, while "abc" ends
    // at the minimum of 12.
    const SizeCase sizes[] = {{14, 14, 12}, {42, 42, 31}, {12.5, 12, 12}, {"abc", 12, 12}, {"12.5", 12, 12}, {"20", 20, 15}};
    for (const auto& c : sizes) {
        w.apply_unified_style(Json{{"size", c.size}});
        EXPECT_EQ(w._style_base_font_primary, c.primary) << c.size.dump();
        EXPECT_EQ(w._style_base_font_secondary, c.secondary) << c.size.dump();
    }

    // Out-of-range values are moved to the nearest limit. A maximum below its minimum is raised to
    // it: scale 0.05 becomes 0.1 and font size 5 becomes 7. An unknown alignment means centred,
    // and an alpha of 0 makes the background transparent whatever its colour.
    w.apply_unified_style(Json{{"line_height", 5}, {"scale_min", 0}, {"scale_max", 0.05}, {"font_min_primary", 7.9},
                               {"font_max_primary", 5}, {"horizontal_margin", -5}, {"alignment", "justify"},
                               {"background_alpha", 0}, {"background_color", "#ff0000"},
                               {"color", {{"default", "#00ff00"}, {"Anna", "#123456"}}}});
    EXPECT_DOUBLE_EQ(w._line_height, 3.0);
    EXPECT_DOUBLE_EQ(w._scale_min, 0.1);
    EXPECT_DOUBLE_EQ(w._scale_max, 0.1);
    EXPECT_EQ(w._font_min_primary, 7);
    EXPECT_EQ(w._font_max_primary, 7);
    EXPECT_EQ(w._horizontal_margin, 0);
    EXPECT_EQ(w.primary_label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w._bg_style, "background-color: transparent;");
    EXPECT_EQ(w._style_colors_map.value("Anna"), "#123456");
    EXPECT_TRUE(w.primary_label->styleSheet().contains("color: #00ff00;"));

    // Text is not converted for the scale: "0.7" is refused and the earlier 0.1 stays, just as the
    // line height keeps its 3.0.
    w.apply_unified_style(Json{{"line_height", "x"}, {"scale_min", "0.7"}, {"alignment", "left"}, {"horizontal_margin", "abc"}});
    EXPECT_DOUBLE_EQ(w._line_height, 3.0);
    EXPECT_DOUBLE_EQ(w._scale_min, 0.1);
    EXPECT_EQ(w.primary_label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(w._horizontal_margin, 0);

    // position: x alone moves nothing; both move both lines; none ends the call.
    w.apply_unified_style(Json{{"position", {{"x", 10}}}});
    EXPECT_EQ(w.primary_position_offset_x, 0);
    w.apply_unified_style(Json{{"position", {{"x", 10}, {"y", -20}}}});
    EXPECT_EQ(w.primary_position_offset_x, 10);
    EXPECT_EQ(w.secondary_position_offset_y, -20);
    // The null position stops the call partway without an exception reaching the caller. This
    // makes the order of work visible: the font is applied before the position, the background
    // after it.
    w.apply_unified_style(Json{{"position", nullptr}, {"background_color", "#0000ff"}, {"font", "DejaVu Sans"}});
    EXPECT_EQ(w._style_font_family, "DejaVu Sans");           // set before the failure
    EXPECT_EQ(w._bg_style, "background-color: rgba(0, 0, 0, 200);");  // blue not reached
}

TEST(EnhancedSubtitleWindow, UnifiedStyleLanguagesAndReplay) {
    Fixture f;
    auto& w = *f.window;
    using tarvo::utils::Json;
    f.player->go(0);
    // The selected list outranks primary_language, so "fr" is not used. Two languages with no
    // explicit switch also turn the second language on in the player.
    w.apply_unified_style(Json{{"selected_languages", {"en", "de"}}, {"primary_language", "fr"}, {"language_spacing", 22}});
    EXPECT_EQ(w.display_languages, (std::vector<std::optional<QString>>{QStringLiteral("en"), QStringLiteral("de")}));
    EXPECT_TRUE(f.player->get_second_language_active(1));
    EXPECT_FALSE(w.secondary_label->isHidden());
    EXPECT_FALSE(w.separator->isHidden());
    EXPECT_EQ(w._content_widget->layout->spacing(), 22);
    EXPECT_EQ(f.primary(), wrapped("Anna:<br/>Hello"));  // re-displayed

    // The explicit false wins over two selected languages and is written back to the player, so
    // window and player agree.
    w.apply_unified_style(Json{{"selected_languages", {"en", "de"}}, {"show_secondary_language", false}});
    EXPECT_TRUE(w.secondary_label->isHidden());
    EXPECT_FALSE(f.player->get_second_language_active(1));
    // Without a selected list, the single primary language replaces the earlier pair.
    w.apply_unified_style(Json{{"primary_language", "en"}});
    EXPECT_EQ(w.display_languages.size(), 1u);
    EXPECT_TRUE(w.separator->isHidden());

    // Settings parked before the lines exist are replayed, only the latest.
    w.primary_label = nullptr;
    w.apply_unified_style(Json{{"size", 20}});
    w.apply_unified_style(Json{{"size", 30}});
    EXPECT_EQ(w._pending_style_settings, (Json{{"size", 30}}));
    w.primary_label = w._content_widget->primary_label;
    w._replay_pending_style();
    // The parked settings are dropped after the replay, so they cannot be applied a second time
    // over newer ones.
    EXPECT_FALSE(w._pending_style_settings);
    EXPECT_EQ(w._style_base_font_primary, 30);
}

TEST(EnhancedSubtitleWindow, PositionOffsets) {
    Fixture f;
    auto& w = *f.window;
    // The default step is 10 px and, with no target named, both lines move. Up is negative y.
    w.adjust_subtitle_position("up");
    EXPECT_EQ(std::make_pair(w.primary_position_offset_x, w.primary_position_offset_y), std::make_pair(0.0, -10.0));
    EXPECT_EQ(w.secondary_position_offset_y, -10);
    // The baseline is taken after the first move, so it already contains the -10.
    const int y_before = w._content_widget->subtitle_block->y();
    // Both lines sit in one block that follows the primary offset, so moving the secondary line
    // alone has no effect.
    w.adjust_subtitle_position("left", 10, "secondary");
    EXPECT_EQ(w.secondary_position_offset_x, 0);
    EXPECT_EQ(w._content_widget->subtitle_block->y(), y_before);
    w.adjust_subtitle_position("down", 5, "primary");
    w.adjust_subtitle_position("down", 5, "primary");
    EXPECT_EQ(w.primary_position_offset_y, 0);
    // Two steps of 5 have brought the offset from -10 to 0; 7 more makes 17 below the baseline.
    w.adjust_subtitle_position("down", 7, "primary");
    EXPECT_EQ(w._content_widget->subtitle_block->y(), y_before + 17);
    // A negative step reverses the direction, so this moves left by 10.
    w.adjust_subtitle_position("right", -10);
    EXPECT_EQ(w.primary_position_offset_x, -10);
    // Resetting the secondary line alone is ignored as well; its offset changes when the primary
    // one is centred, two calls further on.
    w.reset_subtitle_position("secondary");
    EXPECT_EQ(w.secondary_position_offset_x, -10);
    w.adjust_subtitle_position("center", 10, "primary");
    EXPECT_EQ(w.primary_position_offset_x, 0);
    EXPECT_EQ(w.secondary_position_offset_y, 0);

    // The requested margin is kept as entered, and just the margin used for layout is limited to
    // below half of the 800 px canvas. The guide receives the request, so it can show the operator
    // both.
    w._horizontal_margin = 5000;
    w.apply_position_offset();
    EXPECT_EQ(w._horizontal_margin, 5000);
    EXPECT_LT(w.get_effective_safe_margins().first, 400);
    EXPECT_EQ(w._adjustment_overlay->_requested_margins.first, 5000);
}

namespace {
// A one-image slideshow whose picture is written into `dir`.
tarvo::comm::SlideshowConfig one_image_show(const QTemporaryDir& dir) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The picture lives in the temporary directory and is deleted with it, so the directory must
    // outlive the slideshow.
    const QString path = dir.filePath("show.png");
    EXPECT_TRUE(image.save(path, "PNG"));
    tarvo::comm::SlideshowConfig config;
    config.set_images({path});
    return config;
}
}  // namespace

TEST(EnhancedSubtitleWindow, BlackoutAndPreshowMedia) {
    Fixture f;
    auto& w = *f.window;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A configuration without playable media starts nothing.
    EXPECT_FALSE(w.start_slideshow(tarvo::comm::SlideshowConfig{}));
    EXPECT_FALSE(w.is_slideshow_running());
    // Stopping with nothing running is allowed, even before an overlay has been created.
    w.stop_slideshow();

    // Two languages and the preview are switched on first, so that blackout has a separator and a
    // guide to hide and later bring back.
    f.player->set_second_language_active(1, true);
    w.set_languages("en", "de");
    f.player->go(0);
    w.set_adjustment_preview_enabled(true);
    w.set_blackout(true);
    EXPECT_EQ(f.primary(), QString());
    EXPECT_TRUE(w.separator->isHidden());
    EXPECT_TRUE(w._adjustment_overlay->isHidden());
    EXPECT_TRUE(w._adjustment_preview_enabled);

    // Started during blackout: running, but hidden until blackout is lifted.
    EXPECT_TRUE(w.start_slideshow(one_image_show(dir)));
    tarvo::ui::SlideshowOverlay* overlay = w._slideshow_overlay;
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->parentWidget(), w.centralWidget());
    EXPECT_TRUE(w.is_slideshow_running());
    EXPECT_TRUE(overlay->isHidden());

    // The window is shown while still dark, because isVisible needs a visible parent and could not
    // tell the two states apart otherwise.
    w.show();
    w.set_blackout(false);
    EXPECT_TRUE(overlay->isVisible());
    // No cue is shown by the test here: lifting the blackout puts the player's current cue back on
    // the labels.
    EXPECT_EQ(f.primary(), wrapped("Anna:<br/>Hello"));
    EXPECT_FALSE(w.separator->isHidden());
    EXPECT_FALSE(w._adjustment_overlay->isHidden());

    // A running overlay follows the window's size.
    w.resize(640, 480);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), w.centralWidget()->rect());
    w.stop_slideshow();
    EXPECT_FALSE(w.is_slideshow_running());
    EXPECT_TRUE(overlay->isHidden());
    // A stopped overlay does not follow the window, so this geometry goes stale after the next
    // resize. Starting again has to fit it to the window, as the last check shows.
    const QRect stopped = overlay->geometry();
    w.resize(600, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), stopped);
    EXPECT_TRUE(w.start_slideshow(one_image_show(dir)));
    EXPECT_EQ(w._slideshow_overlay, overlay);  // the same overlay is reused
    EXPECT_EQ(overlay->geometry(), w.centralWidget()->rect());
}

TEST(EnhancedSubtitleWindow, PreshowVideoLoopsOnTheWindowUntilItIsHidden) {
    // Without working video support in the environment the test is skipped and not counted as a
    // failure.
    if (!tarvo::ui::probe_video_playback_support().first) GTEST_SKIP() << "video playback unavailable here";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mp4 = tarvo::testing::make_tiny_mp4(dir.filePath("loop.mp4"));
    // The clip is generated by an external tool; an empty path means that it could not be made.
    ASSERT_FALSE(mp4.isEmpty()) << "gst-launch-1.0 or ffmpeg is needed to make the test video";
    Fixture f;
    auto& w = *f.window;
    w.show();
    tarvo::testing::LogCapture log;
    tarvo::comm::SlideshowConfig config;
    config.set_video(mp4, 0, true);
    ASSERT_TRUE(w.start_slideshow(config));
    tarvo::ui::SlideshowOverlay* overlay = w._slideshow_overlay;
    auto* player = overlay->findChild<QMediaPlayer*>();
    ASSERT_TRUE(player);
    EXPECT_EQ(overlay->geometry(), w.centralWidget()->rect());
    // The real file decodes: the player reaches its end-less loop with no error.
    EXPECT_TRUE(tarvo::testing::wait_until(
        [&] {
            return player->mediaStatus() == QMediaPlayer::BufferedMedia ||
                   player->mediaStatus() == QMediaPlayer::LoadedMedia;
        },
        10000))
        << int(player->mediaStatus());
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(player->error(), QMediaPlayer::NoError) << player->errorString().toStdString();
    EXPECT_TRUE(w.is_slideshow_running());
    EXPECT_EQ(log.count_containing(QStringLiteral("视频循环播放失败")), 0);

    // Blackout pauses it; hiding the window stops it.
    w.set_blackout(true);
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PausedState);
    EXPECT_TRUE(overlay->isHidden());
    w.set_blackout(false);
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);
    w.hide_window();
    EXPECT_FALSE(w.is_slideshow_running());
    EXPECT_EQ(player->playbackState(), QMediaPlayer::StoppedState);
    EXPECT_TRUE(player->source().isEmpty());
}

TEST(EnhancedSubtitleWindow, FullScreenPlacementAndClosing) {
    Fixture f(2);
    auto& w = *f.window;
    w.show();
    w.set_window_position(40, 50);
    const QRect windowed = w.geometry();
    // A drag is pretended to be in progress; going to full screen must end it, or later mouse
    // moves would still shift the window.
    w.dragging = true;
    w.toggle_fullscreen();
    EXPECT_TRUE(w.is_fullscreen);
    EXPECT_FALSE(w.dragging);
    EXPECT_EQ(w._normal_geometry, windowed);
    // Asking for full screen twice must not store the full-screen rectangle as the normal
    // geometry, or there would be no way back to the old place.
    w.showFullScreen();
    EXPECT_EQ(w._normal_geometry, windowed);
    w.toggle_fullscreen();
    EXPECT_FALSE(w.is_fullscreen);
    EXPECT_EQ(w.size(), QSize(800, 600));

    // Sizes are raised to at least 320×240.
    w.apply_windowed_size(100, 50);
    EXPECT_EQ(w.normal_size, std::make_pair(320, 240));
    EXPECT_EQ(w.geometry().size(), QSize(320, 240));
    w.showFullScreen();
    // With false the size is just remembered for later; by default the call also leaves full
    // screen.
    w.apply_windowed_size(500, 400, false);
    EXPECT_TRUE(w.is_fullscreen);
    EXPECT_EQ(w.normal_size, std::make_pair(500, 400));
    w.apply_windowed_size(500, 400);
    EXPECT_FALSE(w.is_fullscreen);

    w.reset_window_position();
    EXPECT_EQ(w.pos(), QPoint(950, 100));
    // The stored geometry has to move too, or leaving full screen would return the window to its
    // old place.
    EXPECT_EQ(w._normal_geometry->topLeft(), QPoint(950, 100));

    // Keys: F11 toggles, Escape leaves full screen then hides; other keys pass.
    QTest::keyClick(&w, Qt::Key_F11);
    EXPECT_TRUE(w.is_fullscreen);
    // The Shift modifier does not stop Escape from working.
    QTest::keyClick(&w, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(w.is_fullscreen);
    EXPECT_TRUE(w.isVisible());
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());

    w.show_window();
    EXPECT_TRUE(w.isVisible());
    // The close request is refused, so close() returns false, but the window is hidden and can be
    // shown again later.
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(w.isVisible());
}

TEST(EnhancedSubtitleWindow, EdgeDetectionAndResize) {
    Fixture f;
    auto& w = *f.window;
    w.resize(800, 600);
    struct Case {
        QPoint pos;
        std::optional<QString> edge;
    };
    // The border band includes a distance of 8: x = 8 counts as left and 9 does not; on the right,
    // 800 - 8 = 792 counts and 791 does not. Where two bands meet, the corner name is returned.
    const Case cases[] = {{{8, 300}, "left"},     {{9, 300}, std::nullopt}, {{792, 300}, "right"},
                          {{791, 300}, std::nullopt}, {{3, 3}, "top-left"}, {{799, 0}, "top-right"},
                          {{0, 599}, "bottom-left"},  {{799, 599}, "bottom-right"}, {{400, 595}, "bottom"}};
    for (const auto& c : cases) EXPECT_EQ(w._detect_edge(c.pos), c.edge) << c.pos.x() << "," << c.pos.y();
    w._update_cursor_for_pos({3, 3});
    EXPECT_EQ(w.cursor().shape(), Qt::SizeFDiagCursor);
    w._update_cursor_for_pos({400, 300});
    EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
    // A full-screen window has no edges to drag.
    w.is_fullscreen = true;
    EXPECT_FALSE(w._detect_edge({3, 3}));
    w.is_fullscreen = false;

    w.setGeometry(100, 100, 800, 600);
    // Sets up by hand the state of a drag in progress: the edge, the pointer's start position and
    // the starting geometry.
    w._resize_edge = QStringLiteral("left");
    w._resize_start_pos = QPoint(500, 500);
    w._resize_start_geo = w.geometry();
    // Dragging the left edge 1000 px to the right would give a width of -200, so it stops at 320.
    // The right edge must stay at 900, which puts x at 900 - 320 = 580.
    w._do_edge_resize({1500, 500});
    EXPECT_EQ(w.geometry(), QRect(580, 100, 320, 600));
    // The result is computed from the starting geometry and not from the last step, so returning
    // the pointer restores the original rectangle exactly.
    w._do_edge_resize({500, 500});
    EXPECT_EQ(w.geometry(), QRect(100, 100, 800, 600));
    w._resize_edge = QStringLiteral("bottom-right");
    // This corner leaves the top left fixed while both sides shrink to their minimum.
    w._do_edge_resize({-500, -500});
    EXPECT_EQ(w.geometry(), QRect(100, 100, 320, 240));
    EXPECT_EQ(w._normal_geometry, QRect(100, 100, 320, 240));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Releasing the button stores the final size and clears the drag state.
    QCoreApplication::sendEvent(&w, &release);
    EXPECT_EQ(w.normal_size, std::make_pair(320, 240));
    EXPECT_FALSE(w._resize_edge);
    EXPECT_FALSE(w._resize_start_geo);
}

TEST(EnhancedSubtitleWindow, ContextMenuEntries) {
    Fixture f(2);
    auto& w = *f.window;
    // Gives the position entry at the end of the menu a known value.
    w.move(950, 100);
    f.player->set_second_language_active(2, true);
    // The caller owns the menu, so the test puts it in a unique_ptr.
    std::unique_ptr<QMenu> menu(w._build_context_menu());
    QStringList texts;
    QList<bool> enabled;
    QList<QAction*> entries;
    for (QAction* action : menu->actions()) {
        // Separators are left out, so positions in entries differ from positions in the menu's own
        // action list.
        if (action->isSeparator()) continue;
        texts << action->text();
        enabled << action->isEnabled();
        entries << action;
    }
    EXPECT_EQ(texts, (QStringList{"👁 隐藏窗口", "🗖 进入全屏", "📍 重置位置", "🌐 关闭第二语言", "ℹ️ 窗口 2 信息",
                                  "📊 状态: 双语模式", "📐 位置: (950, 100)"}));
    EXPECT_EQ(enabled, (QList<bool>{true, true, true, true, false, false, false}));
    EXPECT_EQ(entries[0]->toolTip(), "隐藏窗口但保持在后台");
    // The entry changes the flag in the player. Its text is fixed when a menu is built, so a
    // second menu is needed to see the opposite wording.
    entries[3]->trigger();
    EXPECT_FALSE(f.player->get_second_language_active(2));
    std::unique_ptr<QMenu> next(w._build_context_menu());
    // This is the same entry as entries[3] above; two separators before it move it to position 5.
    EXPECT_EQ(next->actions()[5]->text(), "🌐 开启第二语言");
}

// The menu's icons are symbol characters: some installed font must draw each
// of them, or the operator sees empty boxes.
TEST(EnhancedSubtitleWindow, ContextMenuIconsHaveAFontThatDrawsThem) {
    Fixture f(1);
    std::unique_ptr<QMenu> menu(f.window->_build_context_menu());
    const QStringList families = QFontDatabase::families();
    int icons = 0;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        // Most of these icons lie outside the 16-bit range, where a single QChar would be half of
        // a surrogate pair.
        const QList<uint> points = action->text().toUcs4();
        ASSERT_FALSE(points.isEmpty());
        const uint icon = points.first();
        // The information entry starts with a character that Unicode classes as a letter, so it is
        // passed over. Of the seven entries, six are left to check.
        if (QChar::category(icon) != QChar::Symbol_Other) continue;
        ++icons;
        bool drawn = false;
        for (const QString& family : families) {
            if (QFontMetrics(QFont(family)).inFontUcs4(icon)) {
                drawn = true;
                break;
            }
        }
        EXPECT_TRUE(drawn) << QString::number(icon, 16).toStdString() << " in " << action->text().toStdString();
    }
    // Keeps the test from passing because every entry was skipped.
    EXPECT_GE(icons, 6);
}

TEST(EnhancedSubtitleWindow, GuideSafeAreaUnderQuarterTurn) {
    // The overlay is destroyed before this parent because it is declared after it, so the parent
    // does not delete an object on the stack.
    QWidget parent;
    tarvo::views::SubtitleAdjustmentOverlay overlay(&parent);
    overlay.setGeometry(0, 0, 1080, 1920);
    const QTransform transform = tarvo::views::calculate_subtitle_canvas_transform(
        {1920, 1080}, {1080, 1920}, tarvo::core::Rotation::DEG_90, tarvo::core::FitMode::FIT);
    overlay.set_layout_guide({1920, 1080}, QRectF(40, 40, 1840, 1000), transform, {40, 40}, {40, 40},
                             QRectF(0, 0, 1080, 1920), false);
    const QRectF mapped = overlay.mapped_safe_rect();
    // The quarter turn swaps the sides of the 1840×1000 safe area. The new x is 1080 minus the old
    // y, so y from 40 to 1040 becomes x from 1040 down to 40.
    EXPECT_NEAR(mapped.width(), 1000, 1e-6);
    EXPECT_NEAR(mapped.height(), 1840, 1e-6);
    EXPECT_NEAR(mapped.left(), 40, 1e-6);
}

TEST(EnhancedSubtitleWindow, LogLinesAndHidingStopsMedia) {
    // Capturing starts before the window is built, since the first check concerns a message from
    // its construction.
    tarvo::testing::LogCapture log;
    Fixture f(2);
    auto& w = *f.window;
    EXPECT_EQ(log.count_containing("Window 2: Initialized"), 0);  // verbose channel off
    w.adjust_subtitle_position("up");
    EXPECT_EQ(log.count_containing("Window 2: position adjusted: up by 10px, primary: (0, -10), secondary: (0, -10)"), 1);
    SubtitleWindowScreenConfig config(2);
    config.auto_font_scale = true;
    w.apply_screen_config(config, std::pair<double, double>(1920, 1080));
    // The sizes in this line are in points: 48 × 1.8 = 86.4 and 36 × 1.8 = 64.8, both cut. The
    // check allows for more than one recomputation.
    EXPECT_GE(log.count_containing("SubtitleWindow-2: update_font_sizes scale=1.80 p=86 s=64"), 1);
    // Turns on the verbose channel, so the same message that was absent above is now written.
    w._debug_verbose = true;
    w._dbg("Initialized");
    EXPECT_EQ(log.count_containing("Window 2: Initialized"), 1);

    QTemporaryDir dir;
    w.show();
    ASSERT_TRUE(w.start_slideshow(one_image_show(dir)));
    w.close();  // a close request only hides, and stops the media
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.is_slideshow_running());
    EXPECT_EQ(log.count_containing("Window 2: close event blocked, window hidden instead"), 1);
}
