/*
 * Turns loosely typed JSON settings for a subtitle window into validated records and back, and
 * works out the logical size and output rectangle from them. Stored dictionaries, partial updates
 * and typed records are all brought to one raw JSON form and pass through validate_raw, which
 * throws SubtitleScreenConfigError at the first bad value; style adjustments go through
 * validate_style in the same way. Serialising and resolving call validated() first, because the
 * records have public fields that may have changed since the last check. The one piece of shared
 * state is the built-in preset table, built on first use and constant afterwards.
 */
#include "app/core/subtitle_screen_config.h"

#include <cmath>
#include <stdexcept>

#include "app/models/script_contract.h"

namespace tarvo::core {

namespace {

using Error = SubtitleScreenConfigError;

// Printed literal of a raw value: text in single quotes, numbers as written.
QString printed(const Json& value) {
    if (value.is_string()) return QLatin1Char('\'') + utils::json_text(value) + QLatin1Char('\'');
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.is_null()) return QStringLiteral("None");
    if (value.is_number_integer()) return utils::identifier_text(value);
    if (value.is_number_float()) {
        // NaN and the infinities have no JSON number form, so they are named here before the
        // ordinary float formatting.
        const double d = value.get<double>();
        if (std::isnan(d)) return QStringLiteral("nan");
        if (std::isinf(d)) return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        return QString::fromStdString(models::canonical_float_text(d));
    }
    // Arrays and objects end up here and are shown as compact JSON text.
    return utils::from_utf8(value.dump());
}

// The integer test: an integer that is not a boolean.
bool is_integer(const Json& v) { return v.is_number_integer(); }

// Being noreturn lets coerce_text_enum and to_rotation end with this call and no return value. A
// rotation of true, for example, gives "无效的旋转角度: True".
[[noreturn]] void coerce_failure(const QString& label, const Json& value) {
    throw Error(QStringLiteral("无效的") + label + QStringLiteral(": ") + printed(value));
}

// The range is tested in 64 bits and the value narrowed to int only afterwards, so a huge number
// cannot wrap into the permitted range. Floats are refused even when whole: 42.0 is not an integer
// here. The maximum must not be negative, since it is cast to unsigned for the comparison.
int validate_int_range(const Json& value, const QString& label, qint64 minimum, qint64 maximum,
                       const QString& range_text) {
    if (!is_integer(value)) throw Error(label + QStringLiteral("必须是整数"));
    // JSON integers may be stored unsigned and exceed qint64. Read directly as signed,
    // 18446744073709551615 would become -1 and pass as a style position, so unsigned values are
    // compared in their own type first.
    const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(maximum)
                                                 : true;
    // An oversized value is never converted; maximum + 1 merely stands in for it, and the test
    // below throws because fits is false.
    const qint64 v = fits ? value.get<qint64>() : maximum + 1;
    if (!fits || v < minimum || v > maximum) throw Error(label + range_text);
    return static_cast<int>(v);
}

// Sizes start at 32, so zero and negative sizes are refused here and later code need not test for
// them.
int validate_dimension(const Json& value, const QString& label) {
    return validate_int_range(value, label, MIN_LOGICAL_DIMENSION, MAX_LOGICAL_DIMENSION,
                              QStringLiteral("必须在 %1..%2 之间").arg(MIN_LOGICAL_DIMENSION).arg(MAX_LOGICAL_DIMENSION));
}

// Unlike a size, an offset may be 0, which means the region starts at the screen's edge.
int validate_position(const Json& value, const QString& label) {
    return validate_int_range(value, label, 0, MAX_LOGICAL_DIMENSION,
                              QStringLiteral("必须在 0..%1 之间").arg(MAX_LOGICAL_DIMENSION));
}

// The message is built from the same bounds that are tested, so the two cannot drift apart. A font
// size of 1001 gives "微调字号必须在 1..1000 之间".
int validate_style_integer(const Json& value, const QString& label, int minimum, int maximum) {
    return validate_int_range(value, label, minimum, maximum,
                              QStringLiteral("必须在 %1..%2 之间").arg(minimum).arg(maximum));
}

// The match is exact and case-sensitive: "fit" is found, "Fit" is not. A value that is not text
// skips the search and fails with the same message as unknown text. Callers spell out E because it
// cannot be deduced from a nested brace list.
template <typename E>
E coerce_text_enum(const Json& value, const QString& label, std::initializer_list<std::pair<const char*, E>> members) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        for (const auto& [name, member] : members) {
            if (text == name) return member;
        }
    }
    coerce_failure(label, value);
}

// Tells a missing key (nullptr) from a key holding JSON null (a pointer to that null). The pointer
// leads into payload, so it must not outlive it or be kept across changes to it.
const Json* member(const Json& payload, const char* key) {
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

// The fallback replaces a missing key only. An explicit null comes back as null and is judged by
// the validation: {"size": null} fails as not an integer, while {} gives size 42.
Json member_or(const Json& payload, const char* key, Json fallback) {
    const Json* v = member(payload, key);
    return v ? *v : fallback;
}

// ---- style adjustment ----

SubtitleWindowStyleAdjustment validate_style(const Json& font, const Json& size, const Json& line_height,
                                             const Json& horizontal, const Json& vertical,
                                             const Json& alignment, const Json& px, const Json& py) {
    // Checks run in a fixed order and stop at the first failure, so with several bad members the
    // earliest one decides the message.
    SubtitleWindowStyleAdjustment out;
    if (!font.is_string()) throw Error(QStringLiteral("微调字体不能为空"));
    const QString font_text = utils::json_text(font);
    const QString trimmed = font_text.trimmed();
    if (trimmed.isEmpty()) throw Error(QStringLiteral("微调字体不能为空"));
    // Counts code points rather than UTF-16 units, so a character outside the basic plane counts
    // once. The untrimmed text is measured, so surrounding spaces use up the limit too: 256
    // passes, 257 fails.
    if (font_text.toUcs4().size() > 256) throw Error(QStringLiteral("微调字体名称过长"));
    out.font = trimmed;
    out.size = validate_style_integer(size, QStringLiteral("微调字号"), 1, 1000);
    if (line_height.is_boolean() || !line_height.is_number()) throw Error(QStringLiteral("微调行间距必须是数字"));
    const double lh = line_height.get<double>();
    // Written as a negated "inside the range" test so that NaN fails: every ordered comparison
    // with NaN is false, and testing for "below or above" would let it through.
    if (!(lh >= 0.1 && lh <= 10.0)) throw Error(QStringLiteral("微调行间距必须在 0.1..10.0 之间"));
    out.line_height = lh;
    out.horizontal_margin = validate_style_integer(horizontal, QStringLiteral("微调水平边距"), 0, MAX_LOGICAL_DIMENSION);
    out.vertical_margin = validate_style_integer(vertical, QStringLiteral("微调垂直边距"), 0, MAX_LOGICAL_DIMENSION);
    const bool alignment_ok = alignment.is_string() &&
                              (alignment == "left" || alignment == "center" || alignment == "right");
    if (!alignment_ok) throw Error(QStringLiteral("无效的微调对齐方式: ") + printed(alignment));
    out.alignment = utils::json_text(alignment);
    // Style positions may be negative, down to -16384, unlike the output region offsets, which
    // start at 0.
    out.position_x = validate_style_integer(px, QStringLiteral("微调位置 X"), -MAX_LOGICAL_DIMENSION, MAX_LOGICAL_DIMENSION);
    out.position_y = validate_style_integer(py, QStringLiteral("微调位置 Y"), -MAX_LOGICAL_DIMENSION, MAX_LOGICAL_DIMENSION);
    return out;
}

// Defaults are read from a default-constructed adjustment, so the class's member initialisers
// remain their one source. Both positions arrive as arguments because the flat form and the style
// form store them in different places.
SubtitleWindowStyleAdjustment style_from_members(const Json& payload, const Json& px, const Json& py) {
    const SubtitleWindowStyleAdjustment d;
    return validate_style(member_or(payload, "font", utils::to_json(d.font)), member_or(payload, "size", d.size),
                          member_or(payload, "line_height", d.line_height),
                          member_or(payload, "horizontal_margin", d.horizontal_margin),
                          member_or(payload, "vertical_margin", d.vertical_margin),
                          member_or(payload, "alignment", utils::to_json(d.alignment)), px, py);
}

// ---- screen config ----

// The raw, loosely typed form that every validation path runs over, so a
// record read from a file and a typed record fail with the same sentence.
struct RawConfig {
    // Stays null until set, and null is no integer, so a record whose id was never filled in fails
    // validation.
    Json window_id;
    Json resolution_source = "auto";
    Json preset_key = nullptr;
    Json custom_width = nullptr;
    Json custom_height = nullptr;
    Json rotation = 0;
    Json fit_mode = "fit";
    Json auto_font_scale = false;
    Json output_region_mode = "full";
    Json output_x = 0;
    Json output_y = 0;
    Json output_width = nullptr;
    Json output_height = nullptr;
    // Already a validated adjustment, a dictionary to read, or null.
    std::optional<SubtitleWindowStyleAdjustment> style_adjustment;
};

// validate_raw reads null as "not set", so an empty optional survives the trip through the raw
// form.
Json optional_int_json(const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); }

// Enumerations become their stored text and rotation its degrees, since validate_raw reads them
// back through the same to_... functions that handle file data. A new setting must be copied here
// as well, or validated() and with_updates() would silently reset it to its raw default.
RawConfig raw_of(const SubtitleWindowScreenConfig& c) {
    RawConfig r;
    r.window_id = c.window_id;
    r.resolution_source = utils::to_json(enum_value(c.resolution_source));
    r.preset_key = utils::to_json(c.preset_key);
    r.custom_width = optional_int_json(c.custom_width);
    r.custom_height = optional_int_json(c.custom_height);
    r.rotation = static_cast<int>(c.rotation);
    r.fit_mode = utils::to_json(enum_value(c.fit_mode));
    r.auto_font_scale = c.auto_font_scale;
    r.output_region_mode = utils::to_json(enum_value(c.output_region_mode));
    r.output_x = c.output_x;
    r.output_y = c.output_y;
    r.output_width = optional_int_json(c.output_width);
    r.output_height = optional_int_json(c.output_height);
    r.style_adjustment = c.style_adjustment;
    return r;
}

// The integer test comes first because JSON compares numbers by value: 1.0 == 1 holds, so without
// it a float id would be accepted.
bool valid_window_id(const Json& id) {
    if (!is_integer(id)) return false;
    for (int known : SUBTITLE_WINDOW_IDS) {
        if (id == known) return true;
    }
    return false;
}

// Each present value is checked even if the chosen mode does not use it: an unknown preset_key
// fails although the source is "auto". Valid but unused values are kept, so a custom size survives
// while the source is "auto" and is still there when switching back.
SubtitleWindowScreenConfig validate_raw(const RawConfig& r) {
    if (!valid_window_id(r.window_id)) {
        throw Error(QStringLiteral("无效的字幕窗口编号: ") + printed(r.window_id));
    }
    SubtitleWindowScreenConfig out(r.window_id.get<int>());
    out.resolution_source = to_resolution_source(r.resolution_source, QStringLiteral("分辨率来源"));
    out.rotation = to_rotation(r.rotation, QStringLiteral("旋转角度"));
    out.fit_mode = to_fit_mode(r.fit_mode, QStringLiteral("适配方式"));
    out.output_region_mode = to_output_region_mode(r.output_region_mode, QStringLiteral("输出区域模式"));
    if (!r.preset_key.is_null()) {
        if (!r.preset_key.is_string() || !find_builtin_preset(utils::json_text(r.preset_key))) {
            throw Error(QStringLiteral("未知的内置分辨率: ") + printed(r.preset_key));
        }
        out.preset_key = utils::json_text(r.preset_key);
    }
    // resolve_logical_size dereferences the key and the preset it finds without testing either;
    // this check and the lookup above are what permit that.
    if (out.resolution_source == ResolutionSource::PRESET && !out.preset_key) {
        throw Error(QStringLiteral("选择内置预设时必须指定预设"));
    }
    if (!r.custom_width.is_null()) out.custom_width = validate_dimension(r.custom_width, QStringLiteral("自定义宽度"));
    if (!r.custom_height.is_null()) out.custom_height = validate_dimension(r.custom_height, QStringLiteral("自定义高度"));
    // Tested after both dimensions are read, since it concerns the pair. Source "custom" with
    // width 1920 and a null height stops here.
    if (out.resolution_source == ResolutionSource::CUSTOM && (!out.custom_width || !out.custom_height)) {
        throw Error(QStringLiteral("选择自定义分辨率时必须同时填写宽度和高度"));
    }
    if (!r.auto_font_scale.is_boolean()) throw Error(QStringLiteral("自动字号必须是布尔值"));
    out.auto_font_scale = r.auto_font_scale.get<bool>();
    out.output_x = validate_position(r.output_x, QStringLiteral("输出区域 X"));
    out.output_y = validate_position(r.output_y, QStringLiteral("输出区域 Y"));
    if (!r.output_width.is_null()) out.output_width = validate_dimension(r.output_width, QStringLiteral("输出区域宽度"));
    if (!r.output_height.is_null()) out.output_height = validate_dimension(r.output_height, QStringLiteral("输出区域高度"));
    // resolve_output_region dereferences both sizes in custom mode and relies on this test.
    if (out.output_region_mode == OutputRegionMode::CUSTOM && (!out.output_width || !out.output_height)) {
        throw Error(QStringLiteral("启用自定义输出区域时必须同时填写宽度和高度"));
    }
    // The adjustment's fields are public, so it may have been altered since it was built.
    // Validating again also trims the font name.
    if (r.style_adjustment) out.style_adjustment = r.style_adjustment->validated();
    return out;
}

// A detected size must meet the same 32..16384 limits as a typed one. The caller supplies the
// sentence for a missing size, so the user learns which setting needed it.
std::pair<int, int> validated_detected(const std::optional<std::pair<int, int>>& detected, const QString& missing) {
    if (!detected) throw Error(missing);
    return {validate_dimension(detected->first, QStringLiteral("检测宽度")),
            validate_dimension(detected->second, QStringLiteral("检测高度"))};
}

}  // namespace

// These texts must match the list in to_resolution_source exactly: raw_of writes with one and
// validate_raw reads with the other.
QString enum_value(ResolutionSource v) {
    switch (v) {
        case ResolutionSource::AUTO: return QStringLiteral("auto");
        case ResolutionSource::PRESET: return QStringLiteral("preset");
        case ResolutionSource::CUSTOM: return QStringLiteral("custom");
    }
    return {};
}
QString enum_value(FitMode v) {
    switch (v) {
        case FitMode::FIT: return QStringLiteral("fit");
        case FitMode::FILL: return QStringLiteral("fill");
        case FitMode::STRETCH: return QStringLiteral("stretch");
    }
    return {};
}
QString enum_value(OutputRegionMode v) {
    return v == OutputRegionMode::FULL ? QStringLiteral("full") : QStringLiteral("custom");
}

ResolutionSource to_resolution_source(const Json& value, const QString& label) {
    return coerce_text_enum<ResolutionSource>(
        value, label, {{"auto", ResolutionSource::AUTO}, {"preset", ResolutionSource::PRESET}, {"custom", ResolutionSource::CUSTOM}});
}
FitMode to_fit_mode(const Json& value, const QString& label) {
    return coerce_text_enum<FitMode>(value, label, {{"fit", FitMode::FIT}, {"fill", FitMode::FILL}, {"stretch", FitMode::STRETCH}});
}
OutputRegionMode to_output_region_mode(const Json& value, const QString& label) {
    return coerce_text_enum<OutputRegionMode>(value, label, {{"full", OutputRegionMode::FULL}, {"custom", OutputRegionMode::CUSTOM}});
}
Rotation to_rotation(const Json& value, const QString& label) {
    // A number equal to one of the angles; booleans and text are not angles.
    if (value.is_number() && !value.is_boolean()) {
        // Comparing as double accepts 90 and 90.0 alike. Angles are not wrapped or rounded, so
        // 360, -90 and 90.5 all fail.
        const double d = value.get<double>();
        for (int angle : {0, 90, 180, 270}) {
            if (d == angle) return static_cast<Rotation>(angle);
        }
    }
    coerce_failure(label, value);
}

// Built once, on the first call, and never changed, so pointers to its elements stay valid for the
// rest of the run.
const std::vector<ResolutionPreset>& builtin_resolution_presets() {
    static const std::vector<ResolutionPreset> presets = [] {
        const struct {
            int w, h;
            const char* note;
        } table[] = {{800, 600, ""},     {1024, 768, ""},   {1280, 720, ""},          {1920, 1080, ""},
                     {1920, 1200, ""},   {1440, 1080, "4:3"}, {1080, 1920, "竖屏 9:16"}, {2560, 1440, ""},
                     {3840, 2160, ""},   {2520, 1080, "21:9"}, {3840, 1080, "32:9"},   {6960, 1080, "58:9"},
                     {1024, 128, "横向 8:1"}, {128, 1024, "纵向 1:8"}};
        std::vector<ResolutionPreset> out;
        for (const auto& row : table) {
            QString name = QStringLiteral("%1\u00D7%2").arg(row.w).arg(row.h);
            if (*row.note) name += QStringLiteral("\uFF08") + QString::fromUtf8(row.note) + QStringLiteral("\uFF09");
            // The key is written to stored settings by to_dict, so changing its format or removing
            // a row makes files that use it fail as an unknown preset. The name is display text:
            // 1440 by 1080 has key "builtin:1440x1080" and name "1440×1080（4:3）".
            out.push_back({QStringLiteral("builtin:%1x%2").arg(row.w).arg(row.h), name, row.w, row.h});
        }
        return out;
    }();
    return presets;
}

// Returns nullptr for an unknown key. Otherwise the pointer leads into the static table and the
// caller must not delete it.
const ResolutionPreset* find_builtin_preset(const QString& key) {
    for (const auto& preset : builtin_resolution_presets()) {
        if (preset.key == key) return &preset;
    }
    return nullptr;
}

// ---- SubtitleWindowStyleAdjustment ----

SubtitleWindowStyleAdjustment SubtitleWindowStyleAdjustment::validated() const {
    // Goes through JSON values so that typed fields meet the same checks as file data. The result
    // is a new object with a trimmed font; this one is left unchanged.
    return validate_style(utils::to_json(font), size, line_height, horizontal_margin, vertical_margin,
                          utils::to_json(alignment), position_x, position_y);
}

Json SubtitleWindowStyleAdjustment::to_dict() const {
    const auto v = validated();
    Json out = Json::object();
    out["font"] = utils::to_json(v.font);
    out["size"] = v.size;
    out["line_height"] = v.line_height;
    out["horizontal_margin"] = v.horizontal_margin;
    out["vertical_margin"] = v.vertical_margin;
    out["alignment"] = utils::to_json(v.alignment);
    out["position_x"] = v.position_x;
    out["position_y"] = v.position_y;
    return out;
}

Json SubtitleWindowStyleAdjustment::to_style_dict() const {
    // The stored form with the two positions folded into one nested map.
    Json stored = to_dict();
    // Positions -5 and 10 leave the flat keys and become "position": {"x": -5, "y": 10}; the other
    // six keys are copied as they are.
    Json out = Json::object();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (it.key() != "position_x" && it.key() != "position_y") out[it.key()] = it.value();
    }
    out["position"] = Json{{"x", stored["position_x"]}, {"y", stored["position_y"]}};
    return out;
}

SubtitleWindowStyleAdjustment SubtitleWindowStyleAdjustment::from_dict(const Json& payload) {
    // Stricter than from_style_dict, which takes a payload of the wrong shape as empty. Missing
    // keys get defaults and unknown keys are ignored.
    if (!payload.is_object()) throw Error(QStringLiteral("窗口微调样式必须是对象"));
    return style_from_members(payload, member_or(payload, "position_x", 0), member_or(payload, "position_y", 0));
}

SubtitleWindowStyleAdjustment SubtitleWindowStyleAdjustment::from_style_dict(const Json& payload) {
    // A named object, because pos below may refer to it and needs it alive until the members are
    // read.
    const Json empty = Json::object();
    const Json* position = payload.is_object() ? member(payload, "position") : nullptr;
    const Json& pos = position && position->is_object() ? *position : empty;
    // Only the shape is forgiven: a payload or position that is not an object yields defaults, but
    // a bad value inside a proper object still throws.
    return style_from_members(payload.is_object() ? payload : empty, member_or(pos, "x", 0), member_or(pos, "y", 0));
}

// ---- SubtitleWindowScreenConfig ----

SubtitleWindowScreenConfig SubtitleWindowScreenConfig::default_for(int window_id) {
    // An id outside 1..3 throws here instead of producing a record that fails later.
    return SubtitleWindowScreenConfig(window_id).validated();
}

SubtitleWindowScreenConfig SubtitleWindowScreenConfig::from_dict(int window_id, const Json& payload) {
    if (!payload.is_object()) throw Error(QStringLiteral("窗口配置必须是对象"));
    RawConfig r;
    r.window_id = window_id;
    // Enumerations, the boolean and the adjustment are read first, then the
    // rest is taken as found and judged by the validation.
    r.resolution_source = member_or(payload, "resolution_source", "auto");
    // The result is dropped; the call is made for its exception. Early checks change which fault
    // is reported: given auto_font_scale 1 and an unknown preset, this function names the boolean,
    // while with_updates, going straight to validate_raw, names the preset.
    to_resolution_source(r.resolution_source, QStringLiteral("分辨率来源"));
    r.rotation = member_or(payload, "rotation", 0);
    to_rotation(r.rotation, QStringLiteral("旋转角度"));
    r.fit_mode = member_or(payload, "fit_mode", "fit");
    to_fit_mode(r.fit_mode, QStringLiteral("适配方式"));
    r.output_region_mode = member_or(payload, "output_region_mode", "full");
    to_output_region_mode(r.output_region_mode, QStringLiteral("输出区域模式"));
    r.auto_font_scale = member_or(payload, "auto_font_scale", false);
    if (!r.auto_font_scale.is_boolean()) throw Error(QStringLiteral("自动字号必须是布尔值"));
    const Json style = member_or(payload, "style_adjustment", nullptr);
    // Null or a missing key means no override at all, whereas an empty object creates an override
    // filled with default values.
    if (!style.is_null()) r.style_adjustment = SubtitleWindowStyleAdjustment::from_dict(style);
    r.preset_key = member_or(payload, "preset_key", nullptr);
    r.custom_width = member_or(payload, "custom_width", nullptr);
    r.custom_height = member_or(payload, "custom_height", nullptr);
    r.output_width = member_or(payload, "output_width", nullptr);
    r.output_height = member_or(payload, "output_height", nullptr);
    r.output_x = member_or(payload, "output_x", 0);
    r.output_y = member_or(payload, "output_y", 0);
    return validate_raw(r);
}

SubtitleWindowScreenConfig SubtitleWindowScreenConfig::validated() const { return validate_raw(raw_of(*this)); }

// Changes are laid over a raw copy and judged together at the end, so fields that depend on each
// other can arrive in any order. On a default record, "resolution_source": "custom" fails alone
// but passes together with custom_width 1920 and custom_height 1080. The record itself is not
// modified, whether or not this throws.
SubtitleWindowScreenConfig SubtitleWindowScreenConfig::with_updates(const Json& changes) const {
    RawConfig r = raw_of(*this);
    // A plain std::logic_error is not a SubtitleScreenConfigError, so handlers for user-facing
    // errors let it through. The reverse does not hold: std::invalid_argument derives from
    // std::logic_error, so catching the latter takes both.
    if (!changes.is_object()) throw std::logic_error("with_updates expects named changes");
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        if (key == "window_id") r.window_id = v;
        else if (key == "resolution_source") r.resolution_source = v;
        else if (key == "preset_key") r.preset_key = v;
        else if (key == "custom_width") r.custom_width = v;
        else if (key == "custom_height") r.custom_height = v;
        else if (key == "rotation") r.rotation = v;
        else if (key == "fit_mode") r.fit_mode = v;
        else if (key == "auto_font_scale") r.auto_font_scale = v;
        else if (key == "output_region_mode") r.output_region_mode = v;
        else if (key == "output_x") r.output_x = v;
        else if (key == "output_y") r.output_y = v;
        else if (key == "output_width") r.output_width = v;
        else if (key == "output_height") r.output_height = v;
        else if (key == "style_adjustment") {
            // An object replaces the override as a whole and is not merged. Passing {"size": 60}
            // to a window whose position_x was 15 sets position_x back to 0.
            if (v.is_null()) r.style_adjustment.reset();
            else if (v.is_object()) r.style_adjustment = SubtitleWindowStyleAdjustment::from_dict(v);
            else throw Error(QStringLiteral("窗口微调样式类型无效"));
        } else {
            throw std::logic_error("unknown screen configuration field: " + key);
        }
    }
    return validate_raw(r);
}

// The detected size matters for the automatic source alone and may be empty for the others.
// Rotation is not applied: a 1920 by 1080 preset turned by 90 degrees still yields {1920, 1080}.
std::pair<int, int> SubtitleWindowScreenConfig::resolve_logical_size(std::optional<std::pair<int, int>> detected) const {
    const auto v = validated();
    switch (v.resolution_source) {
        case ResolutionSource::AUTO:
            return validated_detected(detected, QStringLiteral("自动识别需要当前物理屏幕分辨率"));
        case ResolutionSource::PRESET:
            return find_builtin_preset(*v.preset_key)->size();
        case ResolutionSource::CUSTOM:
            return {*v.custom_width, *v.custom_height};
    }
    // No validated source gets this far; the line gives the function a return value on every path.
    return {0, 0};
}

std::array<int, 4> SubtitleWindowScreenConfig::resolve_output_region(std::optional<std::pair<int, int>> detected) const {
    const auto v = validated();
    // Full mode ignores stored offsets and sizes: with output_x 100 and a detected 1920 by 1080
    // the result is {0, 0, 1920, 1080}. The order is x, y, width, height.
    if (v.output_region_mode == OutputRegionMode::FULL) {
        const auto [w, h] = validated_detected(detected, QStringLiteral("完整输出区域需要当前输出信号分辨率"));
        return {0, 0, w, h};
    }
    return {v.output_x, v.output_y, *v.output_width, *v.output_height};
}

Json SubtitleWindowScreenConfig::to_dict() const {
    // Throws rather than write an invalid record. Since the id is left out of the result, the
    // caller has to keep it and pass it to from_dict when reading back.
    const auto v = validated();
    Json out = Json::object();
    out["resolution_source"] = utils::to_json(enum_value(v.resolution_source));
    out["preset_key"] = utils::to_json(v.preset_key);
    out["custom_width"] = optional_int_json(v.custom_width);
    out["custom_height"] = optional_int_json(v.custom_height);
    out["rotation"] = static_cast<int>(v.rotation);
    out["fit_mode"] = utils::to_json(enum_value(v.fit_mode));
    out["auto_font_scale"] = v.auto_font_scale;
    out["output_region_mode"] = utils::to_json(enum_value(v.output_region_mode));
    out["output_x"] = v.output_x;
    out["output_y"] = v.output_y;
    out["output_width"] = optional_int_json(v.output_width);
    out["output_height"] = optional_int_json(v.output_height);
    // Uses the flat form, which is what from_dict reads; the nested style form would lose both
    // positions on reading, because its "position" key is ignored there.
    out["style_adjustment"] = v.style_adjustment ? v.style_adjustment->to_dict() : Json(nullptr);
    return out;
}

// Each id is paired with its record, so the order follows SUBTITLE_WINDOW_IDS and a new id there
// gets a default record without changes here.
std::vector<std::pair<int, SubtitleWindowScreenConfig>> default_window_configs() {
    std::vector<std::pair<int, SubtitleWindowScreenConfig>> out;
    for (int id : SUBTITLE_WINDOW_IDS) out.emplace_back(id, SubtitleWindowScreenConfig::default_for(id));
    return out;
}

}  // namespace tarvo::core
