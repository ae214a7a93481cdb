// The toolbox's resolution tab: building it, loading the bound window's
// screen configuration into it, turning each control change into one
// configuration update, and the status lines, advanced panel and width.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/fluent_dialog_base.h"
#include "app/views/rehearsal_subtitle_toolbox.h"

namespace tarvo::views {

using core::FitMode;
using core::OutputRegionMode;
using core::ResolutionSource;
using core::Rotation;

namespace {

// In pixels, as is the margin below it. The two fallback values form the logical size put into the
// spin boxes when the configuration cannot resolve one and no output signal is detected.
constexpr int SCROLL_STEP = 24;
constexpr int ENSURE_VISIBLE_MARGIN = 12;
constexpr int FALLBACK_WIDTH = 800;
constexpr int FALLBACK_HEIGHT = 600;

// Sets a flag for a scope and clears it afterwards, also on failure.
class LoadingScope {
public:
    // Guards the control setters: they emit the same signals as a user's edit, and the change
    // handlers return before updating the service while the flag is set. Scopes on one flag must
    // not be nested, because the destructor writes false instead of restoring the earlier value,
    // so an inner scope would end the outer guard.
    explicit LoadingScope(bool& flag) : _flag(flag) { _flag = true; }
    ~LoadingScope() { _flag = false; }
    // A copy would clear the flag at its own destruction, while the first scope is still meant to
    // hold it.
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    // Held by reference, so the flag has to outlive the scope; here it is a member of the toolbox.
    bool& _flag;
};

// The range also limits values set from code: setValue() moves a number outside it to the nearer
// bound. Positions pass 0 as the minimum, sizes pass the smallest logical dimension. The box has
// no parent until a layout adopts it.
QSpinBox* px_spin(int minimum) {
    auto* spin = new QSpinBox;
    spin->setRange(minimum, core::MAX_LOGICAL_DIMENSION);
    spin->setSuffix(QStringLiteral(" px"));
    return spin;
}

QLabel* text_label(const i18n::TextValue& text) {
    auto* label = new QLabel;
    ui::set_text(label, text);
    return label;
}

// findData() returns -1 when no entry carries the data, and the first entry is then selected. The
// order in which a combo is filled therefore decides its fallback: automatic for the resolution,
// 0° for the rotation, Fit for the fit mode.
void select_data(QComboBox* combo, const QVariant& data) {
    const int index = combo->findData(data);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

// The final return serves the bottom right corner and also any unknown key. The corner handler has
// already returned on an unknown key before it asks for a name.
i18n::LocalizedText corner_name(const QString& corner) {
    if (corner == QLatin1String("top_left")) return i18n::tr("左上角");
    if (corner == QLatin1String("top_right")) return i18n::tr("右上角");
    if (corner == QLatin1String("bottom_left")) return i18n::tr("左下角");
    return i18n::tr("右下角");
}

}  // namespace

// Works from its arguments alone and touches no widget. The rendered size and the region are
// resolved in separate attempts, so a failure of one leaves the other usable; whatever cannot be
// resolved stays unset and the warnings that depend on it stay false.
ResolutionStatus resolution_status(const core::SubtitleWindowScreenConfig& config,
                                   const std::optional<std::pair<int, int>>& detected) {
    ResolutionStatus status;
    try {
        // An exception here is an expected outcome, turned into an unset size that the status line
        // reports as waiting for a physical screen.
        status.rendered = config.resolve_logical_size(detected);
    } catch (const std::exception&) {
        status.rendered.reset();
    }
    try {
        status.region = config.resolve_output_region(detected);
    } catch (const std::exception&) {
        status.region.reset();
    }
    status.custom_region = config.output_region_mode == OutputRegionMode::CUSTOM && status.region.has_value();
    // A quarter turn exchanges the sides on the output, so the comparison uses the turned size:
    // 1080×1920 rotated by 90° is compared as 1920×1080 and matches a Full HD signal. The rendered
    // size reported to the caller stays unturned.
    std::optional<std::pair<int, int>> comparison = status.rendered;
    if (comparison && (config.rotation == Rotation::DEG_90 || config.rotation == Rotation::DEG_270))
        comparison = std::make_pair(comparison->second, comparison->first);
    // A resolved region takes the place of the whole signal as the area the canvas has to match,
    // since the picture is mapped into that region.
    std::optional<std::pair<int, int>> target = detected;
    if (status.region) target = std::make_pair((*status.region)[2], (*status.region)[3]);
    if (target && comparison) {
        // Exact integer cross-multiplication: no tolerance.
        const long long lhs = static_cast<long long>(target->first) * comparison->second;
        // The products are formed in 64 bits to keep them from overflowing an int. Near misses
        // count as different: for a 1366×768 target and a 1920×1080 canvas, 1366 × 1080 = 1475280
        // and 768 × 1920 = 1474560, so the warning is set.
        const long long rhs = static_cast<long long>(target->second) * comparison->first;
        status.aspect_warning = lhs != rhs;
    }
    if (detected && status.region) {
        const auto& r = *status.region;
        // Touching the edge is allowed. On a signal 1920 wide, a region of width 1280 at X=640
        // ends at exactly 1920 and gives no warning; at X=641 it ends at 1921 and does.
        status.bounds_warning = r[0] + r[2] > detected->first || r[1] + r[3] > detected->second;
    }
    return status;
}

// Returns the layout next to the frame so that the caller can append rows below the title. The
// frame owns the layout, but has no parent itself until the caller places it.
std::pair<QFrame*, QVBoxLayout*> RehearsalSubtitleToolbox::_panel(const i18n::TextValue& title) {
    auto* frame = new QFrame;
    frame->setProperty("role", QStringLiteral("tile"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 12, 14, 14);
    layout->setSpacing(10);
    auto* title_label = text_label(title);
    title_label->setObjectName(QStringLiteral("sectionTitle"));
    title_label->setProperty("role", QStringLiteral("section"));
    layout->addWidget(title_label);
    return {frame, layout};
}

// Creates the widgets behind the tab's member pointers, so it has to run before a configuration is
// loaded or the status lines are refreshed. Widgets start without a parent and are adopted as
// layouts and the scroll area take them; the returned tab is left for the caller to place.
QWidget* RehearsalSubtitleToolbox::_build_resolution_tab() {
    auto* tab = new QWidget;
    auto* tab_layout = new QVBoxLayout(tab);
    tab_layout->setContentsMargins(0, 0, 0, 0);
    tab_layout->setSpacing(0);

    resolution_scroll = new QScrollArea;
    resolution_scroll->setObjectName(QStringLiteral("resolutionScroll"));
    // The content follows the viewport's width. With the horizontal bar switched off below,
    // content that needs more room would be cut off at the right, which is why the toolbox widens
    // itself in _fit_width_to_resolution_content().
    resolution_scroll->setWidgetResizable(true);
    resolution_scroll->setFrameShape(QFrame::NoFrame);
    resolution_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    resolution_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    resolution_scroll->verticalScrollBar()->setSingleStep(SCROLL_STEP);
    // A hidden bar still has a value, and ensureWidgetVisible() or a focus change can move it. The
    // handler puts it back to 0, as the user would have no bar to do so.
    connect(resolution_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &RehearsalSubtitleToolbox::_keep_resolution_scroll_vertical);
    resolution_scroll_content = new QWidget;
    resolution_scroll_content->setObjectName(QStringLiteral("resolutionScrollContent"));
    auto* root = new QVBoxLayout(resolution_scroll_content);
    // Keeps the content from being squeezed below the layout's minimum, so that a small toolbox
    // scrolls vertically instead of crushing the rows.
    root->setSizeConstraint(QLayout::SetMinimumSize);
    root->setContentsMargins(0, 14, 4, 4);
    root->setSpacing(8);

    auto [panel, layout] = _panel(i18n::tr("逻辑分辨率"));
    layout->addWidget(text_label(i18n::tr("分辨率")));
    resolution_combo = new QComboBox;
    ui::add_item(resolution_combo, i18n::tr("自动识别（默认）"));
    // The entries carry strings as data, either a source's enum value or a preset key, and
    // _current_resolution_selection() decides by these and not by the displayed text. This entry
    // has to stay at index 0, the fallback of select_data().
    resolution_combo->setItemData(0, core::enum_value(ResolutionSource::AUTO));
    for (const core::ResolutionPreset& preset : core::builtin_resolution_presets())
        resolution_combo->addItem(preset.name, preset.key);
    ui::add_item(resolution_combo, i18n::tr("自定义…"));
    // The entry was just appended, so its index is count() - 1 however many presets come before
    // it.
    resolution_combo->setItemData(resolution_combo->count() - 1, core::enum_value(ResolutionSource::CUSTOM));
    layout->addWidget(resolution_combo);

    custom_row = new QWidget;
    auto* custom_layout = new QHBoxLayout(custom_row);
    custom_layout->setContentsMargins(0, 0, 0, 0);
    width_spin = px_spin(core::MIN_LOGICAL_DIMENSION);
    height_spin = px_spin(core::MIN_LOGICAL_DIMENSION);
    custom_layout->addWidget(text_label(i18n::tr("宽")), 0);
    custom_layout->addWidget(width_spin, 1);
    custom_layout->addWidget(text_label(i18n::tr("×  高")), 0);
    custom_layout->addWidget(height_spin, 1);
    layout->addWidget(custom_row);

    advanced_toggle = new QToolButton;
    advanced_toggle->setObjectName(QStringLiteral("advancedToggle"));
    ui::set_text(advanced_toggle, i18n::tr("高级设置"));
    advanced_toggle->setCheckable(true);
    advanced_toggle->setChecked(false);
    advanced_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Matches the panel being hidden further down; from then on _toggle_advanced() changes arrow
    // and panel together.
    advanced_toggle->setArrowType(Qt::RightArrow);
    layout->addWidget(advanced_toggle);

    advanced_panel = new QWidget;
    auto* advanced = new QGridLayout(advanced_panel);
    advanced->setContentsMargins(0, 2, 0, 0);
    rotation_combo = new QComboBox;
    // The data is an int here, unlike the strings of the other two combos.
    // _load_config_into_controls() searches for an int and _on_advanced_changed() reads one back,
    // so the type has to agree in these three places.
    for (const Rotation r : {Rotation::DEG_0, Rotation::DEG_90, Rotation::DEG_180, Rotation::DEG_270})
        rotation_combo->addItem(QString::number(static_cast<int>(r)) + QStringLiteral("°"), static_cast<int>(r));
    fit_combo = new QComboBox;
    const std::pair<i18n::LocalizedText, FitMode> fits[] = {{i18n::tr("完整显示（Fit）"), FitMode::FIT},
                                                            {i18n::tr("铺满裁切（Fill）"), FitMode::FILL},
                                                            {i18n::tr("强制拉伸（Stretch）"), FitMode::STRETCH}};
    for (const auto& [text, mode] : fits) {
        ui::add_item(fit_combo, text);
        fit_combo->setItemData(fit_combo->count() - 1, core::enum_value(mode));
    }
    auto_font_check = new QCheckBox;
    ui::set_text(auto_font_check, i18n::tr("按逻辑画布自动缩放字号"));
    output_region_check = new QCheckBox;
    ui::set_text(output_region_check, i18n::tr("仅在指定输出区域显示"));
    ui::set_tool_tip(output_region_check, i18n::tr("坐标以输出信号像素为单位；左上角为 X=0、Y=0"));
    advanced->addWidget(text_label(i18n::tr("旋转")), 0, 0);
    advanced->addWidget(rotation_combo, 0, 1);
    advanced->addWidget(text_label(i18n::tr("适配")), 1, 0);
    advanced->addWidget(fit_combo, 1, 1);
    advanced->addWidget(auto_font_check, 2, 0, 1, 2);
    advanced->addWidget(output_region_check, 3, 0, 1, 2);

    output_region_panel = new QWidget;
    auto* region_grid = new QGridLayout(output_region_panel);
    region_grid->setContentsMargins(0, 0, 0, 0);
    region_grid->setHorizontalSpacing(8);
    region_grid->setVerticalSpacing(6);
    // Positions may be 0, the left or top edge of the signal, while width and height start at the
    // smallest logical dimension.
    output_x_spin = px_spin(0);
    output_y_spin = px_spin(0);
    output_width_spin = px_spin(core::MIN_LOGICAL_DIMENSION);
    output_height_spin = px_spin(core::MIN_LOGICAL_DIMENSION);
    auto* corner_row = new QWidget;
    auto* corner_layout = new QGridLayout(corner_row);
    corner_layout->setContentsMargins(0, 0, 0, 0);
    corner_layout->setHorizontalSpacing(6);
    corner_layout->setVerticalSpacing(6);
    corner_layout->setColumnStretch(0, 1);
    corner_layout->setColumnStretch(1, 1);
    // Emptied first, so that building again would not leave pointers to earlier buttons in the
    // list that _refresh_status() walks.
    output_corner_buttons.clear();
    const struct {
        const char* key;
        i18n::LocalizedText label;
        int row, column;
    } corners[] = {{"top_left", i18n::tr("左上"), 0, 0},
                   {"top_right", i18n::tr("右上"), 0, 1},
                   {"bottom_left", i18n::tr("左下"), 1, 0},
                   {"bottom_right", i18n::tr("右下"), 1, 1}};
    for (const auto& corner : corners) {
        auto* button = new QPushButton;
        ui::set_text(button, corner.label);
        ui::set_tool_tip(button, i18n::tr("按当前输出信号和区域宽高自动计算 X/Y"));
        // The lambda keeps its own copy of the key, because the array and the loop variable are
        // gone by the time a button is clicked.
        const QString key = QString::fromLatin1(corner.key);  // bound per button
        connect(button, &QPushButton::clicked, this, [this, key](bool) { _apply_output_region_corner(key); });
        output_corner_buttons.emplace_back(key, button);
        corner_layout->addWidget(button, corner.row, corner.column);
    }
    auto* quick_label = text_label(i18n::tr("快速位置"));
    quick_label->setMinimumHeight(30);
    region_grid->addWidget(quick_label, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    // Spans the three columns beside its label, since the rows below use four: label, spin box,
    // label, spin box.
    region_grid->addWidget(corner_row, 0, 1, 1, 3);
    region_grid->addWidget(new QLabel(QStringLiteral("X")), 1, 0);
    region_grid->addWidget(output_x_spin, 1, 1);
    region_grid->addWidget(new QLabel(QStringLiteral("Y")), 1, 2);
    region_grid->addWidget(output_y_spin, 1, 3);
    region_grid->addWidget(text_label(i18n::tr("宽")), 2, 0);
    region_grid->addWidget(output_width_spin, 2, 1);
    region_grid->addWidget(text_label(i18n::tr("高")), 2, 2);
    region_grid->addWidget(output_height_spin, 2, 3);
    output_region_hint = make_role_label(
        i18n::tr("先填写区域宽高，再选择四角位置；宽高等于输出信号时仍会看起来像整屏。"), QStringLiteral("mutedText"),
        "hint", nullptr, true);
    // As the bottom row of the region panel, the hint doubles as the scroll target when the panel
    // opens: bringing it into view brings the end of the advanced settings into view.
    region_grid->addWidget(output_region_hint, 3, 0, 1, 4);
    ui::set_tool_tip(output_region_panel, i18n::tr("指定字幕在完整输出信号中的落点和大小；例如左上角使用 X=0、Y=0"));
    advanced->addWidget(output_region_panel, 4, 0, 1, 2);

    // The two panels are hidden separately because they follow different states: this one the
    // region check box, the outer one the advanced toggle. Making the region visible while the
    // outer panel is collapsed takes effect once that is expanded.
    output_region_panel->hide();
    advanced_panel->hide();
    layout->addWidget(advanced_panel);

    // The dashes are placeholders until _refresh_status() fills in the values.
    detected_label = text_label(i18n::tr("输出信号：—"));
    render_label = text_label(i18n::tr("逻辑渲染：—"));
    output_region_label = text_label(i18n::tr("输出区域：整个输出信号"));
    ratio_warning = new QLabel;
    // Long warnings wrap onto more lines instead of raising the minimum width of the content,
    // which would make the toolbox wider.
    ratio_warning->setWordWrap(true);
    ratio_warning->setObjectName(QStringLiteral("warningText"));
    for (QLabel* label : {detected_label, render_label, output_region_label, ratio_warning}) layout->addWidget(label);

    root->addWidget(panel, 0, Qt::AlignTop);
    // Takes up the spare height, so the panel keeps its natural height at the top.
    root->addStretch();
    // The content gets its layout before this call, as QScrollArea requires; the scroll area then
    // owns the content.
    resolution_scroll->setWidget(resolution_scroll_content);
    tab_layout->addWidget(resolution_scroll);

    // Connected after the combos are filled and the initial states are set. The first entry added
    // to a combo changes its current index, which would otherwise run a handler during the build.
    connect(resolution_combo, &QComboBox::currentIndexChanged, this, &RehearsalSubtitleToolbox::_on_resolution_changed);
    connect(width_spin, &QSpinBox::valueChanged, this, &RehearsalSubtitleToolbox::_on_custom_size_changed);
    connect(height_spin, &QSpinBox::valueChanged, this, &RehearsalSubtitleToolbox::_on_custom_size_changed);
    // The lambda drops the signal's argument, letting two combos and a check box with different
    // argument types share one handler that reads the controls itself.
    connect(rotation_combo, &QComboBox::currentIndexChanged, this, [this](int) { _on_advanced_changed(); });
    connect(fit_combo, &QComboBox::currentIndexChanged, this, [this](int) { _on_advanced_changed(); });
    connect(auto_font_check, &QCheckBox::toggled, this, [this](bool) { _on_advanced_changed(); });
    connect(output_region_check, &QCheckBox::toggled, this, &RehearsalSubtitleToolbox::_on_output_region_toggled);
    for (QSpinBox* spin : {output_x_spin, output_y_spin, output_width_spin, output_height_spin})
        connect(spin, &QSpinBox::valueChanged, this, &RehearsalSubtitleToolbox::_on_output_region_changed);
    connect(advanced_toggle, &QToolButton::toggled, this, &RehearsalSubtitleToolbox::_toggle_advanced);
    return tab;
}

// ---- configuration into the controls and back ----

void RehearsalSubtitleToolbox::_load_config_into_controls(const core::SubtitleWindowScreenConfig& config) {
    // Stays set to the end of the method. Without it the first setter that changes a control would
    // send a mix of new and old control values to the service and overwrite the configuration
    // being loaded.
    LoadingScope loading(_loading);
    switch (config.resolution_source) {
        case ResolutionSource::AUTO: select_data(resolution_combo, core::enum_value(ResolutionSource::AUTO)); break;
        // A key that is not among the combo's entries shows the first entry. The stored
        // configuration is not altered by this, as the handlers are held off.
        case ResolutionSource::PRESET: select_data(resolution_combo, config.preset_key.value_or(QString())); break;
        case ResolutionSource::CUSTOM: select_data(resolution_combo, core::enum_value(ResolutionSource::CUSTOM)); break;
    }
    const std::optional<std::pair<int, int>> detected = _detected_size(config.window_id);
    std::pair<int, int> logical;
    try {
        logical = config.resolve_logical_size(detected);
    } catch (const std::exception&) {
        // The starting size is taken in this order: the resolved logical size, then the detected
        // signal, then 800×600.
        logical = detected.value_or(std::make_pair(FALLBACK_WIDTH, FALLBACK_HEIGHT));
    }
    // Stored custom values win, each side on its own. Otherwise the box shows the logical size:
    // with 1920×1080 resolved and nothing stored, choosing the custom entry starts from 1920 and
    // 1080.
    width_spin->setValue(config.custom_width.value_or(logical.first));
    height_spin->setValue(config.custom_height.value_or(logical.second));
    select_data(rotation_combo, static_cast<int>(config.rotation));
    select_data(fit_combo, core::enum_value(config.fit_mode));
    auto_font_check->setChecked(config.auto_font_scale);
    output_x_spin->setValue(config.output_x);
    output_y_spin->setValue(config.output_y);
    // An unset region size likewise starts at the logical size, so ticking the region box sends
    // usable numbers at once.
    output_width_spin->setValue(config.output_width.value_or(logical.first));
    output_height_spin->setValue(config.output_height.value_or(logical.second));
    const bool custom_region = config.output_region_mode == OutputRegionMode::CUSTOM;
    output_region_check->setChecked(custom_region);
    // Set explicitly because toggled() is emitted only when the state changes; loading a window
    // with the same region mode as the last would not run the handler that shows or hides the
    // panel.
    output_region_panel->setVisible(custom_region);
    // The resolution handler returns early during loading, so the row's visibility has to be set
    // here.
    custom_row->setVisible(config.resolution_source == ResolutionSource::CUSTOM);
}

std::optional<std::pair<ResolutionSource, std::optional<QString>>>
RehearsalSubtitleToolbox::_current_resolution_selection() const {
    // With no current entry the data is an invalid QVariant, which the type test turns into an
    // empty result; the handlers then leave the configuration alone.
    const QVariant data = resolution_combo->currentData();
    if (data.typeId() != QMetaType::QString) return std::nullopt;
    const QString value = data.toString();
    if (value == core::enum_value(ResolutionSource::AUTO)) return std::make_pair(ResolutionSource::AUTO, std::nullopt);
    if (value == core::enum_value(ResolutionSource::CUSTOM))
        return std::make_pair(ResolutionSource::CUSTOM, std::nullopt);
    // Anything other than the two source values must be a known preset key. A PRESET result thus
    // comes with its key, which lets the caller read the second part without testing it.
    if (core::find_builtin_preset(value))
        return std::make_pair(ResolutionSource::PRESET, std::optional<QString>(value));
    return std::nullopt;
}

void RehearsalSubtitleToolbox::_on_resolution_changed(int) {
    if (_loading) return;
    const auto selection = _current_resolution_selection();
    if (!selection) return;
    custom_row->setVisible(selection->first == ResolutionSource::CUSTOM);
    // The changes are collected and sent in one update. A preset adds its key and a custom size
    // adds both sides, so the service gets the source together with the values that belong to it.
    core::Json changes = {{"resolution_source", core::enum_value(selection->first).toStdString()}};
    if (selection->first == ResolutionSource::PRESET) changes["preset_key"] = selection->second->toStdString();
    if (selection->first == ResolutionSource::CUSTOM) {
        changes["custom_width"] = width_spin->value();
        changes["custom_height"] = height_spin->value();
    }
    config_service->update_config(_current_window_id, changes);
    _applied_status();
}

void RehearsalSubtitleToolbox::_on_custom_size_changed(int) {
    if (_loading) return;
    const auto selection = _current_resolution_selection();
    // Edits to the size count only while the custom entry is selected. The update below also sets
    // the source, so without this test a change to either box would switch a preset or automatic
    // window to custom.
    if (!selection || selection->first != ResolutionSource::CUSTOM) return;
    config_service->update_config(_current_window_id, {{"resolution_source", "custom"},
                                                       {"custom_width", width_spin->value()},
                                                       {"custom_height", height_spin->value()}});
    _applied_status();
}

void RehearsalSubtitleToolbox::_on_advanced_changed() {
    if (_loading) return;
    // Sends the three settings together whichever one changed; the other two are resent with the
    // values their controls show.
    config_service->update_config(_current_window_id,
                                  {{"rotation", rotation_combo->currentData().toInt()},
                                   {"fit_mode", fit_combo->currentData().toString().toStdString()},
                                   {"auto_font_scale", auto_font_check->isChecked()}});
    _applied_status();
}

void RehearsalSubtitleToolbox::_on_output_region_toggled(bool enabled) {
    // Done ahead of the loading test, so the panel follows the check box when a configuration is
    // loaded as well as when the user clicks.
    output_region_panel->setVisible(enabled);
    if (enabled) _ensure_resolution_widget_visible(output_region_hint);
    if (_loading) return;
    core::Json changes = {{"output_region_mode", enabled ? "custom" : "full"}};
    // Switching on sends the region from the spin boxes. Switching off sends the mode alone, and
    // the boxes keep their numbers for the next time the region is switched on.
    if (enabled) {
        changes["output_x"] = output_x_spin->value();
        changes["output_y"] = output_y_spin->value();
        changes["output_width"] = output_width_spin->value();
        changes["output_height"] = output_height_spin->value();
    }
    config_service->update_config(_current_window_id, changes);
    _applied_status();
}

void RehearsalSubtitleToolbox::_on_output_region_changed(int) {
    // The update names the custom mode, so without the check box test a change of value while the
    // region is off would switch it on.
    if (_loading || !output_region_check->isChecked()) return;
    config_service->update_config(_current_window_id, {{"output_region_mode", "custom"},
                                                       {"output_x", output_x_spin->value()},
                                                       {"output_y", output_y_spin->value()},
                                                       {"output_width", output_width_spin->value()},
                                                       {"output_height", output_height_spin->value()}});
    _applied_status();
}

void RehearsalSubtitleToolbox::_apply_output_region_corner(const QString& corner) {
    const std::optional<std::pair<int, int>> detected = _detected_size(_current_window_id);
    // The status refresh disables the corner buttons without a signal, but the signal may have
    // gone since that refresh. Nothing is changed in this case.
    if (!detected) {
        ui::set_text(status_label, i18n::tr("尚未检测到输出信号，无法计算预设位置"));
        return;
    }
    const int region_width = output_width_spin->value();
    const int region_height = output_height_spin->value();
    // On a 1920×1080 signal a 640×360 region gets right_x = 1280 and bottom_y = 720. A region
    // larger than the signal would give a negative number; it is held at 0, the lowest value the
    // position boxes accept.
    const int right_x = std::max(0, detected->first - region_width);
    const int bottom_y = std::max(0, detected->second - region_height);
    std::pair<int, int> position;
    if (corner == QLatin1String("top_left"))
        position = {0, 0};
    else if (corner == QLatin1String("top_right"))
        position = {right_x, 0};
    else if (corner == QLatin1String("bottom_left"))
        position = {0, bottom_y};
    else if (corner == QLatin1String("bottom_right"))
        position = {right_x, bottom_y};
    else
        return;
    {
        // Setting X and then Y would otherwise send two updates, the first with the new X and the
        // old Y. The block ends the guard before the single update below.
        LoadingScope loading(_loading);
        output_x_spin->setValue(position.first);
        output_y_spin->setValue(position.second);
    }
    // The returned configuration goes straight to _refresh_status(), which then needs no second
    // read from the service.
    const core::SubtitleWindowScreenConfig config =
        config_service->update_config(_current_window_id, {{"output_region_mode", "custom"},
                                                           {"output_x", position.first},
                                                           {"output_y", position.second},
                                                           {"output_width", region_width},
                                                           {"output_height", region_height}});
    ui::set_text(status_label,
                 i18n::tr("输出区域已定位到{v0}", i18n::TextValues{{QStringLiteral("v0"), corner_name(corner)}}));
    _refresh_status(config);
}

// ---- status lines, advanced panel and width ----

QObject* RehearsalSubtitleToolbox::_assigned_screen(int window_id) {
    // The provider is optional and may also return null. It is tested first because calling an
    // empty std::function throws.
    core::SubtitleWindowManager* manager = window_manager_provider ? window_manager_provider() : nullptr;
    if (!manager) return nullptr;
    // When the manager has an assignment service, its answer is final, even if that is no screen.
    // The window's own record is consulted only without such a service.
    if (core::SubtitleScreenAssignmentService* assignments = manager->assignment_service)
        return assignments->assigned_screen(window_id);
    EnhancedSubtitleWindow* window = manager->get_window(window_id);
    return window ? window->_assigned_screen.data() : nullptr;
}

std::optional<std::pair<int, int>> RehearsalSubtitleToolbox::_detected_size(int window_id) {
    // Looked up on each call and not cached, so the result follows a screen assignment that
    // changes while the toolbox is open.
    return core::detected_output_pixel_size(_assigned_screen(window_id));
}

void RehearsalSubtitleToolbox::_refresh_status(const std::optional<core::SubtitleWindowScreenConfig>& given) {
    // A caller that already holds the configuration passes it to save a read. It has to belong to
    // the bound window, because the signal below is detected for that window.
    const core::SubtitleWindowScreenConfig config = given ? *given : config_service->get_config(_current_window_id);
    const std::optional<std::pair<int, int>> detected = _detected_size(_current_window_id);
    if (!detected)
        ui::set_text(detected_label, i18n::tr("输出信号：尚未通过剧场模式分配"));
    else
        ui::set_text(detected_label, i18n::tr("输出信号：{v0}×{v1}", i18n::TextValues{{QStringLiteral("v0"), detected->first},
                                                                                {QStringLiteral("v1"), detected->second}}));
    // The corner positions are computed from the signal's size, so the buttons are usable only
    // while one is detected.
    for (const auto& [key, button] : output_corner_buttons) button->setEnabled(detected.has_value());

    const ResolutionStatus status = resolution_status(config, detected);
    if (status.rendered)
        ui::set_text(render_label,
                     i18n::tr("逻辑渲染：{v0}×{v1}", i18n::TextValues{{QStringLiteral("v0"), status.rendered->first},
                                                                   {QStringLiteral("v1"), status.rendered->second}}));
    else
        ui::set_text(render_label, i18n::tr("逻辑渲染：等待物理屏幕（自动识别）"));
    // The flag implies a resolved region, which makes the dereference valid. In full mode the line
    // names the whole signal, even though a region may have been resolved.
    if (status.custom_region) {
        const auto& r = *status.region;
        ui::set_text(output_region_label,
                     i18n::tr("输出区域：X={v0} · Y={v1} · {v2}×{v3}",
                              i18n::TextValues{{QStringLiteral("v0"), r[0]},
                                               {QStringLiteral("v1"), r[1]},
                                               {QStringLiteral("v2"), r[2]},
                                               {QStringLiteral("v3"), r[3]}}));
    } else {
        ui::set_text(output_region_label, i18n::tr("输出区域：整个输出信号"));
    }

    // Both warnings can apply at once; they then share the label, one per line, with the aspect
    // warning first.
    std::vector<i18n::TextValue> warnings;
    if (status.aspect_warning) warnings.emplace_back(i18n::tr("逻辑分辨率与输出区域比例不同，将按照当前适配方式映射。"));
    if (status.bounds_warning) warnings.emplace_back(i18n::tr("输出区域超出当前信号边界，超出部分不会显示。"));
    if (!warnings.empty()) {
        ui::set_text(ratio_warning, i18n::join_text(QStringLiteral("\n"), warnings));
        ratio_warning->show();
    } else {
        ratio_warning->hide();  // the last warning's text stays until the next one
    }
}

void RehearsalSubtitleToolbox::_toggle_advanced(bool expanded) {
    advanced_panel->setVisible(expanded);
    advanced_toggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    // With the region box ticked, the hint is the lowest row and the better target; otherwise the
    // panel itself is scrolled to. The cast gives both branches of the conditional one pointer
    // type.
    if (expanded)
        _ensure_resolution_widget_visible(output_region_check->isChecked() ? static_cast<QWidget*>(output_region_hint)
                                                                            : advanced_panel);
}

void RehearsalSubtitleToolbox::_ensure_resolution_widget_visible(QWidget* widget) {
    // After the pending relayout; either side may be gone by then.
    QPointer<RehearsalSubtitleToolbox> self(this);
    QPointer<QWidget> target(widget);
    // A zero timeout runs once control is back in the event loop. With this object as its context,
    // the call is dropped if the toolbox is destroyed first.
    QTimer::singleShot(0, this, [self, target] {
        if (!self || !target) return;
        // Widened before scrolling, since a new width can rewrap labels and shift the target's
        // position.
        self->_fit_width_to_resolution_content();
        self->resolution_scroll->ensureWidgetVisible(target, 0, ENSURE_VISIBLE_MARGIN);
    });
}

void RehearsalSubtitleToolbox::_keep_resolution_scroll_vertical(int value) {
    // Setting 0 emits valueChanged again; the test ends that second call at once.
    if (value != 0) resolution_scroll->horizontalScrollBar()->setValue(0);
}

void RehearsalSubtitleToolbox::_fit_width_to_resolution_content() {
    // The missing width is the content's minimum less what the viewport offers: 540 against 500
    // gives 40. Zero or less means it fits, so the toolbox grows here but is not narrowed again.
    const int needed = resolution_scroll_content->minimumSizeHint().width() - resolution_scroll->viewport()->width();
    if (needed <= 0) return;
    // Without any screen the area stays unset, and the toolbox is then widened in place with no
    // limit from a display.
    QScreen* own = screen() ? screen() : QGuiApplication::primaryScreen();
    const std::optional<QRect> area = own ? std::optional<QRect>(own->availableGeometry()) : std::nullopt;
    setGeometry(widened_toolbox_geometry(geometry(), needed, minimumWidth(), area));
}

}  // namespace tarvo::views
