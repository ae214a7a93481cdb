/*
 * Shows one tile per subtitle window, where a size is picked from a preset list or typed into two
 * spin boxes, and hands the choice back to the caller. The constructor copies the starting values
 * and _build_ui turns them into widgets, recorded by window id in _row_widgets. From then on the
 * widgets hold the current state: _on_preset copies a preset into the spin boxes, _on_spin_changed
 * selects the matching preset, and each blocks the other's signals while it writes. OK emits the
 * sizes and closes the dialog; the font-scaling flags have to be fetched with get_window_settings.
 */
#include "app/ui/window_resolution_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

namespace tarvo::ui {


namespace {
constexpr int DEFAULT_WIDTH = 800;
constexpr int DEFAULT_HEIGHT = 600;

// Looks for an exact match of both sides: 1920 and 1080 give 5, while 1920 and 1000 match nothing
// and give 0, the custom entry.
int preset_index_of(int width, int height) {
    const auto& presets = WindowResolutionDialog::PRESETS();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (presets[i].width == width && presets[i].height == height) return static_cast<int>(i);
    }
    return 0;
}

// The range also clamps later setValue calls: in a box made for 320 to 7680, a stored width of 100
// becomes 320. Preset sizes have to lie inside the ranges, or the box would show another number
// than the preset.
QSpinBox* make_spin(int minimum, int maximum, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(minimum, maximum);
    spin->setSuffix(QStringLiteral(" px"));
    spin->setSingleStep(10);
    return spin;
}
}  // namespace

// Built on the first call and then shared by all dialogs. The custom entry has to stay first,
// because preset_index_of returns 0 when nothing matches.
const std::vector<WindowResolutionDialog::Preset>& WindowResolutionDialog::PRESETS() {
    static const std::vector<Preset> presets = {
        {i18n::tr("自定义"), 0, 0},
        {QStringLiteral("512 × 320"), 512, 320},
        {QStringLiteral("800 × 600"), 800, 600},
        {QStringLiteral("1024 × 768"), 1024, 768},
        {QStringLiteral("1280 × 720  (720p)"), 1280, 720},
        {QStringLiteral("1920 × 1080 (1080p)"), 1920, 1080},
        {QStringLiteral("2560 × 1440 (2K)"), 2560, 1440},
        {QStringLiteral("3840 × 2160 (4K)"), 3840, 2160},
    };
    return presets;
}

WindowResolutionDialog::WindowResolutionDialog(const std::vector<int>& configured_ids, const WindowSizes& current_sizes,
                                               const std::optional<std::map<int, bool>>& current_auto_font_scale,
                                               QWidget* parent)
    : views::FluentFramelessDialogBase(parent) {
    set_window_title(this, i18n::tr("字幕窗口分辨率"));
    setMinimumWidth(380);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    _configured_ids = configured_ids;
    // Sorted so that the tiles appear in ascending id order, whatever order the caller used.
    std::sort(_configured_ids.begin(), _configured_ids.end());
    // With no ids the dialog still offers one tile, for window 1.
    if (_configured_ids.empty()) _configured_ids = {1};
    _current_sizes = current_sizes;
    _current_auto_font_scale = current_auto_font_scale.value_or(std::map<int, bool>{});
    _build_ui();
}

void WindowResolutionDialog::_build_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 0, 24, 20);
    root->setSpacing(12);
    root->addWidget(views::make_role_label(
        i18n::tr("设置各字幕窗口的默认分辨率（宽 × 高）。\n勾选自适应字体大小后，将按 800 × 600 基准比例尽量自动缩放字号。"),
        QString(), "hint", this, true));

    for (int id : _configured_ids) {
        auto* tile = new QFrame(this);
        tile->setProperty("role", QStringLiteral("tile"));
        auto* tile_layout = new QVBoxLayout(tile);
        tile_layout->setContentsMargins(14, 12, 14, 14);
        tile_layout->setSpacing(10);
        tile_layout->addWidget(
            views::make_role_label(i18n::tr("屏幕 {v0}", i18n::TextValues{{QStringLiteral("v0"), id}}), QString(), "section", tile));

        RowWidgets row;
        row.preset = new QComboBox(tile);
        for (const Preset& preset : PRESETS()) {
            add_item(row.preset, preset.label);
            // The size travels with the item just added, so _on_preset can read it by index
            // without parsing the label.
            row.preset->setItemData(row.preset->count() - 1, QVariant::fromValue(QSize(preset.width, preset.height)));
        }
        tile_layout->addWidget(row.preset);

        auto* size_row = new QWidget(tile);
        auto* size_layout = new QHBoxLayout(size_row);
        size_layout->setContentsMargins(0, 0, 0, 0);
        size_layout->setSpacing(8);
        row.w_spin = make_spin(320, 7680, size_row);
        row.h_spin = make_spin(240, 4320, size_row);
        size_layout->addWidget(views::make_role_label(i18n::tr("宽:"), QString(), nullptr, size_row));
        size_layout->addWidget(row.w_spin, 1);
        size_layout->addSpacing(6);
        size_layout->addWidget(views::make_role_label(i18n::tr("高:"), QString(), nullptr, size_row));
        size_layout->addWidget(row.h_spin, 1);
        tile_layout->addWidget(size_row);

        row.auto_scale_checkbox = new QCheckBox(tile);
        set_text(row.auto_scale_checkbox, i18n::tr("自适应字体大小"));
        const auto flag = _current_auto_font_scale.find(id);
        // An id that is missing from the map counts as off.
        row.auto_scale_checkbox->setChecked(flag != _current_auto_font_scale.end() && flag->second);
        tile_layout->addWidget(row.auto_scale_checkbox);

        // Initial values before any handler is connected.
        const auto size = _current_sizes.find(id);
        // A window without a stored size starts at 800 × 600, which selects preset entry 2.
        const auto [w, h] = size != _current_sizes.end() ? size->second : WindowSize{DEFAULT_WIDTH, DEFAULT_HEIGHT};
        row.w_spin->setValue(w);
        row.h_spin->setValue(h);
        row.preset->setCurrentIndex(preset_index_of(w, h));

        // The handlers copy row, because the local variable ends with this pass of the loop. All
        // four pointers therefore have to be set before the connections are made.
        connect(row.preset, &QComboBox::currentIndexChanged, this, [this, row](int index) { _on_preset(row, index); });
        connect(row.w_spin, &QSpinBox::valueChanged, this, [this, row](int) { _on_spin_changed(row); });
        connect(row.h_spin, &QSpinBox::valueChanged, this, [this, row](int) { _on_spin_changed(row); });
        _row_widgets[id] = row;
        root->addWidget(tile);
    }
    root->addStretch();

    auto* button_row = new QWidget(this);
    auto* buttons = new QHBoxLayout(button_row);
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch();
    QPushButton* cancel = views::make_text_button(i18n::tr("取消"), button_row);
    QPushButton* ok = views::make_text_button(i18n::tr("确定"), button_row);
    ok->setProperty("variant", QStringLiteral("primary"));
    ok->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, [this] { _on_ok(); });
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    root->addWidget(button_row);
}

void WindowResolutionDialog::_on_preset(const RowWidgets& row, int index) {
    const QVariant data = row.preset->itemData(index);
    if (!data.isValid()) return;
    const QSize size = data.toSize();
    // The custom entry holds 0 × 0, so choosing it leaves the numbers as they are.
    if (size.width() <= 0 || size.height() <= 0) return;
    // Going from 800 × 600 to 1920 × 1080 passes through 1920 × 600. Without the blocks,
    // _on_spin_changed would run on that half-set size and switch the list to custom in between.
    const QSignalBlocker block_w(row.w_spin);
    const QSignalBlocker block_h(row.h_spin);
    row.w_spin->setValue(size.width());
    row.h_spin->setValue(size.height());
}

void WindowResolutionDialog::_on_spin_changed(const RowWidgets& row) {
    // Keeps the new selection from running _on_preset, which would write to the spin boxes while
    // one of them is still reporting its change.
    const QSignalBlocker block(row.preset);
    row.preset->setCurrentIndex(preset_index_of(row.w_spin->value(), row.h_spin->value()));
}

// Reads the widgets as they stand, whether or not OK was pressed, so the caller has to check the
// dialog result before applying the sizes.
WindowSizes WindowResolutionDialog::get_resolutions() const {
    WindowSizes out;
    for (const auto& [id, row] : _row_widgets) out[id] = {row.w_spin->value(), row.h_spin->value()};
    return out;
}

std::map<int, WindowResolutionDialog::WindowSettings> WindowResolutionDialog::get_window_settings() const {
    std::map<int, WindowSettings> out;
    for (const auto& [id, row] : _row_widgets) {
        out[id] = {{row.w_spin->value(), row.h_spin->value()}, row.auto_scale_checkbox->isChecked()};
    }
    return out;
}

void WindowResolutionDialog::_on_ok() {
    // Emitted before accept(), so directly connected receivers have the sizes before the dialog
    // reports that it is finished.
    emit resolutionConfirmed(get_resolutions());
    accept();
}

}  // namespace tarvo::ui
