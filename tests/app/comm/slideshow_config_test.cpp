/*
 * Checks a settings value that describes either a set of images or one looping video. The setters
 * and from_dict() both keep a single kind of media, cut the image list to five and clamp the
 * volume to 0 to 100; to_dict() writes the form that from_dict() reads back. The mode alone does
 * not make a value configured: the matching media must be there too. The last test works on the
 * process-wide instance, so it resets it before use and again after changing it.
 */
#include "app/comm/slideshow_config.h"

#include <gtest/gtest.h>

#include <stdexcept>

using tarvo::comm::SlideshowConfig;
using tarvo::utils::Json;

namespace {
// Numbering starts at 0, so paths(5) is exactly the start of paths(7), which lets the tests check
// that a longer list is cut at its end.
QStringList paths(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << QStringLiteral("/img/%1.png").arg(i);
    return out;
}
}  // namespace

TEST(SlideshowConfig, DefaultsAndModeReading) {
    const SlideshowConfig c;
    EXPECT_EQ(c.normalized_mode(), "image");
    EXPECT_FALSE(c.is_configured());
    // The mode reads "image" by default, yet without pictures neither mode counts as active.
    EXPECT_FALSE(c.is_image_mode());
    EXPECT_FALSE(c.is_video_mode());
    EXPECT_EQ(c.image_count(), 0);
    EXPECT_EQ(c.mode_label(), QStringLiteral("图片轮播"));
    EXPECT_EQ(c.interval_seconds, 6.0);
    EXPECT_EQ(c.video_volume, 100);

    const struct {
        const char* stored;
        const char* read;
    } modes[] = {{"  VIDEO ", "video"}, {"video", "video"}, {"", "image"}, {"film", "image"}, {"Image", "image"}};
    // Reading trims and ignores case, and text other than "video" falls back to "image"; the
    // stored text is not required to be normalized.
    for (const auto& row : modes) {
        SlideshowConfig m;
        m.mode = row.stored;
        EXPECT_EQ(m.normalized_mode(), row.read) << row.stored;
    }
    SlideshowConfig v;
    v.mode = " Video";
    EXPECT_EQ(v.mode_label(), QStringLiteral("视频循环播放"));
    // Video mode without a path is in neither mode.
    EXPECT_FALSE(v.is_configured());
    EXPECT_FALSE(v.is_video_mode());
    EXPECT_FALSE(v.is_image_mode());
}

TEST(SlideshowConfig, SetImagesAndSetVideoKeepOneKindOfMedia) {
    SlideshowConfig c;
    c.set_video("  /v/show.mp4 ", 150, true);
    EXPECT_EQ(c.video_path, "/v/show.mp4");
    EXPECT_EQ(c.video_volume, 100);
    EXPECT_TRUE(c.video_muted);
    EXPECT_TRUE(c.is_video_mode());
    EXPECT_EQ(c.mode_label(), QStringLiteral("视频循环播放"));

    c.interval_seconds = 2.5;
    // Seven paths go in and the first five stay. The video path is dropped, but volume, mute and
    // interval survive the switch.
    c.set_images(paths(7));
    EXPECT_EQ(c.image_paths, paths(5));
    EXPECT_TRUE(c.video_path.isEmpty());
    EXPECT_TRUE(c.is_image_mode());
    EXPECT_EQ(c.interval_seconds, 2.5);
    EXPECT_EQ(c.video_volume, 100);  // the video settings stay stored
    EXPECT_TRUE(c.video_muted);

    // Leaving out the third argument turns mute off again instead of keeping the earlier true.
    c.set_video("/v/a.mp4", -20);
    EXPECT_EQ(c.video_volume, 0);
    EXPECT_FALSE(c.video_muted);
    EXPECT_TRUE(c.image_paths.isEmpty());
    EXPECT_EQ(c.interval_seconds, 2.5);

    // An empty list still switches the mode to images, leaving the value unconfigured.
    c.set_images({});
    EXPECT_EQ(c.normalized_mode(), "image");
    EXPECT_FALSE(c.is_configured());

    c.set_video("");
    EXPECT_EQ(c.mode, "video");
    EXPECT_FALSE(c.is_configured());

    c.clear();
    EXPECT_EQ(c, SlideshowConfig{});
}

TEST(SlideshowConfig, FromDictReadsTolerantly) {
    EXPECT_EQ(SlideshowConfig::from_dict(Json::object()), SlideshowConfig{});
    EXPECT_EQ(SlideshowConfig::from_dict(Json{{"unknown", 1}}), SlideshowConfig{});

    const Json images = {"/a.png", "/b.png", "/c.png"};
    // Without a "mode" key a video path wins over images, and the images are then discarded.
    const auto inferred = SlideshowConfig::from_dict({{"video_path", "/v.mp4"}, {"image_paths", images}});
    EXPECT_EQ(inferred.mode, "video");
    EXPECT_TRUE(inferred.image_paths.isEmpty());
    EXPECT_EQ(SlideshowConfig::from_dict({{"image_paths", images}}).image_count(), 3);

    // A stated mode beats the media present: the video path is dropped although no images replace
    // it.
    const auto image = SlideshowConfig::from_dict({{"mode", "image"}, {"video_path", "/v.mp4"}});
    EXPECT_EQ(image.mode, "image");
    EXPECT_TRUE(image.video_path.isEmpty());

    const auto bare_video = SlideshowConfig::from_dict({{"mode", " VIDEO "}, {"image_paths", images}});
    EXPECT_EQ(bare_video.mode, "video");
    EXPECT_TRUE(bare_video.image_paths.isEmpty());
    EXPECT_FALSE(bare_video.is_configured());

    // Blanks are a true value for choosing the mode, then trimmed away.
    const auto blanks = SlideshowConfig::from_dict({{"video_path", "   "}, {"image_paths", images}});
    EXPECT_EQ(blanks.mode, "video");
    EXPECT_TRUE(blanks.video_path.isEmpty());
    EXPECT_TRUE(blanks.image_paths.isEmpty());

    const struct {
        Json volume;
        int stored;
    } volumes[] = {{"42", 42}, {" 7 ", 7}, {55.9, 55}, {250, 100}, {-3, 0}, {true, 1}};
    // Text is trimmed and read as a whole number, fractions lose their decimals (55.9 gives 55),
    // and the result is clamped, so 250 gives 100.
    for (const auto& row : volumes)
        EXPECT_EQ(SlideshowConfig::from_dict({{"video_volume", row.volume}}).video_volume, row.stored)
            << row.volume.dump();

    EXPECT_EQ(SlideshowConfig::from_dict({{"interval_seconds", "2.5"}}).interval_seconds, 2.5);
    // The interval has no lower limit on reading, so code that uses it may meet a negative number.
    EXPECT_EQ(SlideshowConfig::from_dict({{"interval_seconds", -1}}).interval_seconds, -1.0);
    EXPECT_TRUE(SlideshowConfig::from_dict({{"video_muted", "no"}}).video_muted);  // any non-empty text is true
    EXPECT_FALSE(SlideshowConfig::from_dict({{"video_muted", 0}}).video_muted);
    Json seven = Json::array();
    for (const QString& p : paths(7)) seven.push_back(p.toStdString());
    EXPECT_EQ(SlideshowConfig::from_dict({{"image_paths", seven}}).image_paths, paths(5));
}

TEST(SlideshowConfig, FromDictRefusesValuesItCannotConvert) {
    const Json bad[] = {
        Json::array(),
        Json{{"video_volume", "loud"}},
        Json{{"video_volume", "55.5"}},
        Json{{"video_volume", nullptr}},
        Json{{"interval_seconds", "soon"}},
        Json{{"interval_seconds", Json::array()}},
        Json{{"image_paths", 3}},
    };
    // The text "55.5" is refused although the number 55.9 is accepted, and an explicit null volume
    // is refused although a missing key takes the default.
    for (const Json& value : bad)
        EXPECT_THROW(SlideshowConfig::from_dict(value), std::invalid_argument) << value.dump();
}

TEST(SlideshowConfig, ToDictWritesAllKeysAndRoundTrips) {
    SlideshowConfig raw;
    // Set directly, past the setters, to show that to_dict() writes the normalized mode.
    raw.mode = "VIDEO";
    const Json d = raw.to_dict();
    EXPECT_EQ(d.dump(),
              R"({"image_paths":[],"interval_seconds":6.0,"mode":"video","video_path":"","video_volume":100,"video_muted":false})");

    SlideshowConfig images;
    images.set_images(paths(3));
    // 0.75 and 9.125 are exact in binary, so comparing after the round trip needs no tolerance.
    images.interval_seconds = 0.75;
    SlideshowConfig video;
    video.set_video("/v/x.mp4", 35, true);
    video.interval_seconds = 9.125;
    for (const SlideshowConfig& c : {SlideshowConfig{}, images, video})
        EXPECT_EQ(SlideshowConfig::from_dict(c.to_dict()), c);
}

TEST(SlideshowConfig, SharedInstanceIsClearedInPlace) {
    // The instance outlives single tests, so this one starts by clearing whatever was left in it.
    tarvo::comm::reset_slideshow_config();
    SlideshowConfig& shared = tarvo::comm::get_slideshow_config();
    EXPECT_EQ(&shared, &tarvo::comm::get_slideshow_config());
    shared.set_video("/v.mp4", 20);
    tarvo::comm::reset_slideshow_config();
    // A reference taken before a reset stays valid and sees the cleared values, so holders need
    // not fetch it again.
    EXPECT_EQ(&shared, &tarvo::comm::get_slideshow_config());
    EXPECT_EQ(shared, SlideshowConfig{});
}
