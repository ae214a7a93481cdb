/*
 * Checks the measuring of subtitle cues in a preview window that Qt lays out without putting it on
 * the display. A test configures a measurer with a scene and a style, then hands it cues and
 * compares the returned block rectangle, safe area, clipping flag and block count. Configuration
 * has to come first, because the canvas it sets is what the cues are measured on. Some tests call
 * the underscored helpers directly to pin down padding, style signatures and label boxes, and the
 * last one covers how the preview window is released.
 */
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"
#include <stdexcept>

#include "app/core/subtitle_screen_config.h"
#include "app/views/offscreen_subtitle_measurer.h"
#include "app/views/preview_subtitle_window.h"
#include "app/views/subtitle_content_widget.h"

using tarvo::core::get_subtitle_scene_spec;
using tarvo::core::get_subtitle_scene_specs;
using tarvo::core::SubtitleSceneSpec;
using tarvo::models::Cue;
using tarvo::views::OffscreenSubtitleMeasurer;
using tarvo::views::RenderedSubtitleMeasurement;
using tarvo::views::StyleSettings;

namespace {
tarvo::models::CuePtr cue(const QString& line, const QString& character = QStringLiteral("Anna")) {
    return std::make_shared<Cue>(1, character, line);
}

const SubtitleSceneSpec& first_scene() { return get_subtitle_scene_specs().front(); }

StyleSettings basic_style() { return StyleSettings{{"font", "DejaVu Sans"}, {"size", 48}}; }
}  // namespace

class OffscreenSubtitleMeasurerTest : public tarvo::testing::ChineseInterfaceTest {};
class RenderedSubtitleMeasurementTest : public tarvo::testing::ChineseInterfaceTest {};

// The limits come from the safe area widened by 4 px. On the left that is 100 - 4 = 96, so x = 95
// overflows. At the bottom it is 50 + 980 + 4 = 1034, so 900 + 134 fits and 900 + 135 does not.
// With zero blocks even a 4000 px rectangle counts as no overflow, and the clipped flag alone does
// not cause one.
TEST_F(RenderedSubtitleMeasurementTest, OverflowAllowsFourPixelsPerSide) {
    struct Case {
        std::array<int, 4> block;
        int blocks;
        bool clipped;
        bool overflow;
    };
    const std::array<int, 4> safe{100, 50, 1720, 980};
    for (const Case& c : {Case{{96, 900, 800, 134}, 1, false, false}, Case{{95, 900, 800, 134}, 1, false, true},
                          Case{{96, 900, 800, 135}, 1, false, true}, Case{{0, 0, 4000, 4000}, 0, false, false},
                          Case{{200, 200, 100, 100}, 2, true, false}}) {
        RenderedSubtitleMeasurement m{c.block, safe, c.clipped, c.blocks};
        EXPECT_EQ(m.overflow(), c.overflow) << c.block[0] << "," << c.block[3];
    }
}

TEST_F(OffscreenSubtitleMeasurerTest, PaddingIsTheFirstPixelNumberOfThePaddingRule) {
    struct Case {
        const char* sheet;
        int padding;
    };
    // The match is strict: a capital P or a space before the unit gives 0, and so does a number
    // too large for an int. With two values the first one wins, so "4px 10px" gives 4.
    for (const Case& c : {Case{"padding: 10px;", 10}, Case{"padding:10px 4px;", 10}, Case{"Padding: 10px;", 0},
                          Case{"padding: 10 px;", 0}, Case{"", 0}, Case{"color: red; padding: 4px 10px", 4},
                          Case{"padding: 99999999999999px", 0}}) {
        QLabel label;
        label.setStyleSheet(QString::fromUtf8(c.sheet));
        EXPECT_EQ(OffscreenSubtitleMeasurer::_extract_uniform_padding(&label), c.padding) << c.sheet;
    }
}

TEST_F(OffscreenSubtitleMeasurerTest, StyleSignatureIgnoresMemberOrderButSeesValues) {
    const SubtitleSceneSpec& scene = first_scene();
    const StyleSettings a{{"size", 48}, {"color", {{"a", "#fff"}, {"b", "#000"}}}, {"langs", {"fr", "en"}}};
    const StyleSettings b{{"langs", {"fr", "en"}}, {"color", {{"b", "#000"}, {"a", "#fff"}}}, {"size", 48}};
    StyleSettings c = a;
    // Changing one element inside a nested array has to change the signature, otherwise a new
    // language choice would be taken for the old style.
    c["langs"][1] = "de";
    EXPECT_EQ(OffscreenSubtitleMeasurer::_make_style_signature(scene, a, true),
              OffscreenSubtitleMeasurer::_make_style_signature(scene, b, true));
    EXPECT_NE(OffscreenSubtitleMeasurer::_make_style_signature(scene, a, true),
              OffscreenSubtitleMeasurer::_make_style_signature(scene, c, true));
    EXPECT_NE(OffscreenSubtitleMeasurer::_make_style_signature(scene, a, true),
              OffscreenSubtitleMeasurer::_make_style_signature(scene, a, false));
    EXPECT_NE(OffscreenSubtitleMeasurer::_make_style_signature(scene, a, true),
              OffscreenSubtitleMeasurer::_make_style_signature(get_subtitle_scene_specs()[1], a, true));
}

TEST_F(OffscreenSubtitleMeasurerTest, ConfiguresTheCanvasToTheSceneOnlyWhenSomethingChanged) {
    QWidget owner;
    OffscreenSubtitleMeasurer measurer(&owner);
    auto* preview = measurer.preview();
    ASSERT_NE(preview, nullptr);
    // The widget counts as visible to Qt, so layouts and sizes are worked out, while this
    // attribute keeps it off the real display.
    EXPECT_TRUE(preview->testAttribute(Qt::WA_DontShowOnScreen));
    EXPECT_TRUE(preview->isVisible());
    EXPECT_FALSE(measurer._configured_scene_key.has_value());

    const SubtitleSceneSpec& scene = first_scene();
    StyleSettings style = basic_style();
    style["langs"] = {"fr", "en"};
    measurer.configure(scene, style);
    EXPECT_EQ(preview->size(), QSize(scene.width, scene.height));
    EXPECT_EQ(preview->get_logical_canvas_size(), std::make_pair(scene.width, scene.height));
    EXPECT_EQ(preview->_content_widget->size(), QSize(scene.width, scene.height));
    EXPECT_EQ(measurer._configured_scene_key, scene.key);
    EXPECT_TRUE(preview->hide_character_name);

    preview->setFixedSize(320, 240);  // a marker that only a real reconfiguration undoes
    // A separate object with equal contents shows that the comparison goes by value. The 320 x 240
    // marker survives because the call finds nothing to do.
    StyleSettings rebuilt = basic_style();
    rebuilt["langs"] = {"fr", "en"};
    measurer.configure(scene, rebuilt);
    EXPECT_EQ(preview->size(), QSize(320, 240));

    rebuilt["langs"][1] = "de";
    measurer.configure(scene, rebuilt);
    EXPECT_EQ(preview->size(), QSize(scene.width, scene.height));

    preview->setFixedSize(320, 240);
    // Style and scene are unchanged here, so the name flag alone must trigger the reconfiguration.
    // Leaving the argument out means names are hidden, as the first call showed.
    measurer.configure(scene, rebuilt, false);
    EXPECT_EQ(preview->size(), QSize(scene.width, scene.height));
    EXPECT_FALSE(preview->hide_character_name);
}

TEST_F(OffscreenSubtitleMeasurerTest, AFailedConfigurationKeepsThePreviousOne) {
    OffscreenSubtitleMeasurer measurer;
    measurer.configure(first_scene(), basic_style());
    // This is a copy, so shrinking it leaves the shared scene table untouched for the other tests.
    SubtitleSceneSpec tiny = first_scene();
    tiny.key = "tiny";
    tiny.width = 16;
    tiny.height = 16;
    EXPECT_THROW(measurer.configure(tiny, basic_style()), tarvo::core::SubtitleScreenConfigError);
    // The key must still name the old scene after the exception. If it were stored before the size
    // was accepted, later calls would believe that the tiny canvas was in place.
    EXPECT_EQ(measurer._configured_scene_key, first_scene().key);
    measurer.close();
}

TEST_F(OffscreenSubtitleMeasurerTest, MeasuresRenderedBlocksAgainstTheSafeArea) {
    OffscreenSubtitleMeasurer measurer;
    const SubtitleSceneSpec& scene = first_scene();
    measurer.configure(scene, basic_style());

    // Blank text without a character name leaves nothing to draw, which is reported as zero blocks
    // and an all-zero rectangle, not as an error.
    const RenderedSubtitleMeasurement blank = measurer.measure_cue(cue(QStringLiteral("   "), QString()), scene);
    EXPECT_EQ(blank.visible_blocks, 0);
    EXPECT_EQ(blank.block_rect, (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(blank.clipped);
    EXPECT_FALSE(blank.overflow());

    const RenderedSubtitleMeasurement short_line = measurer.measure_cue(cue(QStringLiteral("Bonjour")), scene);
    EXPECT_EQ(short_line.visible_blocks, 1);
    const QRect block(short_line.block_rect[0], short_line.block_rect[1], short_line.block_rect[2],
                      short_line.block_rect[3]);
    const QRect safe = measurer.preview()->_content_widget->safe_rect();
    EXPECT_EQ(short_line.safe_rect, (std::array<int, 4>{safe.x(), safe.y(), safe.width(), safe.height()}));
    EXPECT_FALSE(block.isEmpty());
    EXPECT_TRUE(safe.contains(block));
    EXPECT_FALSE(short_line.overflow());
    // The result depends on the canvas set by configure, so passing another scene here changes
    // nothing.
    EXPECT_EQ(measurer.measure_cue(cue(QStringLiteral("Bonjour")), get_subtitle_scene_specs().back()), short_line);

    QString many_lines;
    for (int i = 0; i < 40; ++i) many_lines += QStringLiteral("Ligne numéro %1<br>").arg(i);
    const RenderedSubtitleMeasurement tall = measurer.measure_cue(cue(many_lines), scene);
    EXPECT_TRUE(tall.overflow());
}

TEST_F(OffscreenSubtitleMeasurerTest, LabelBoxFollowsAlignmentAndClipsBeyondTolerance) {
    OffscreenSubtitleMeasurer measurer;
    measurer.configure(first_scene(), basic_style());
    QLabel* label = measurer.preview()->primary_label;
    label->setText(QStringLiteral("Hi"));
    // An empty sheet removes any padding, which gives the later 10 px case a clean base width and
    // height.
    label->setStyleSheet(QString());
    QWidget* content = measurer.preview()->_content_widget;
    const QRect contents = label->contentsRect();
    const QPoint origin = label->mapTo(content, contents.topLeft());

    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const auto [left_box, left_clipped] = measurer._measure_label_rect(label);
    EXPECT_EQ(left_box.topLeft(), origin);
    EXPECT_FALSE(left_clipped);
    label->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    const QRect right_box = measurer._measure_label_rect(label).first;
    // QRect::right() is x + width - 1, hence the - 1 here and for the bottom edge.
    EXPECT_EQ(right_box.right(), origin.x() + contents.width() - 1);
    EXPECT_EQ(right_box.bottom(), origin.y() + contents.height() - 1);
    EXPECT_EQ(right_box.size(), left_box.size());
    label->setAlignment(Qt::AlignCenter);
    const QRect centre_box = measurer._measure_label_rect(label).first;
    EXPECT_EQ(centre_box.x(), origin.x() + (contents.width() - left_box.width()) / 2);

    label->setStyleSheet(QStringLiteral("padding: 10px;"));
    const QRect padded = measurer._measure_label_rect(label).first;
    // Padding is added on both sides, so 10 px makes the box 20 px wider and 20 px taller.
    EXPECT_EQ(padded.width(), left_box.width() + 20);
    EXPECT_EQ(padded.height(), left_box.height() + 20);

    // A box up to 8 px taller than the contents is not clipped; beyond is.
    QLabel probe(content);
    probe.setText(QStringLiteral("A<br>B<br>C<br>D"));
    // Ample height for the first reading gives the natural text height, from which the two limits
    // below are derived.
    probe.setGeometry(0, 0, 400, 400);
    const int text_height = measurer._measure_label_rect(&probe).first.height();
    probe.setGeometry(0, 0, 400, text_height - 8);
    EXPECT_FALSE(measurer._measure_label_rect(&probe).second);
    probe.setGeometry(0, 0, 400, text_height - 9);
    EXPECT_TRUE(measurer._measure_label_rect(&probe).second);
    // A label without any area yields a null rectangle and is not called clipped.
    probe.setGeometry(0, 0, 0, 0);
    EXPECT_EQ(measurer._measure_label_rect(&probe), std::make_pair(QRect(), false));
}

TEST_F(OffscreenSubtitleMeasurerTest, CloseReleasesTheWindowOnce) {
    OffscreenSubtitleMeasurer measurer;
    // QPointer turns null when its object is destroyed, so the test can watch the deletion without
    // touching freed memory.
    QPointer<tarvo::views::PreviewSubtitleWindow> preview = measurer.preview();
    measurer.close();
    EXPECT_EQ(measurer.preview(), nullptr);
    measurer.close();
    // No event loop is running here, so the deferred deletion has to be delivered by hand before
    // the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(preview.isNull());

    // A parent that destroys the window first leaves the measurer safe.
    auto* owner = new QWidget;
    OffscreenSubtitleMeasurer owned(owner);
    // Deleting the parent also deletes the preview. The measurer must notice this, because closing
    // it afterwards would otherwise delete the window a second time.
    delete owner;
    EXPECT_EQ(owned.preview(), nullptr);
    owned.close();
}
