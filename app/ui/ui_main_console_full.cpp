/*
 * Builds the main window's widget tree: an editing tab with its toolbars and script table, a
 * second tab beside it, a log line and a status bar. setupUi runs the builders in a fixed order,
 * because later ones add to layouts that earlier ones created and tab and stretch positions depend
 * on it. Most sheets are `$token` templates handed to ui::themed, while the alignment buttons get
 * plain fixed sheets. Objects can also be registered and found by name. Two process-wide holders,
 * for the alignment components and the pre-show dialog factory, let other code replace those
 * parts.
 */
#include "app/ui/ui_main_console_full.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/theme_tokens/theme_tokens.h"
#include "app/ui/compact_toolbar_buttons.h"
#include "app/ui/image_slideshow_dialog.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::ui::ui_main_console_full {

// Shared by the text buttons of the toolbars. The resting border is transparent but still 1 px
// wide, so the coloured hover border does not shift the content. A pressed button is also hovered,
// and with equal weight the later rule wins, so the pressed rule has to follow the hover rule.
// Height: 26 px content, twice 4 px padding and twice 1 px border give 36 px.
const char* const toolbar_button_style =
    "QPushButton { padding: 4px 10px; border: 1px solid transparent; border-radius: 6px; background: transparent; "
    "color: $text; font-size: $font_body; min-height: 26px; max-height: 26px; }\n"
    "QPushButton:disabled { color: $text_disabled; background: transparent; border: 1px solid transparent; }\n"
    "QPushButton:hover { background: $accent_soft; border: 1px solid $accent_border; color: $accent_text; }\n"
    "QPushButton:pressed { background: $accent_soft_hover; border: 1px solid $accent; }\n";

// Name stems that take a screen number, as in "monitor_frame_2". _store_screen_widget compares
// against the same spellings, so a changed stem has to change in both places.
const char* const Ui_MainWindow::SCREEN_PREFIXES[7] = {
    "monitor_frame_",           "thumbnail_",         "activate_screen_", "character_assign_label_",
    "character_assign_button_", "rehearsal_preview_button_", "assign_to_screen_",
};

namespace {

// The #centralwidget selectors match the object name, so renaming that widget in setupUi would
// leave these rules without a target.
const char* const CENTRAL_STYLE =
    "QWidget#centralwidget { background: $canvas; color: $text; }\n"
    "QWidget#centralwidget QLabel, QWidget#centralwidget QPushButton, QWidget#centralwidget QCheckBox, "
    "QWidget#centralwidget QLineEdit, QWidget#centralwidget QComboBox, QWidget#centralwidget QSpinBox, "
    "QWidget#centralwidget QDoubleSpinBox { color: $text; }\n";

// The hover rule excludes the selected tab, which therefore keeps its accent text and underline
// while the pointer is over it.
const char* const TAB_STYLE =
    "QTabWidget { background: transparent; }\n"
    "QTabWidget::pane { border: none; border-top: 2px solid $border; background: transparent; }\n"
    "QTabBar { background: transparent; }\n"
    "QTabBar::tab { padding: 9px 22px; margin-right: 2px; border: none; background: transparent; "
    "color: $text_secondary; font-size: 13px; font-weight: 500; }\n"
    "QTabBar::tab:selected { color: $accent_text; font-weight: 600; border-bottom: 2px solid $accent; "
    "background: transparent; }\n"
    "QTabBar::tab:hover:!selected { color: $text; background: $surface_hover; }\n";

// Tied to the frame's object name because the separators inside it are QFrames too; a bare QFrame
// selector would restyle them as well.
const char* const TOP_TOOLBAR_STYLE =
    "QFrame#topToolbarFrame { background: $chrome; border: none; border-radius: 0px; margin: 0px; }\n";

const char* const LOG_LINE_STYLE =
    "QLabel { background: $surface_alt; color: $text_secondary; font-size: $font_caption; padding: 3px 12px; "
    "border-top: 1px solid $border; }\n";

// Bare declarations without a selector apply to the widget that carries the sheet. A plain VLine
// frame draws its line in the foreground colour, so `color` is what tints the separator.
const char* const SEPARATOR_STYLE = "color: $border_strong;";

// Set on the frame alone; the type selectors reach the labels, combo box and spin boxes inside it,
// so a control of these types added to the frame later is styled without a sheet of its own.
const char* const STYLE_TOOLBAR_STYLE =
    "QFrame#styleToolbarFrame { background: transparent; border: none; border-bottom: 1px solid $border; "
    "border-radius: 0px; margin: 0px; }\n"
    "QLabel { font-size: 12px; font-weight: 600; color: $text; background: transparent; border: none; "
    "padding: 0 2px; }\n"
    "QComboBox { padding: 4px 10px; border: 1px solid $border; border-radius: 4px; background: transparent; "
    "color: $text; font-size: 12px; min-height: 24px; }\n"
    "QComboBox:hover { border: 1px solid $accent_border; background: $accent_soft; }\n"
    "QComboBox:disabled { background: transparent; color: $text_disabled; border: 1px solid transparent; }\n"
    "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 20px; "
    "border: none; border-top-right-radius: 8px; border-bottom-right-radius: 8px; }\n"
    "QComboBox::down-arrow { width: 10px; height: 10px; }\n"
    "QComboBox QAbstractItemView { background: $surface; border: 1px solid $border; border-radius: 6px; "
    "padding: 4px; outline: none; selection-background-color: $accent_soft; selection-color: $text; "
    "color: $text; font-size: 12px; }\n"
    "QComboBox QAbstractItemView::item { padding: 5px 10px; min-height: 24px; border-radius: 4px; }\n"
    "QComboBox QAbstractItemView::item:hover { background: $accent_soft; }\n"
    "QComboBox QAbstractItemView::item:selected { background: $accent_soft_hover; color: $accent_text; }\n"
    "QSpinBox, QDoubleSpinBox { padding: 4px 8px; border: 1px solid $border; border-radius: 4px; "
    "background: transparent; color: $text; font-size: 12px; min-height: 24px; }\n"
    "QSpinBox:hover, QDoubleSpinBox:hover { border: 1px solid $accent_border; background: $accent_soft; }\n"
    "QSpinBox:disabled, QDoubleSpinBox:disabled { background: transparent; color: $text_disabled; "
    "border: 1px solid transparent; }\n"
    "QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; "
    "width: 18px; border: none; border-top-right-radius: 8px; background: transparent; }\n"
    "QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; "
    "subcontrol-position: bottom right; width: 18px; border: none; border-bottom-right-radius: 8px; "
    "background: transparent; }\n"
    "QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, "
    "QDoubleSpinBox::down-button:hover { background: $surface_hover; }\n";

// Row lines come from the bottom border of the items, as the view's own grid is switched off.
// Alternate rows use the same $surface_alt as the table, so they show no stripes, and the selected
// rules come after the hover rule so that a selected row keeps its look under the pointer.
const char* const SCRIPT_VIEW_STYLE =
    "QTableView { background: $surface_alt; border: 1px solid $border; border-radius: 0px; "
    "gridline-color: transparent; selection-background-color: $accent_soft; selection-color: $accent_text; "
    "color: $text; font-size: 13px; outline: none; }\n"
    "QTableView::item { padding: 8px 12px; border: none; border-bottom: 1px solid $border; color: $text; }\n"
    "QTableView::item:alternate { background: $surface_alt; }\n"
    "QTableView::item:hover { background: $accent_soft; color: $accent_text; }\n"
    "QTableView::item:selected { background: $accent_soft; color: $accent_text; "
    "border-bottom: 1px solid $accent_border; }\n"
    "QTableView::item:selected:alternate { background: $accent_soft; }\n"
    "QHeaderView { background: transparent; }\n"
    "QHeaderView::section { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 $surface_alt, "
    "stop:1 $surface_hover); border: none; border-right: 1px solid $border; "
    "border-bottom: 2px solid $accent_border; padding: 7px 12px; font-weight: 700; color: $text; "
    "font-size: 12px; letter-spacing: 0.3px; }\n"
    "QHeaderView::section:first { border-top-left-radius: 0px; }\n"
    "QHeaderView::section:last { border-right: none; border-top-right-radius: 0px; }\n"
    "QHeaderView::section:hover { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 $accent_soft, "
    "stop:1 $accent_soft); color: $accent_text; }\n";

// The alignment buttons keep fixed colours in both themes.
const char* const ALIGN_BUTTON_TEMPLATE =
    "QPushButton { background: transparent; border: 1px solid rgba(0,0,0,0.06); __CORNER__ padding: 4px 8px; "
    "min-width: 30px; max-width: 30px; min-height: 26px; }\n"
    "QPushButton:hover { background: rgba(0,120,212,0.08); border-color: rgba(0,120,212,0.18); }\n"
    "QPushButton:checked { background: __BTN_PRIMARY__; border-color: __BTN_PRIMARY__; }\n"
    "QPushButton:checked:hover { background: __BTN_HOVER__; }\n"
    "QPushButton:disabled { background: transparent; border: 1px solid transparent; }\n";

// A function-local static is created on first use, so callers do not depend on the initialisation
// order of globals in different source files. The setter and the getter below share this one
// object.
AlignmentComponents& alignment_registry() {
    static AlignmentComponents components;
    return components;
}

// The dialog is the context object of the connection, so the callback is dropped when the dialog
// is destroyed. The factory neither shows nor runs the dialog; that is left to the caller. The
// cast makes the lambda return the base pointer that the factory type expects.
PreShowMediaDialogFactory standard_pre_show_factory() {
    return [](QWidget* parent, std::function<void(bool)> on_confirmed) {
        auto* dialog = new ImageSlideshowDialog(parent);
        QObject::connect(dialog, &ImageSlideshowDialog::configConfirmed, dialog, std::move(on_confirmed));
        return static_cast<QDialog*>(dialog);
    };
}

// Starts out as the standard factory, so a dialog can be made without any setup; the set and reset
// functions assign to this same object.
PreShowMediaDialogFactory& pre_show_factory() {
    static PreShowMediaDialogFactory factory = standard_pre_show_factory();
    return factory;
}

// An icon button's label is its accessible name and tooltip, all three bound.
void set_icon_button_text(IconToolbarButton* button, const TextValue& text) {
    ui::set_text(button, text);
    ui::set_accessible_name(button, text);
    ui::set_tool_tip(button, text);
}

// A safe-margin box as wide as its prefix, a four-digit value and its suffix
// need ("Horizontal 2000 px"), never under the designed 108 px; its range
// reaches far beyond what a margin takes, so its own size hint would be far
// too wide. Called again after a language switch: the prefix changes.
void fit_margin_box(QSpinBox* box) {
    // Both figures come from the box's current font, prefix and suffix. If, say, the size hint is
    // 190 px and the text with the full maximum measures 130 px, the frame and arrows take 60 px;
    // with 70 px for the "2000" text the box becomes 130 px wide, and with 40 px it stays at 108.
    const QFontMetrics metrics = box->fontMetrics();
    const QString widest = box->prefix() + QString::number(box->maximum()) + box->suffix();
    // The hint may be narrower than the measured text; clamping at zero keeps a negative remainder
    // from shrinking the box below its text.
    const int chrome = std::max(0, box->sizeHint().width() - metrics.horizontalAdvance(widest));
    const int width = std::max(108, chrome + metrics.horizontalAdvance(box->prefix() + QStringLiteral("2000") + box->suffix()));
    // Equal limits fix the width, so the layout can neither stretch nor squeeze the box.
    box->setMinimumWidth(width);
    box->setMaximumWidth(width);
}

}  // namespace

// Shared by the texts and the performance page.
void _set_eliding_text(ElidingToolbarButton* button, const TextValue& text) {
    // The tooltip repeats the label. A caller that wants a different tooltip has to set it after
    // this call, as is done for fontColorButton.
    ui::set_text(button, text);
    ui::set_tool_tip(button, text);
}
// Gives other source files access to the helper above, which has internal linkage.
void _set_icon_button_text(IconToolbarButton* button, const TextValue& text) { set_icon_button_text(button, text); }

// Replaces the whole set at once. alignment_components() returns a reference to the same object,
// so a reference obtained earlier shows the new contents.
void set_alignment_components(AlignmentComponents components) { alignment_registry() = std::move(components); }
const AlignmentComponents& alignment_components() { return alignment_registry(); }

// An empty function is accepted and turns the feature off: _slideshow_available() then gives false
// and _make_pre_show_media_dialog returns null, which its callers must be ready for.
void set_pre_show_media_dialog_factory(PreShowMediaDialogFactory factory) { pre_show_factory() = std::move(factory); }
void reset_pre_show_media_dialog_factory() { pre_show_factory() = standard_pre_show_factory(); }
bool _slideshow_available() { return static_cast<bool>(pre_show_factory()); }
QDialog* _make_pre_show_media_dialog(QWidget* parent, std::function<void(bool)> on_confirmed) {
    return pre_show_factory() ? pre_show_factory()(parent, std::move(on_confirmed)) : nullptr;
}

// Takes a snapshot: a value returned earlier does not follow later changes. The three results are
// passed by position, so their order has to match the struct.
EditionSwitches EditionSwitches::current() {
    return {edition::is_release_edition(), edition::ai_tracking_enabled(), edition::full_cue_timing_capture_enabled()};
}

// Draws three bars, 2 px high, at y 3, 7 and 11 on a 16 px square. For widths 13, 8 and 11, "left"
// starts each at x 1, "center" at 1, 4 and 2, and the default at 2, 7 and 4, so that the right
// edges meet at 15. A text other than "left" or "center" therefore gives the right-aligned
// picture.
QPixmap _make_align_icon(const QString& alignment, const QColor& colour) {
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents, so it is made fully transparent before the bars are
    // drawn.
    pixmap.fill(QColor(0, 0, 0, 0));
    QPainter p(&pixmap);
    // With a pen, drawRect would add an outline and make the bars one pixel larger in each
    // direction.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const int widths[3] = {13, 8, 11};
    for (int i = 0; i < 3; ++i) {
        const int w = widths[i];
        int x = 15 - w;
        if (alignment == QLatin1String("left")) {
            x = 1;
        } else if (alignment == QLatin1String("center")) {
            x = (16 - w) / 2;
        }
        p.drawRect(QRect(x, 3 + 4 * i, w, 2));
    }
    // The painter must let go of the pixmap before it is returned.
    p.end();
    return pixmap;
}

// The On pixmap is shown while the button is checked and uses the primary button's text colour, to
// stand out from the filled background of the checked state. The colours are fixed, like the sheet
// of these buttons, so a theme switch needs no new icons.
QIcon _align_icon(const QString& alignment) {
    QIcon icon;
    icon.addPixmap(_make_align_icon(alignment, QColor("#5a5f6b")), QIcon::Normal, QIcon::Off);
    icon.addPixmap(_make_align_icon(alignment, QColor(theme_tokens::APP_PRIMARY_BUTTON_TEXT_COLOR)), QIcon::Normal, QIcon::On);
    icon.addPixmap(_make_align_icon(alignment, QColor("#bbbbbb")), QIcon::Disabled, QIcon::Off);
    return icon;
}

// ---- attribute registry ----------------------------------------------------------------

Ui_MainWindow::Ui_MainWindow() : _context(std::make_unique<QObject>()) {}
// Frees _context, and with it the connections that involve that object. Widgets and layouts are
// left to their Qt parents.
Ui_MainWindow::~Ui_MainWindow() = default;

// A second object under the same name replaces the first, so the latest registration is the one
// that attribute() finds.
void Ui_MainWindow::_register(const QString& name, QObject* object) { _attributes.insert(name, object); }

// Looks the name up without adding an entry. An unknown name gives null, so callers have to check
// the result before they use it.
QObject* Ui_MainWindow::attribute(const QString& name) const {
    const auto it = _attributes.constFind(name);
    return it == _attributes.constEnd() ? nullptr : it.value().data();
}

// Writes a per-screen widget to its typed member and registers it under its full name. With
// "thumbnail_" and 2, i is 1, pick selects thumbnail_2 and the name is "thumbnail_2". There are
// members for screens 1 to 3, so screen_id has to stay in that range. A widget of the wrong type
// leaves null in the member, because qobject_cast fails, but is still registered.
void Ui_MainWindow::_store_screen_widget(const char* prefix, int screen_id, QObject* widget) {
    const QString name = QString::fromLatin1(prefix) + QString::number(screen_id);
    const QString p = QString::fromLatin1(prefix);
    const int i = screen_id - 1;
    // The `auto&` return type hands back the member itself; with a plain `auto` the assignments
    // below would not reach it.
    auto pick = [i](auto& a, auto& b, auto& c) -> auto& { return i == 0 ? a : (i == 1 ? b : c); };
    if (p == QLatin1String("monitor_frame_")) {
        pick(monitor_frame_1, monitor_frame_2, monitor_frame_3) = qobject_cast<QFrame*>(widget);
    } else if (p == QLatin1String("thumbnail_")) {
        pick(thumbnail_1, thumbnail_2, thumbnail_3) = qobject_cast<QLabel*>(widget);
    } else if (p == QLatin1String("activate_screen_")) {
        pick(activate_screen_1, activate_screen_2, activate_screen_3) = qobject_cast<QCheckBox*>(widget);
    } else if (p == QLatin1String("character_assign_label_")) {
        pick(character_assign_label_1, character_assign_label_2, character_assign_label_3) =
            qobject_cast<ElidingLabel*>(widget);
    } else if (p == QLatin1String("character_assign_button_")) {
        pick(character_assign_button_1, character_assign_button_2, character_assign_button_3) =
            qobject_cast<ElidingToolbarButton*>(widget);
    } else if (p == QLatin1String("rehearsal_preview_button_")) {
        pick(rehearsal_preview_button_1, rehearsal_preview_button_2, rehearsal_preview_button_3) =
            qobject_cast<ElidingToolbarButton*>(widget);
    } else if (p == QLatin1String("assign_to_screen_")) {
        pick(assign_to_screen_1, assign_to_screen_2, assign_to_screen_3) =
            qobject_cast<ElidingToolbarButton*>(widget);
    }
    // Done outside the branches, so a prefix that matches none of them can still be looked up by
    // name.
    _register(name, widget);
}

// ---- building ---------------------------------------------------------------------------

void Ui_MainWindow::setupUi(QMainWindow* MainWindow) {
    if (MainWindow->objectName().isEmpty()) MainWindow->setObjectName(QStringLiteral("MainWindow"));
    MainWindow->resize(1469, 1280);
    MainWindow->setMinimumSize(QSize(1360, 1220));

    _keep(centralwidget, new QWidget(MainWindow), QStringLiteral("centralwidget"));
    ui::themed(centralwidget, QString::fromLatin1(CENTRAL_STYLE));
    _keep(verticalLayoutMain, new QVBoxLayout(centralwidget), QStringLiteral("verticalLayoutMain"));
    verticalLayoutMain->setContentsMargins(0, 0, 0, 0);
    verticalLayoutMain->setSpacing(0);

    _keep(tabWidget, new QTabWidget(centralwidget), QStringLiteral("tabWidget"));
    ui::themed(tabWidget, QString::fromLatin1(TAB_STYLE));

    // Created without a parent; addTab passes the page to the tab widget at the end of
    // _build_style_toolbar.
    _keep(editTab, new QWidget(), QStringLiteral("editTab"));
    ui::themed(editTab, QStringLiteral("QWidget#editTab { background: $canvas; }"));
    _keep(verticalLayoutEdit, new QVBoxLayout(editTab), QStringLiteral("verticalLayoutEdit"));
    verticalLayoutEdit->setContentsMargins(0, 0, 0, 0);

    // Has to come before _build_style_toolbar, which appends three buttons to the toolbarLayout
    // made here. The frame is also added to the layout between the two calls, so that it takes
    // position 0 and the later stretch indices fit.
    _build_edit_toolbar();
    verticalLayoutEdit->addWidget(topToolbarFrame);
    _build_style_toolbar();

    _keep(theaterTab, new QWidget(), QStringLiteral("theaterTab"));
    ui::themed(theaterTab, QStringLiteral("QWidget#theaterTab { background: $canvas; }"));
    _keep(verticalLayoutTheater, new QVBoxLayout(theaterTab), QStringLiteral("verticalLayoutTheater"));
    verticalLayoutTheater->setContentsMargins(0, 0, 0, 0);
    _keep(controlLayout, new QHBoxLayout(), QStringLiteral("controlLayout"));
    _build_left_panel();
    _build_splitter_and_table(MainWindow);
    verticalLayoutTheater->addLayout(controlLayout);
    // Becomes tab 1, since _build_style_toolbar has already added editTab as tab 0. Both titles
    // are empty at this point.
    tabWidget->addTab(theaterTab, QString());
    verticalLayoutMain->addWidget(tabWidget);

    _keep(logLabel, new QLabel(centralwidget), QStringLiteral("logLabel"));
    ui::themed(logLabel, QString::fromLatin1(LOG_LINE_STYLE));
    verticalLayoutMain->addWidget(logLabel);

    MainWindow->setCentralWidget(centralwidget);

    _keep(statusbar, new QStatusBar(MainWindow), QStringLiteral("statusbar"));
    statusbar->setSizeGripEnabled(true);
    // A plain child of the status bar, placed by its geometry and not by addWidget, so the bar's
    // own layout does not manage it. It stays hidden until other code shows it.
    _keep(progressBar, new QProgressBar(statusbar), QStringLiteral("progressBar"));
    progressBar->setGeometry(QRect(0, 0, 100, 30));
    progressBar->setVisible(false);
    progressBar->setTextVisible(false);
    MainWindow->setStatusBar(statusbar);

    // Called after the builders, when the members they fill are in place.
    retranslateUi(MainWindow);
    // Index 1 is theaterTab, so the window opens on that page and not on the editing page.
    tabWidget->setCurrentIndex(1);
}

// Buttons stand in the bar in the order of the calls at the end. No stretch is added here, because
// _build_style_toolbar still appends buttons to this layout and closes it with the stretch.
void Ui_MainWindow::_build_edit_toolbar() {
    _keep(topToolbarFrame, new QFrame(editTab), QStringLiteral("topToolbarFrame"));
    ui::themed(topToolbarFrame, QString::fromLatin1(TOP_TOOLBAR_STYLE));
    _keep(toolbarLayout, new QHBoxLayout(topToolbarFrame), QStringLiteral("toolbarLayout"));
    topToolbarFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    topToolbarFrame->setFixedHeight(56);
    toolbarLayout->setContentsMargins(14, 0, 16, 0);
    toolbarLayout->setSpacing(2);

    const QString button_style = QString::fromLatin1(toolbar_button_style);
    struct Hidden {
        QPushButton** member;
        const char* name;
        bool enabled;
    };
    // These four exist as real buttons but are hidden and in no layout, so code can use the
    // members without a null check while the user sees nothing. The table keeps the addresses of
    // the members, which lets the loop store each new button in its own field.
    const Hidden hidden[] = {{&newScriptButton, "newScriptButton", true},
                             {&importFromButton, "importFromButton", false},
                             {&loadScriptButton, "loadScriptButton", true},
                             {&saveScriptButton, "saveScriptButton", false}};
    for (const Hidden& h : hidden) {
        QPushButton* button = _keep(*h.member, new QPushButton(editTab), QString::fromLatin1(h.name));
        if (!h.enabled) button->setEnabled(false);
        ui::themed(button, button_style);
        button->hide();
    }

    // The member is taken by reference so that the new button is stored in the form. addWidget
    // also moves the button from editTab to the frame that owns the layout. It starts disabled,
    // like the text buttons below.
    auto icon_button = [&](IconToolbarButton*& member, const char* icon, const char* name) {
        auto* button = _keep(member, new IconToolbarButton(QString::fromLatin1(icon), editTab), QString::fromLatin1(name));
        button->setEnabled(false);
        toolbarLayout->addWidget(button);
    };
    auto separator = [&](QFrame*& member, const char* name) {
        auto* line = _keep(member, new QFrame(topToolbarFrame), QString::fromLatin1(name));
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Plain);
        line->setLineWidth(1);
        ui::themed(line, QString::fromLatin1(SEPARATOR_STYLE));
        // The fixed size keeps the line short and centred in the 56 px bar; otherwise it could
        // stretch to the bar's full height.
        line->setFixedSize(1, 18);
        toolbarLayout->addWidget(line);
    };
    auto text_button = [&](ElidingToolbarButton*& member, const char* name) {
        auto* button = _keep(member, new ElidingToolbarButton(editTab), QString::fromLatin1(name));
        button->setEnabled(false);
        ui::themed(button, button_style);
        toolbarLayout->addWidget(button);
    };
    icon_button(addCueButton, "add", "addCueButton");
    icon_button(duplicateCueButton, "copy", "duplicateCueButton");
    icon_button(deleteCueButton, "delete", "deleteCueButton");
    icon_button(selectAllCuesButton, "select_all", "selectAllCuesButton");
    icon_button(searchReplaceButton, "search", "searchReplaceButton");
    separator(toolbarSeparator2, "toolbarSeparator2");
    icon_button(undoButton, "undo", "undoButton");
    icon_button(redoButton, "redo", "redoButton");
    separator(toolbarSeparator3, "toolbarSeparator3");
    text_button(manageLanguageButton, "manageLanguageButton");
    text_button(editScriptInfoButton, "editScriptInfoButton");
}

// Does more than build the style bar: it completes the top toolbar, creates the script table and
// adds the finished editing page to the tab widget. It needs editTab, verticalLayoutEdit and
// toolbarLayout to exist already.
void Ui_MainWindow::_build_style_toolbar() {
    _keep(styleToolbarFrame, new QFrame(editTab), QStringLiteral("styleToolbarFrame"));
    styleToolbarFrame->setFrameShape(QFrame::NoFrame);
    styleToolbarFrame->setMaximumHeight(52);
    ui::themed(styleToolbarFrame, QString::fromLatin1(STYLE_TOOLBAR_STYLE));
    _keep(styleToolbarLayout, new QHBoxLayout(styleToolbarFrame), QStringLiteral("styleToolbarLayout"));
    styleToolbarLayout->setContentsMargins(12, 4, 12, 4);
    styleToolbarLayout->setSpacing(10);

    auto label = [&](QLabel*& member, const char* name, const char* text) {
        _keep(member, new QLabel(styleToolbarFrame), QString::fromLatin1(name));
        ui::set_text(member, i18n::tr(text));
    };
    const QString button_style = QString::fromLatin1(toolbar_button_style);

    label(fontLabel, "fontLabel", "字体");
    _keep(fontComboBox, new QComboBox(styleToolbarFrame), QStringLiteral("fontComboBox"));
    fontComboBox->setMinimumWidth(130);
    fontComboBox->setMaximumWidth(170);
    fontComboBox->setEnabled(false);

    label(fontSizeLabel, "fontSizeLabel", "尺寸");
    _keep(fontSizeSpinBox, new QSpinBox(styleToolbarFrame), QStringLiteral("fontSizeSpinBox"));
    fontSizeSpinBox->setMinimum(8);
    fontSizeSpinBox->setMaximum(200);
    fontSizeSpinBox->setValue(42);
    fontSizeSpinBox->setMinimumWidth(60);
    fontSizeSpinBox->setMaximumWidth(80);
    fontSizeSpinBox->setEnabled(false);

    _keep(fontColorButton, new ElidingToolbarButton(styleToolbarFrame), QStringLiteral("fontColorButton"));
    _set_eliding_text(fontColorButton, i18n::tr("角色管理"));
    // Replaces the tooltip that _set_eliding_text has just set to the button's label, so the order
    // of the two calls matters.
    ui::set_tool_tip(fontColorButton, i18n::tr("管理角色颜色分配"));
    fontColorButton->setEnabled(false);
    ui::themed(fontColorButton, button_style);

    label(lineSpacingLabel, "lineSpacingLabel", "行距");
    _keep(lineSpacingSpinBox, new QDoubleSpinBox(styleToolbarFrame), QStringLiteral("lineSpacingSpinBox"));
    lineSpacingSpinBox->setMinimum(0.5);
    lineSpacingSpinBox->setMaximum(3.0);
    lineSpacingSpinBox->setValue(1.2);
    lineSpacingSpinBox->setSingleStep(0.1);
    // One decimal matches the step of 0.1, so a step up from 1.2 shows as 1.3.
    lineSpacingSpinBox->setDecimals(1);
    lineSpacingSpinBox->setSuffix(QStringLiteral("x"));
    lineSpacingSpinBox->setMinimumWidth(70);
    lineSpacingSpinBox->setMaximumWidth(90);
    lineSpacingSpinBox->setEnabled(false);

    label(pageMarginLabel, "pageMarginLabel", "安全边距（全局）");
    ui::set_tool_tip(pageMarginLabel, i18n::tr("字幕块相对逻辑画布边缘的安全距离；作用于全部字幕窗口"));
    auto margin_box = [&](QSpinBox*& member, const char* name, const char* prefix, const char* tooltip) {
        auto* box = _keep(member, new QSpinBox(styleToolbarFrame), QString::fromLatin1(name));
        box->setMinimum(0);
        // The box itself sets no practical upper limit; as its tooltip tells the user, each
        // subtitle window limits the margin to its own canvas.
        box->setMaximum(INT_MAX);
        box->setValue(40);
        box->setSingleStep(5);
        ui::set_prefix(box, i18n::tr(prefix));
        box->setSuffix(QStringLiteral(" px"));
        ui::set_tool_tip(box, i18n::tr(tooltip));
        // Measures the prefix, suffix and maximum, so it has to follow the lines that set them.
        fit_margin_box(box);
        // The box is the context object, so the connection ends with it. The lambda copies the
        // pointer because it runs long after this function has returned.
        if (auto* language = i18n::events())
            QObject::connect(language, &i18n::LanguageEvents::changed, box, [box] { fit_margin_box(box); });
        box->setEnabled(false);
    };
    margin_box(horizontalMarginSpinBox, "horizontalMarginSpinBox", "左右 ",
               "逻辑像素；每个字幕窗口会按自身画布宽度自动限制");
    margin_box(verticalMarginSpinBox, "verticalMarginSpinBox", "上下 ",
               "逻辑像素；每个字幕窗口会按自身画布高度和当前字号自动限制");
    label(alignmentLabel, "alignmentLabel", "对齐");

    // The `__NAME__` marks are filled once, here, and the result goes to setStyleSheet and not to
    // ui::themed, which keeps these colours the same in both themes. The corner mark stays in the
    // text, as it differs per button.
    const QString align_common = QString::fromLatin1(ALIGN_BUTTON_TEMPLATE)
                                     .replace(QLatin1String("__BTN_PRIMARY__"), QLatin1String(theme_tokens::APP_PRIMARY_BUTTON_COLOR))
                                     .replace(QLatin1String("__BTN_HOVER__"), QLatin1String(theme_tokens::APP_PRIMARY_BUTTON_HOVER_COLOR));
    struct Align {
        QPushButton** member;
        const char* name;
        const char* alignment;
        bool checked;
        const char* tooltip;
        const char* corner;
    };
    // The outer corners are rounded and the inner ones square. The left button has no right border
    // and the right button no left border, so the centre button's two borders serve as single
    // dividing lines. Centre is the initial choice.
    const Align aligns[] = {
        {&alignLeftButton, "alignLeftButton", "left", false, "左对齐",
         "border-top-left-radius: 8px; border-bottom-left-radius: 8px; border-top-right-radius: 0px; "
         "border-bottom-right-radius: 0px; border-right: none;"},
        {&alignCenterButton, "alignCenterButton", "center", true, "居中对齐", "border-radius: 0px;"},
        {&alignRightButton, "alignRightButton", "right", false, "右对齐",
         "border-top-right-radius: 8px; border-bottom-right-radius: 8px; border-top-left-radius: 0px; "
         "border-bottom-left-radius: 0px; border-left: none;"},
    };
    for (const Align& a : aligns) {
        QPushButton* button = _keep(*a.member, new QPushButton(styleToolbarFrame), QString::fromLatin1(a.name));
        button->setIcon(_align_icon(QString::fromLatin1(a.alignment)));
        button->setIconSize(QSize(16, 16));
        button->setCheckable(true);
        if (a.checked) button->setChecked(true);
        button->setEnabled(false);
        ui::set_tool_tip(button, i18n::tr(a.tooltip));
        // Works on a copy, since replace changes the string in place; otherwise the first button's
        // corners would be used for all three.
        button->setStyleSheet(QString(align_common).replace(QLatin1String("__CORNER__"), QString::fromLatin1(a.corner)));
    }
    // A nested layout without spacing lets the three buttons touch, while the bar around them
    // keeps gaps of 10 px.
    auto* align_group = new QHBoxLayout();
    align_group->setSpacing(0);
    align_group->setContentsMargins(0, 0, 0, 0);
    align_group->addWidget(alignLeftButton);
    align_group->addWidget(alignCenterButton);
    align_group->addWidget(alignRightButton);

    _keep(separator4_5, new QFrame(styleToolbarFrame), QStringLiteral("separator4_5"));
    separator4_5->setFrameShape(QFrame::VLine);
    separator4_5->setFrameShadow(QFrame::Plain);
    separator4_5->setLineWidth(1);
    ui::themed(separator4_5, QString::fromLatin1(SEPARATOR_STYLE));
    separator4_5->setFixedSize(1, 18);

    _keep(displayLanguageButton, new ElidingToolbarButton(styleToolbarFrame), QStringLiteral("displayLanguageButton"));
    _set_eliding_text(displayLanguageButton, i18n::tr("字幕语言管理"));
    displayLanguageButton->setEnabled(false);
    ui::themed(displayLanguageButton, button_style);
    _keep(detectStyleButton, new ElidingToolbarButton(styleToolbarFrame), QStringLiteral("detectStyleButton"));
    _set_eliding_text(detectStyleButton, i18n::tr("台词样式检测"));
    detectStyleButton->setMinimumWidth(110);
    detectStyleButton->setEnabled(false);
    ui::themed(detectStyleButton, button_style);

    // The order of this list is the order on screen, from left to right.
    for (QWidget* w : std::initializer_list<QWidget*>{fontLabel, fontComboBox, fontSizeLabel, fontSizeSpinBox,
                                                      lineSpacingLabel, lineSpacingSpinBox, pageMarginLabel,
                                                      horizontalMarginSpinBox, verticalMarginSpinBox, alignmentLabel})
        styleToolbarLayout->addWidget(w);
    styleToolbarLayout->addLayout(align_group);
    styleToolbarLayout->addWidget(separator4_5);
    styleToolbarLayout->addStretch();

    // These buttons were created on styleToolbarFrame, but adding them to this layout moves them
    // to topToolbarFrame. They therefore stay visible when the style bar is hidden below, and
    // follow editScriptInfoButton in the top bar.
    toolbarLayout->addWidget(displayLanguageButton);
    toolbarLayout->addWidget(fontColorButton);
    toolbarLayout->addWidget(detectStyleButton);
    toolbarLayout->addStretch();

    verticalLayoutEdit->addWidget(styleToolbarFrame);
    // A hidden widget takes no room in the layout, so the table moves up under the top toolbar.
    // The controls in the frame still exist and keep their values.
    styleToolbarFrame->hide();

    _keep(scriptView, new QTableView(editTab), QStringLiteral("scriptView"));
    scriptView->setAlternatingRowColors(true);
    scriptView->setSelectionBehavior(QAbstractItemView::SelectRows);
    scriptView->setShowGrid(false);
    scriptView->setSortingEnabled(false);
    // Scrolls by pixels, so a wheel or drag movement does not have to jump by whole rows.
    scriptView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    scriptView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Of the 38 px, the item style uses twice 8 px for padding and 1 px for the bottom line, which
    // leaves 21 px for the 13 px text.
    scriptView->verticalHeader()->setDefaultSectionSize(38);
    scriptView->verticalHeader()->setVisible(true);
    scriptView->horizontalHeader()->setHighlightSections(false);
    scriptView->horizontalHeader()->setStretchLastSection(true);
    ui::themed(scriptView, QString::fromLatin1(SCRIPT_VIEW_STYLE));
    // The holder exists for its margins, which set the table off from the page edges; its layout
    // takes the table over from editTab.
    _keep(scriptViewHolder, new QWidget(editTab), QStringLiteral("scriptViewHolder"));
    auto* holder_layout = new QVBoxLayout(scriptViewHolder);
    holder_layout->setContentsMargins(20, 14, 12, 0);
    holder_layout->setSpacing(0);
    holder_layout->addWidget(scriptView);
    verticalLayoutEdit->addWidget(scriptViewHolder);
    // Positions 0, 1 and 2 are the top toolbar, the style bar and the table holder, in the order
    // they were added. The holder alone has a stretch factor, so extra height goes to the table.
    verticalLayoutEdit->setStretch(0, 0);
    verticalLayoutEdit->setStretch(1, 0);
    verticalLayoutEdit->setStretch(2, 1);

    tabWidget->addTab(editTab, QString());
}

}  // namespace tarvo::ui::ui_main_console_full
