/*
 * Pins down the configuration records for subtitle windows: their vocabulary, validation,
 * dictionary form and the sizes derived from them. Most tests parse a small JSON payload and
 * compare the exact error text, which also fixes the order in which rules are applied. Others
 * convert a record to a dictionary and back, or derive the logical size and output region from a
 * detected signal size.
 */
#include "app/core/subtitle_screen_config.h"

#include <gtest/gtest.h>

using namespace tarvo::core;
using tarvo::utils::Json;

namespace {
// The marker text for "nothing thrown" can't be mistaken for a real message, so a missing error
// fails the comparison. Other exception types pass through.
QString error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SubtitleScreenConfigError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}
}  // namespace

TEST(ScreenConfigVocabulary, BuiltinPresets) {
    const auto& presets = builtin_resolution_presets();
    ASSERT_EQ(presets.size(), 14u);
    EXPECT_EQ(presets.front().key, "builtin:800x600");
    EXPECT_EQ(presets[6].name, QStringLiteral("1080\u00D71920\uFF08竖屏 9:16\uFF09"));
    EXPECT_EQ(presets.back().key, "builtin:128x1024");
    const ResolutionPreset* hd = find_builtin_preset("builtin:1920x1080");
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd->name, QStringLiteral("1920\u00D71080"));
    EXPECT_EQ(hd->size(), std::make_pair(1920, 1080));
    for (const auto& p : presets) {
        // Checking the shorter side against the minimum and the longer against the maximum covers
        // portrait presets as well.
        EXPECT_GE(std::min(p.width, p.height), MIN_LOGICAL_DIMENSION);
        EXPECT_LE(std::max(p.width, p.height), MAX_LOGICAL_DIMENSION);
    }
}

TEST(ScreenConfigVocabulary, EnumCoercion) {
    EXPECT_EQ(to_resolution_source("auto", "L"), ResolutionSource::AUTO);
    // Matching is case-sensitive. Messages put text values in quotes and leave numbers bare, which
    // tells '90' from 90.
    EXPECT_EQ(error_of([] { to_resolution_source("AUTO", "分辨率来源"); }), "无效的分辨率来源: 'AUTO'");
    EXPECT_EQ(to_rotation(270, "L"), Rotation::DEG_270);
    EXPECT_EQ(error_of([] { to_rotation(45, "旋转角度"); }), "无效的旋转角度: 45");
    EXPECT_EQ(error_of([] { to_rotation("90", "旋转角度"); }), "无效的旋转角度: '90'");
}

TEST(StyleAdjustment, ValidationMessagesInFieldOrder) {
    // Builds a payload with a single field, so the message can only stem from that field.
    auto with = [](const char* key, Json value) {
        Json p = Json::object();
        p[key] = value;
        return error_of([&] { SubtitleWindowStyleAdjustment::from_dict(p); });
    };
    EXPECT_EQ(with("font", "   "), "微调字体不能为空");
    // The name is 255 letters between two spaces. Trimming removes only the spaces, and 255
    // letters are still too long.
    EXPECT_EQ(with("font", Json(std::string(255, 'a')).get<std::string>().insert(0, " ") + " "), "微调字体名称过长");
    EXPECT_EQ(with("size", 0), "微调字号必须在 1..1000 之间");
    EXPECT_EQ(with("size", true), "微调字号必须是整数");
    // A floating-point value is refused even when it is whole. 1920 is also above 1000, so the
    // type is checked before the range.
    EXPECT_EQ(with("size", 1920.0), "微调字号必须是整数");
    EXPECT_EQ(with("line_height", 0.09), "微调行间距必须在 0.1..10.0 之间");
    EXPECT_EQ(with("line_height", "1"), "微调行间距必须是数字");
    EXPECT_EQ(with("line_height", true), "微调行间距必须是数字");
    EXPECT_EQ(with("alignment", "Center"), "无效的微调对齐方式: 'Center'");
    EXPECT_EQ(with("position_x", -16385), "微调位置 X必须在 -16384..16384 之间");
    // Both fields are invalid; size is reported because it is checked before alignment.
    EXPECT_EQ(error_of([] { SubtitleWindowStyleAdjustment::from_dict(Json::parse(R"({"size":0,"alignment":"x"})")); }),
              "微调字号必须在 1..1000 之间");
    EXPECT_EQ(error_of([] { SubtitleWindowStyleAdjustment::from_dict(Json::array()); }), "窗口微调样式必须是对象");

    // The font is trimmed, the whole number 2 is accepted as a line height and stored as 2.0, and
    // -16384 is the lowest position still allowed.
    const auto a = SubtitleWindowStyleAdjustment::from_dict(Json::parse(R"({"font":"  Noto  ","line_height":2,"position_x":-16384})"));
    EXPECT_EQ(a.font, "Noto");
    EXPECT_EQ(a.line_height, 2.0);
    EXPECT_TRUE(a.to_dict()["line_height"].is_number_float());
    EXPECT_EQ(SubtitleWindowStyleAdjustment::from_dict(a.to_dict()), a);
    EXPECT_EQ(SubtitleWindowStyleAdjustment::from_style_dict(a.to_style_dict()), a);
    EXPECT_EQ(SubtitleWindowStyleAdjustment::from_dict(Json::object()), SubtitleWindowStyleAdjustment{});
    // The style form reads positions from a list. One with a single element is not usable and
    // gives 0, and the flat position_x of 5 is ignored.
    const auto s = SubtitleWindowStyleAdjustment::from_style_dict(Json::parse(R"({"position":[1],"position_x":5})"));
    EXPECT_EQ(s.position_x, 0);
}

TEST(ScreenConfig, DefaultsAndDictionaryForm) {
    const auto d = SubtitleWindowScreenConfig::default_for(2);
    // The full text is compared, so key order and explicit nulls are part of the format. The
    // window id is not included.
    EXPECT_EQ(d.to_dict().dump(),
              R"({"resolution_source":"auto","preset_key":null,"custom_width":null,"custom_height":null,)"
              R"("rotation":0,"fit_mode":"fit","auto_font_scale":false,"output_region_mode":"full",)"
              R"("output_x":0,"output_y":0,"output_width":null,"output_height":null,"style_adjustment":null})");
    EXPECT_EQ(error_of([] { SubtitleWindowScreenConfig::default_for(4); }), "无效的字幕窗口编号: 4");
    EXPECT_EQ(SubtitleWindowScreenConfig::from_dict(3, Json::object()), SubtitleWindowScreenConfig::default_for(3));
    // The id passed as an argument wins over one inside the payload.
    EXPECT_EQ(SubtitleWindowScreenConfig::from_dict(3, Json{{"window_id", 1}}).window_id, 3);
    ASSERT_EQ(default_window_configs().size(), 3u);

    // Fills the record with non-default values, several at a limit, such as output_x at 16384 and
    // output_width at 32. The empty style adjustment must come back as an object and not as null.
    SubtitleWindowScreenConfig full(1);
    full.resolution_source = ResolutionSource::CUSTOM;
    full.custom_width = 1921;
    full.custom_height = 33;
    full.preset_key = QStringLiteral("builtin:800x600");
    full.rotation = Rotation::DEG_90;
    full.fit_mode = FitMode::STRETCH;
    full.auto_font_scale = true;
    full.output_region_mode = OutputRegionMode::CUSTOM;
    full.output_x = 16384;
    full.output_width = 32;
    full.output_height = 40;
    full.style_adjustment = SubtitleWindowStyleAdjustment{};
    EXPECT_EQ(SubtitleWindowScreenConfig::from_dict(1, full.to_dict()), full.validated());
}

TEST(ScreenConfig, FirstBrokenRuleIsReported) {
    // The order of the checks shows in payloads that break two rules. Rotation 45 is reported
    // ahead of window 4, and a width of 31 fails its range before the missing height is noticed,
    // whereas 1920 gets as far as the missing height. A width of 20 is refused even though the
    // source is automatic and doesn't use it.
    const struct {
        int window;
        const char* payload;
        const char* message;
    } cases[] = {
        {4, R"({"rotation":45})", "无效的旋转角度: 45"},
        {4, R"({})", "无效的字幕窗口编号: 4"},
        {1, R"({"auto_font_scale":1})", "自动字号必须是布尔值"},
        {1, R"({"output_x":null})", "输出区域 X必须是整数"},
        {1, R"({"resolution_source":null})", "无效的分辨率来源: None"},
        {1, R"({"resolution_source":"preset"})", "选择内置预设时必须指定预设"},
        {1, R"({"preset_key":"builtin:1x1"})", "未知的内置分辨率: 'builtin:1x1'"},
        {1, R"({"resolution_source":"custom","custom_width":31})", "自定义宽度必须在 32..16384 之间"},
        {1, R"({"resolution_source":"custom","custom_width":1920})", "选择自定义分辨率时必须同时填写宽度和高度"},
        {1, R"({"custom_width":20})", "自定义宽度必须在 32..16384 之间"},
        {1, R"({"output_width":10})", "输出区域宽度必须在 32..16384 之间"},
        {1, R"({"output_x":16385})", "输出区域 X必须在 0..16384 之间"},
        {1, R"({"output_y":-1})", "输出区域 Y必须在 0..16384 之间"},
        {1, R"({"custom_width":true})", "自定义宽度必须是整数"},
        {1, R"({"output_region_mode":"custom","output_width":100})", "启用自定义输出区域时必须同时填写宽度和高度"},
        {1, R"({"resolution_source":"preset","custom_width":"x"})", "选择内置预设时必须指定预设"},
        {1, R"({"style_adjustment":[1]})", "窗口微调样式必须是对象"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { SubtitleWindowScreenConfig::from_dict(c.window, Json::parse(c.payload)); }),
                  QString::fromUtf8(c.message))
            << c.payload;
    }
    EXPECT_EQ(error_of([] { SubtitleWindowScreenConfig::from_dict(1, Json(nullptr)); }), "窗口配置必须是对象");
    // The constructor accepts any id. validated() does the checking and names the window before
    // the unknown preset.
    SubtitleWindowScreenConfig bad(5);
    bad.preset_key = QStringLiteral("nope");
    EXPECT_EQ(error_of([&] { bad.validated(); }), "无效的字幕窗口编号: 5");
}

TEST(ScreenConfig, ResolveAndUpdate) {
    auto cfg = SubtitleWindowScreenConfig::default_for(1);
    EXPECT_EQ(error_of([&] { cfg.resolve_logical_size(std::nullopt); }), "自动识别需要当前物理屏幕分辨率");
    EXPECT_EQ(cfg.resolve_logical_size(std::make_pair(1920, 1080)), std::make_pair(1920, 1080));
    // The detected size has to meet the same limits as configured ones, and 20 is below 32.
    EXPECT_EQ(error_of([&] { cfg.resolve_output_region(std::make_pair(20, 1080)); }), "检测宽度必须在 32..16384 之间");
    EXPECT_EQ(error_of([&] { cfg.resolve_output_region(std::nullopt); }), "完整输出区域需要当前输出信号分辨率");
    EXPECT_EQ(cfg.resolve_output_region(std::make_pair(1920, 1080)), (std::array<int, 4>{0, 0, 1920, 1080}));

    const auto preset = cfg.with_updates(Json{{"resolution_source", "preset"}, {"preset_key", "builtin:1920x1080"}});
    // A preset supplies its own size, so no detected screen is needed.
    EXPECT_EQ(preset.resolve_logical_size(std::nullopt), std::make_pair(1920, 1080));
    const auto region = cfg.with_updates(Json::parse(
        R"({"output_region_mode":"custom","output_x":100,"output_y":50,"output_width":800,"output_height":600})"));
    // A custom region is returned as configured, even though the 640x480 signal is smaller than
    // it.
    EXPECT_EQ(region.resolve_output_region(std::make_pair(640, 480)), (std::array<int, 4>{100, 50, 800, 600}));
    // The merged record is validated as a whole: switching to a custom source fails because width
    // and height are still unset.
    EXPECT_EQ(error_of([&] { cfg.with_updates(Json{{"resolution_source", "custom"}}); }),
              "选择自定义分辨率时必须同时填写宽度和高度");
    EXPECT_EQ(cfg, SubtitleWindowScreenConfig::default_for(1)) << "the source record is unchanged";
    EXPECT_EQ(cfg.with_updates(Json::object()), cfg.validated());
    // Here the id can be changed through the payload, unlike in from_dict().
    EXPECT_EQ(cfg.with_updates(Json{{"window_id", 2}}).window_id, 2);
    // An unknown key throws instead of being ignored.
    EXPECT_THROW(cfg.with_updates(Json{{"colour", 1}}), std::logic_error);
}
