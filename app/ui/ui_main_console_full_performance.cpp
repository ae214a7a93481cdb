// The performance page: left control panel with its sections, monitor cards
// and supplementary rows, the splitter with the performance table, the
// remembered panel width and the pre-show media row.
#include "app/ui/ui_main_console_full.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QSpacerItem>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/comm/slideshow_config.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/compact_toolbar_buttons.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::ui::ui_main_console_full {

namespace {

// The $names in these style strings are theme tokens, so such strings go through ui::themed rather
// than straight to setStyleSheet. Here the viewport, which Qt names qt_scrollarea_viewport, is
// transparent so that the $chrome background of the scroll area shows through.
const char* const SCROLL_AREA_STYLE =
    "QScrollArea#leftControlScrollArea { background: $chrome; border: none; }\n"
    "QScrollArea#leftControlScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }\n";

// Holds no $ token, which is why _build_left_panel can hand it to setStyleSheet directly. Adding a
// token here would mean switching that call to ui::themed.
const char* const PANEL_STYLE = "QFrame#left_control_panel { background: transparent; border: none; }";

// The :disabled rule matters from the start, because _build_left_panel creates this frame disabled
// and the label inherits that state.
const char* const BLACKOUT_STYLE =
    "QFrame#blackoutControlFrame { background: $chrome_tile; border: 1px solid transparent; border-radius: 10px; }\n"
    "QLabel#hideSubtitleLabel { color: $text; font-size: $font_body; font-weight: 700; background: transparent; }\n"
    "QLabel#hideSubtitleLabel:disabled { color: $text_disabled; }\n";

const char* const CAPTURE_STYLE =
    "QFrame#cueTimingCaptureFrame { background: $chrome_tile; border: 1px solid transparent; border-radius: 10px; }\n"
    "QLabel#cueTimingCaptureLabel { color: $text; font-size: $font_body; font-weight: 700; "
    "background: transparent; }\n"
    "QLabel#cueTimingCaptureLabel:disabled { color: $text_disabled; }\n"
    "QLabel#cueTimingCaptureStatus { color: $text_secondary; font-size: 11px; background: transparent; }\n";

const char* const NOTICE_STYLE = "color: $text_secondary; font-size: 12px; background: transparent;";

// The margins shrink the painted bar inside the handle: with the 8 px handle width set in
// _build_splitter_and_table, 2 px on either side leave a 4 px bar, inset 24 px at top and bottom.
// It stays invisible until hovered or pressed, while the full 8 px can be grabbed.
const char* const SPLITTER_STYLE =
    "QSplitter#theaterSplitter::handle { background: transparent; margin: 24px 2px; border-radius: 2px; }\n"
    "QSplitter#theaterSplitter::handle:hover { background: $accent_border; }\n"
    "QSplitter#theaterSplitter::handle:pressed { background: $accent; }\n";

// The outer header corners use a 7 px radius because they sit inside the table's 1 px border,
// whose own radius is 8 px. Change the two together, or the header corners stop following the
// frame.
const char* const THEATER_TABLE_STYLE =
    "QTableView { background: $surface; border: 1px solid $border; border-radius: 8px; gridline-color: $border; "
    "selection-background-color: $accent_soft; selection-color: $accent_text; font-size: 13px; outline: none; }\n"
    "QTableView::item { padding: 5px 8px; border: none; }\n"
    "QTableView::item:alternate { background: $surface_alt; }\n"
    "QTableView::item:selected { background: $accent_soft; color: $accent_text; }\n"
    "QHeaderView::section { background: qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 $surface_alt,stop:1 "
    "$surface_alt); border: none; border-right: 1px solid $border; border-bottom: 1px solid $border; "
    "padding: 5px 8px; font-weight: 600; color: $text; font-size: 12px; }\n"
    "QHeaderView::section:first { border-top-left-radius: 7px; }\n"
    "QHeaderView::section:last { border-top-right-radius: 7px; border-right: none; }\n";

const char* const MONITOR_TITLE_STYLE =
    "font-weight: 600; color: $text_secondary; font-size: $font_caption; padding: 2px 0 4px 0;";

// %1 is the card number, filled in by arg() before theming; card 2 gets rules for
// QFrame#monitor_frame_2. Selecting by object name matters because QLabel derives from QFrame, so
// a bare QFrame rule would also put this border on the labels inside. The transparent 1 px border
// reserves its room, so the hover border does not shift the content.
const char* const CARD_STYLE =
    "QFrame#monitor_frame_%1 { background: $chrome_tile; border: 1px solid transparent; border-radius: 10px; }\n"
    "QFrame#monitor_frame_%1:hover { border: 1px solid $accent_border; }\n";

// The background and text colours are literal values, not tokens, so the thumbnail stays dark
// whatever the theme; only the font size follows it.
const char* const THUMBNAIL_STYLE =
    "QLabel { border: none; background: #101214; border-radius: 8px; color: #8E95A1; font-size: $font_caption; }";

const char* const CHARACTER_LABEL_STYLE =
    "font-size: $font_caption; color: $text_secondary; font-weight: 600; background: transparent; border: none;";

const char* const CARD_BUTTON_STYLE =
    "QPushButton { background: $accent_soft; border: 1px solid $accent_border; border-radius: 8px; "
    "color: $accent_text; font-size: $font_caption; font-weight: 600; padding: 2px 8px; }\n"
    "QPushButton:hover { background: $accent_soft_hover; border-color: $accent; }\n"
    "QPushButton:pressed { background: $accent_soft_hover; }\n"
    "QPushButton:disabled { background: $surface_alt; color: $text_disabled; border-color: $border; }\n";

const char* const CHECK_BOX_STYLE =
    "QCheckBox { font-size: $font_caption; color: $text_secondary; spacing: 5px; background: transparent; "
    "border: none; }\n"
    "QCheckBox:disabled { color: $text_disabled; }\n"
    "QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid $border_strong; border-radius: 3px; "
    "background: $field; }\n"
    "QCheckBox::indicator:checked { background: $accent; border-color: $accent; }\n";

const char* const PRIMARY_BUTTON_STYLE =
    "QPushButton { background: $accent; color: $on_accent; border: 1px solid $accent; border-radius: 10px; "
    "font-weight: 700; font-size: $font_body; padding: 5px 16px; }\n"
    "QPushButton:hover { background: $accent_hover; border-color: $accent_hover; }\n"
    "QPushButton:pressed { background: $accent_pressed; border-color: $accent_pressed; }\n"
    "QPushButton:disabled { background: $surface_hover; border-color: $border; color: $text_disabled; }\n";

const char* const SQUARE_BUTTON_STYLE =
    "QPushButton { background: $accent_soft; border: 1px solid transparent; border-radius: 7px; "
    "color: $accent_text; font-size: 18px; font-weight: 600; padding: 0; }\n"
    "QPushButton:hover { background: $accent_soft_hover; }\n"
    "QPushButton:pressed { background: $accent_soft_hover; border-color: $accent_border; }\n"
    "QPushButton:disabled { background: $surface_alt; border-color: $border; color: $text_disabled; }\n";

// The 11 px radius stays under half of the badge's 24 px minimum height, which gives it nearly
// round ends.
const char* const BADGE_STYLE =
    "QLabel { background: $inset; border: none; border-radius: 11px; color: $text_secondary; "
    "font-size: $font_caption; font-weight: 600; padding: 2px 10px; }";

// Each call builds a new QSettings on the same organization and application names, so loading and
// saving reach the same storage. QSettings cannot be copied; returning it by value works because
// the temporary is constructed directly in the caller's object.
QSettings store() { return QSettings(QStringLiteral("Pelsa"), QStringLiteral("Tarvo")); }

// Takes long long so that the narrowing to int happens only after the value is within the limits.
// A stored 5000000000 therefore ends at the maximum width instead of wrapping to an arbitrary int,
// and a negative number ends at the minimum.
int clamp_panel_width(long long width) {
    return static_cast<int>(std::max<long long>(THEATER_LEFT_PANEL_WIDTH,
                                                std::min<long long>(THEATER_LEFT_PANEL_MAX_WIDTH, width)));
}

}  // namespace

// ---- remembered panel width ---------------------------------------------------------

std::optional<long long> _integer_of(const QVariant& value) {
    // Settings backends differ in the type they return: a number written as an integer comes back
    // as text from an INI file. Integers, floating-point values and decimal text are therefore all
    // accepted, while other types, including bool and an invalid QVariant, give nullopt.
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            return value.toLongLong();
        case QMetaType::Double:
        case QMetaType::Float: {
            const double real = value.toDouble();
            // Converting a NaN, an infinity or a double outside the long long range is undefined
            // behaviour in C++. The limit of 9.0e18 sits just below the real one of about 9.22e18,
            // so the cast below is always defined.
            if (!std::isfinite(real) || std::fabs(real) > 9.0e18) return std::nullopt;
            // The fraction is dropped toward zero: 312.9 becomes 312 and -0.5 becomes 0.
            return static_cast<long long>(std::trunc(real));
        }
        case QMetaType::QString:
        case QMetaType::QByteArray: {
            // Surrounding blanks are removed before matching, so " 320 " and "+320" are read as
            // 320, while "320.5", "0x140", "320px" and empty text give nullopt. The expression is
            // static, so it is compiled once and reused.
            const QString text = value.toString().trimmed();
            // A decimal integer with an optional sign, nothing else.
            static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
            if (!decimal.match(text).hasMatch()) return std::nullopt;
            bool ok = false;
            const long long number = text.toLongLong(&ok, 10);
            // The pattern does not limit the number of digits, so a number too large for long long
            // still gets this far; toLongLong then reports failure through ok.
            if (!ok) return std::nullopt;
            return number;
        }
        default:
            return std::nullopt;
    }
}

// A missing key and an unreadable value both end at the default width. Clamping also covers
// numbers that were stored outside the present limits, so callers can use the result as a panel
// width without checking it.
int _saved_left_panel_width() {
    const QVariant stored = store().value(QLatin1String(LEFT_PANEL_WIDTH_KEY), THEATER_LEFT_PANEL_WIDTH);
    const std::optional<long long> width = _integer_of(stored);
    return clamp_panel_width(width.value_or(THEATER_LEFT_PANEL_WIDTH));
}

// A value that _integer_of cannot read leaves the previously stored width untouched. No clamping
// happens here: the splitter handler passes a clamped width, and _saved_left_panel_width clamps
// again on reading.
void _save_left_panel_width(const QVariant& width) {
    const std::optional<long long> value = _integer_of(width);
    if (!value) return;
    QSettings settings = store();
    settings.setValue(QLatin1String(LEFT_PANEL_WIDTH_KEY), *value);
    // Writes the change out now instead of leaving it to the event loop or the destructor.
    settings.sync();
}

// The panel has a fixed width inside the scroll area, so moving the splitter does not resize it by
// itself. This handler turns the new pane width into a panel width, applies it and remembers it.
// It runs for each splitterMoved signal, so the setting is also written while a drag is still
// going on.
void Ui_MainWindow::_on_theater_splitter_moved(int, int) {
    const QList<int> sizes = theaterSplitter->sizes();
    // The pane is wider than the panel by the scrollbar gutter, so that is taken off first.
    // value(0) gives 0 if the splitter has no panes, and the clamp then yields the minimum width.
    const int width = clamp_panel_width(static_cast<long long>(sizes.value(0)) - THEATER_LEFT_SCROLLBAR_GUTTER);
    if (left_control_panel->width() != width) left_control_panel->setFixedWidth(width);
    _save_left_panel_width(width);
}

// ---- left control panel ---------------------------------------------------------------

void Ui_MainWindow::_build_left_panel() {
    // Must run before _build_splitter_and_table, which puts this scroll area into the splitter and
    // reads the panel's width. _setup_alignment_dialog in turn needs the control mode section
    // created here.
    _keep(leftControlScrollArea, new QScrollArea(theaterTab), QStringLiteral("leftControlScrollArea"));
    leftControlScrollArea->setFrameShape(QFrame::NoFrame);
    leftControlScrollArea->setWidgetResizable(true);
    leftControlScrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    leftControlScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    leftControlScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Both limits include the gutter, so the panel still fits at its narrowest and widest when the
    // vertical scrollbar appears. With the horizontal scrollbar off, anything wider than the
    // viewport would be out of reach.
    leftControlScrollArea->setMinimumWidth(THEATER_LEFT_PANEL_WIDTH + THEATER_LEFT_SCROLLBAR_GUTTER);
    leftControlScrollArea->setMaximumWidth(THEATER_LEFT_PANEL_MAX_WIDTH + THEATER_LEFT_SCROLLBAR_GUTTER);
    leftControlScrollArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    leftControlScrollArea->viewport()->setAutoFillBackground(false);
    ui::themed(leftControlScrollArea, QString::fromLatin1(SCROLL_AREA_STYLE));

    // Created without a parent; setWidget at the end of this method hands it to the scroll area,
    // which then owns it.
    _keep(left_control_panel, new QFrame(), QStringLiteral("left_control_panel"));
    left_control_panel->setFixedWidth(_saved_left_panel_width());
    left_control_panel->setFrameShape(QFrame::NoFrame);
    left_control_panel->setStyleSheet(QString::fromLatin1(PANEL_STYLE));
    _keep(verticalLayoutLeftPanel, new QVBoxLayout(left_control_panel), QStringLiteral("verticalLayoutLeftPanel"));
    verticalLayoutLeftPanel->setContentsMargins(14, 8, 12, 16);
    verticalLayoutLeftPanel->setSpacing(8);

    _keep(blackoutControlFrame, new QFrame(left_control_panel), QStringLiteral("blackoutControlFrame"));
    ui::themed(blackoutControlFrame, QString::fromLatin1(BLACKOUT_STYLE));
    _keep(blackoutControlLayout, new QHBoxLayout(blackoutControlFrame), QStringLiteral("blackoutControlLayout"));
    blackoutControlLayout->setContentsMargins(14, 10, 14, 10);
    blackoutControlLayout->setSpacing(10);
    _keep(hideSubtitleLabel, new QLabel(blackoutControlFrame), QStringLiteral("hideSubtitleLabel"));
    blackoutControlLayout->addWidget(hideSubtitleLabel);
    blackoutControlLayout->addStretch();
    _keep(hideSubtitle, new ToggleSwitch(blackoutControlFrame), QStringLiteral("hideSubtitle"));
    // The switch is disabled on its own as well as through its frame. In Qt an explicitly disabled
    // child stays disabled when its parent is enabled, so enabling blackoutControlFrame alone does
    // not make the switch usable.
    hideSubtitle->setEnabled(false);
    blackoutControlLayout->addWidget(hideSubtitle);
    blackoutControlFrame->setEnabled(false);
    verticalLayoutLeftPanel->addWidget(blackoutControlFrame);

    // Each row pairs the address of a member pointer with its name and starting state, so one loop
    // can create the sections and fill the members.
    struct Section {
        AccordionSection** member;
        const char* name;
        bool enabled;
    };
    // The array order is the order on screen from top to bottom. The first two sections start
    // disabled; the third starts enabled only when edition.release_edition is set.
    const Section sections[] = {{&monitorScreensAccordion, "monitorScreensAccordion", false},
                                {&preShowConfigAccordion, "preShowConfigAccordion", false},
                                {&controlModeAccordion, "controlModeAccordion", edition.release_edition}};
    for (const Section& s : sections) {
        AccordionSection* section =
            _keep(*s.member, new AccordionSection(QString(), false, left_control_panel), QString::fromLatin1(s.name));
        section->setEnabled(s.enabled);
        verticalLayoutLeftPanel->addWidget(section);
    }
    // The place of this call decides where the row appears: below the three sections and above the
    // trailing spacer. In editions without the capture feature its widgets are never created here,
    // so their members must not be assumed to be set.
    if (edition.full_cue_timing_capture) _setup_cue_timing_capture_row();

    // The rows live in the content frame of preShowConfigAccordion, so the loop above must have
    // created that section first.
    _keep(theaterLanguageSelectButton, new SettingsListRow(preShowConfigAccordion->contentFrame),
          QStringLiteral("theaterLanguageSelectButton"));
    theaterLanguageSelectButton->setEnabled(false);
    preShowConfigAccordion->contentLayout->addWidget(theaterLanguageSelectButton);

    _keep(imageSlideshowButton, new SettingsListRow(preShowConfigAccordion->contentFrame),
          QStringLiteral("imageSlideshowButton"));
    imageSlideshowButton->setEnabled(false);
    // Sets the initial text from the present configuration; the same method runs again after the
    // media dialog is confirmed.
    _update_slideshow_button_text();
    preShowConfigAccordion->contentLayout->addWidget(imageSlideshowButton);
    // _context is the connection's context object, so Qt drops the connection when it is destroyed
    // and the lambda, which holds a bare this, is no longer called through it.
    QObject::connect(imageSlideshowButton, &SettingsListRow::clicked, _context.get(),
                     [this]() { _handle_image_slideshow_clicked(); });

    _build_monitor_cards();

    // The expanding spacer takes up spare height and keeps the sections at the top, so it has to
    // be the last item. It is not a QObject, hence the plain assignment without _keep; the layout
    // owns it once it is added.
    verticalSpacerLeft = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayoutLeftPanel->addItem(verticalSpacerLeft);
    // Done last, when the panel already has its layout and children, as QScrollArea expects of the
    // widget it is given.
    leftControlScrollArea->setWidget(left_control_panel);
}

// Two by two grid: label and switch on the first row, status text and open button on the second.
// Only the text column stretches, so long wrapped texts grow in height and the controls keep to
// the right edge. Needs verticalLayoutLeftPanel, which _build_left_panel creates before the call.
void Ui_MainWindow::_setup_cue_timing_capture_row() {
    _keep(cueTimingCaptureFrame, new QFrame(left_control_panel), QStringLiteral("cueTimingCaptureFrame"));
    ui::themed(cueTimingCaptureFrame, QString::fromLatin1(CAPTURE_STYLE));
    auto* grid = new QGridLayout(cueTimingCaptureFrame);
    grid->setContentsMargins(14, 10, 14, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 1);
    _keep(cueTimingCaptureLabel, new QLabel(cueTimingCaptureFrame), QStringLiteral("cueTimingCaptureLabel"));
    cueTimingCaptureLabel->setWordWrap(true);
    grid->addWidget(cueTimingCaptureLabel, 0, 0);
    _keep(cueTimingCaptureToggle, new ToggleSwitch(cueTimingCaptureFrame), QStringLiteral("cueTimingCaptureToggle"));
    // Only the switch starts disabled; the open button beside the status text is left enabled.
    cueTimingCaptureToggle->setEnabled(false);
    grid->addWidget(cueTimingCaptureToggle, 0, 1);
    _keep(cueTimingCaptureStatus, new QLabel(cueTimingCaptureFrame), QStringLiteral("cueTimingCaptureStatus"));
    cueTimingCaptureStatus->setWordWrap(true);
    grid->addWidget(cueTimingCaptureStatus, 1, 0);
    _keep(cueTimingCaptureOpenButton, new QPushButton(cueTimingCaptureFrame),
          QStringLiteral("cueTimingCaptureOpenButton"));
    grid->addWidget(cueTimingCaptureOpenButton, 1, 1);
    verticalLayoutLeftPanel->addWidget(cueTimingCaptureFrame);
}

// Fills the monitor section with three numbered cards and the bar for removing and adding screens.
// All three cards are created here at once, and no handlers are connected: other code reaches the
// widgets through their object names or through what _store_screen_widget keeps.
void Ui_MainWindow::_build_monitor_cards() {
    QFrame* content = monitorScreensAccordion->contentFrame;
    _keep(monitor_screens_widget, new QFrame(content), QStringLiteral("monitor_screens_widget"));
    monitor_screens_widget->setFrameShape(QFrame::NoFrame);
    monitor_screens_widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    monitor_screens_widget->setStyleSheet(
        QStringLiteral("QFrame#monitor_screens_widget { background-color: transparent; border: none; }"));
    monitor_screens_layout = new QVBoxLayout(monitor_screens_widget);
    // The object name and the registered name differ here, so the two are set in separate steps
    // instead of through _keep, which takes a single name.
    monitor_screens_layout->setObjectName(QStringLiteral("monitorScreensLayout"));
    _register(QStringLiteral("monitor_screens_layout"), monitor_screens_layout);
    monitor_screens_layout->setContentsMargins(0, 0, 0, 0);
    monitor_screens_layout->setSpacing(6);

    _keep(monitorScreensTitle, new QLabel(monitor_screens_widget), QStringLiteral("monitorScreensTitle"));
    monitorScreensTitle->setAlignment(Qt::AlignCenter);
    ui::themed(monitorScreensTitle, QString::fromLatin1(MONITOR_TITLE_STYLE));
    ui::set_text(monitorScreensTitle, i18n::tr("字幕屏幕控制"));
    // A hidden widget takes no room in a layout, so the first card moves up to the top while the
    // title stays available through its member.
    monitorScreensTitle->hide();
    monitor_screens_layout->addWidget(monitorScreensTitle);

    // The number starts at 1 and is used throughout the card: in object names such as thumbnail_2,
    // in the style selector, in the placeholder text and as the key for _store_screen_widget.
    for (int n = 1; n <= 3; ++n) {
        const QString id = QString::number(n);
        auto* card = new QFrame(monitor_screens_widget);
        card->setObjectName(QStringLiteral("monitor_frame_") + id);
        card->setFrameShape(QFrame::NoFrame);
        // Taller when English or French texts wrap in the narrow panel.
        card->setMinimumHeight(144);
        card->setMaximumHeight(260);
        // With a fixed vertical policy the card takes the height its content asks for, held
        // between 144 and 260 px, and does not stretch when the panel has room to spare.
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ui::themed(card, QString::fromLatin1(CARD_STYLE).arg(n));
        auto* card_layout = new QVBoxLayout(card);
        card_layout->setObjectName(QStringLiteral("monitor_layout_") + id);
        card_layout->setContentsMargins(7, 7, 7, 7);
        card_layout->setSpacing(4);

        auto* thumbnail = new QLabel(card);
        thumbnail->setObjectName(QStringLiteral("thumbnail_") + id);
        thumbnail->setMinimumSize(QSize(290, 82));
        // The equal minimum and maximum pin the width at 290 px, while the height may lie between
        // 82 and 92 px.
        thumbnail->setMaximumWidth(290);
        thumbnail->setMaximumHeight(92);
        thumbnail->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        thumbnail->setAlignment(Qt::AlignCenter);
        // Pixmaps are stretched to fill the label without keeping their proportions, so an image
        // of another shape appears distorted unless it is prepared beforehand.
        thumbnail->setScaledContents(true);
        ui::themed(thumbnail, QString::fromLatin1(THUMBNAIL_STYLE));
        ui::set_text(thumbnail, i18n::tr("屏幕{v0}(未激活)", {{QStringLiteral("v0"), n}}));
        card_layout->addWidget(thumbnail, 0, Qt::AlignHCenter);

        auto* controls = new QWidget(card);
        // Minimum, not fixed: a wrapped label makes the controls taller than
        // their size hint.
        controls->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        auto* controls_layout = new QVBoxLayout(controls);
        controls_layout->setContentsMargins(0, 0, 0, 0);
        controls_layout->setSpacing(2);
        auto* assign_row = new QHBoxLayout();
        assign_row->setSpacing(8);
        // One action a line: the panel is too narrow for both texts side by
        // side in English or French.
        auto* action_row = new QVBoxLayout();
        action_row->setSpacing(4);

        auto* character_label = new ElidingLabel(controls);
        ui::set_text(character_label, i18n::tr("此屏幕分配给:"));
        character_label->setWordWrap(true);
        character_label->setObjectName(QStringLiteral("character_assign_label_") + id);
        ui::themed(character_label, QString::fromLatin1(CHARACTER_LABEL_STYLE));
        auto* character_button = new ElidingToolbarButton(controls);
        _set_eliding_text(character_button, i18n::tr("选择角色"));
        character_button->setObjectName(QStringLiteral("character_assign_button_") + id);
        character_button->setMinimumHeight(24);
        character_button->setMaximumHeight(26);
        ui::themed(character_button, QString::fromLatin1(CARD_BUTTON_STYLE));
        character_button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The stretch of 1 gives spare width to the label, so the button stays near its own
        // preferred size at the right.
        assign_row->addWidget(character_label, 1);
        assign_row->addWidget(character_button);
        controls_layout->addLayout(assign_row);

        auto* hide_box = new QCheckBox(controls);
        ui::set_text(hide_box, i18n::tr("隐藏字幕窗口"));
        // The object name says activate_screen_, but this is the check box that hides the subtitle
        // window. The button that activates a screen is called assign_to_screen_ further down.
        // Look widgets up by these names, not by their visible texts.
        hide_box->setObjectName(QStringLiteral("activate_screen_") + id);
        hide_box->setChecked(false);
        // Starts unchecked and disabled, matching the thumbnail text that marks the screen as not
        // activated.
        hide_box->setEnabled(false);
        hide_box->setVisible(true);
        hide_box->setMinimumHeight(20);
        ui::themed(hide_box, QString::fromLatin1(CHECK_BOX_STYLE));
        controls_layout->addWidget(hide_box);

        auto* rehearsal = new ElidingToolbarButton(controls);
        _set_eliding_text(rehearsal, i18n::tr("预览/调整字幕样式"));
        rehearsal->setObjectName(QStringLiteral("rehearsal_preview_button_") + id);
        rehearsal->setFixedHeight(24);
        rehearsal->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        ui::set_tool_tip(rehearsal, i18n::tr("选择物理屏幕后，用真实字幕窗口预览并调整显示效果"));
        ui::themed(rehearsal, QString::fromLatin1(CARD_BUTTON_STYLE));
        action_row->addWidget(rehearsal);

        auto* activate = new ElidingToolbarButton(controls);
        _set_eliding_text(activate, i18n::tr("激活屏幕"));
        activate->setObjectName(QStringLiteral("assign_to_screen_") + id);
        activate->setMinimumHeight(34);
        activate->setMinimumWidth(112);
        activate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ui::set_tool_tip(activate, i18n::tr("选择物理屏幕并激活正式字幕输出"));
        ui::themed(activate, QString::fromLatin1(PRIMARY_BUTTON_STYLE));
        action_row->addWidget(activate);
        controls_layout->addLayout(action_row);

        card_layout->addWidget(controls);
        monitor_screens_layout->addWidget(card);

        // The order must match SCREEN_PREFIXES entry by entry: the widget at index i is stored
        // under prefix i together with the card number. Reordering only one of the two lists would
        // file widgets under the wrong prefix without any compile error, since all are passed as
        // QObject pointers.
        QObject* widgets[7] = {card, thumbnail, hide_box, character_label, character_button, rehearsal, activate};
        for (int i = 0; i < 7; ++i) _store_screen_widget(SCREEN_PREFIXES[i], n, widgets[i]);
    }

    _keep(monitorScreenManagerButtonBar, new QWidget(monitor_screens_widget),
          QStringLiteral("monitorScreenManagerButtonBar"));
    _keep(monitorScreenManagerButtonBarLayout, new QHBoxLayout(monitorScreenManagerButtonBar),
          QStringLiteral("monitorScreenManagerButtonBarLayout"));
    monitorScreenManagerButtonBarLayout->setContentsMargins(0, 0, 0, 0);
    monitorScreenManagerButtonBarLayout->setSpacing(6);
    // Creates one 30 by 30 px button, fills the given member and appends the button to the bar.
    // Because it appends, the order of the calls is the order on screen: remove, count badge, add.
    auto square = [&](QPushButton*& member, const char* name) {
        auto* button = _keep(member, new QPushButton(monitorScreenManagerButtonBar), QString::fromLatin1(name));
        button->setMinimumSize(QSize(30, 30));
        button->setMaximumSize(QSize(30, 30));
        ui::themed(button, QString::fromLatin1(SQUARE_BUTTON_STYLE));
        monitorScreenManagerButtonBarLayout->addWidget(button);
    };
    square(removeMonitorScreenButton, "removeMonitorScreenButton");
    _keep(monitorScreenCountBadge, new QLabel(monitorScreenManagerButtonBar), QStringLiteral("monitorScreenCountBadge"));
    monitorScreenCountBadge->setAlignment(Qt::AlignCenter);
    monitorScreenCountBadge->setMinimumHeight(24);
    monitorScreenCountBadge->setMinimumWidth(48);
    monitorScreenCountBadge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui::themed(monitorScreenCountBadge, QString::fromLatin1(BADGE_STYLE));
    monitorScreenManagerButtonBarLayout->addWidget(monitorScreenCountBadge);
    square(addMonitorScreenButton, "addMonitorScreenButton");
    // The trailing stretch takes the remaining width, so the three items stay together at the
    // left.
    monitorScreenManagerButtonBarLayout->addStretch(1);
    monitor_screens_layout->addWidget(monitorScreenManagerButtonBar);

    monitorScreensAccordion->contentLayout->addWidget(monitor_screens_widget);
}

// ---- splitter and table area --------------------------------------------------------

void Ui_MainWindow::_build_splitter_and_table(QMainWindow* MainWindow) {
    // Expects the left panel and controlLayout to exist already. Adding a widget to the splitter
    // makes the splitter its parent, so the scroll area leaves theaterTab here.
    _keep(theaterSplitter, new QSplitter(Qt::Horizontal, theaterTab), QStringLiteral("theaterSplitter"));
    // Without this a drag past the minimum width would fold a pane away completely, leaving the
    // controls or the table hidden.
    theaterSplitter->setChildrenCollapsible(false);
    theaterSplitter->setHandleWidth(8);
    ui::themed(theaterSplitter, QString::fromLatin1(SPLITTER_STYLE));
    theaterSplitter->addWidget(leftControlScrollArea);
    controlLayout->addWidget(theaterSplitter);

    // Fills the control mode section inside the left panel, not the table side; MainWindow is
    // passed on for the settings popup.
    _setup_alignment_dialog(MainWindow);

    _keep(theaterMainLayout, new QVBoxLayout(), QStringLiteral("theaterMainLayout"));
    theaterMainLayout->setContentsMargins(20, 6, 12, 14);
    theaterMainLayout->setSpacing(10);
    _keep(theaterTable, new QTableView(theaterTab), QStringLiteral("theaterTable"));
    theaterTable->setAlternatingRowColors(true);
    theaterTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    theaterTable->setShowGrid(false);
    theaterTable->setSortingEnabled(false);
    ui::themed(theaterTable, QString::fromLatin1(THEATER_TABLE_STYLE));
    theaterTable->setMinimumSize(QSize(0, 300));
    theaterMainLayout->addWidget(theaterTable);
    theaterMainLayout->setStretch(0, 1);
    _keep(theaterMainWidget, new QWidget(theaterTab), QStringLiteral("theaterMainWidget"));
    // The layout was created without a parent, so the table still belongs to theaterTab until this
    // call moves it into theaterMainWidget.
    theaterMainWidget->setLayout(theaterMainLayout);

    theaterSplitter->addWidget(theaterMainWidget);
    // Factors 0 and 1 make the table take the change when the window is resized, while the left
    // pane keeps the width the user chose.
    theaterSplitter->setStretchFactor(0, 0);
    theaterSplitter->setStretchFactor(1, 1);
    // The first size adds the same gutter that _on_theater_splitter_moved subtracts, so a restored
    // width w asks for w plus the gutter and reads back as w. Leaving it out on one side would
    // make the panel drift at the first drag. The second size is deliberately far too large, so
    // the table claims the rest.
    theaterSplitter->setSizes({left_control_panel->width() + THEATER_LEFT_SCROLLBAR_GUTTER, 100000});
    QObject::connect(theaterSplitter, &QSplitter::splitterMoved, _context.get(),
                     [this](int pos, int index) { _on_theater_splitter_moved(pos, index); });
}

// ---- smart subtitle playback section --------------------------------------------------

void Ui_MainWindow::_setup_alignment_dialog(QWidget* MainWindow) {
    // Keeps a repeated call from adding a second panel. The member is set only once a panel has
    // been made, so after an early return below a later call tries again.
    if (alignmentControlDialog) return;
    // Editions without AI tracking show a notice in the same section in place of the controls. All
    // alignment members stay unset there, and the notice method has its own guard against repeated
    // calls.
    if (!edition.ai_tracking) {
        _setup_ai_subtitle_notice();
        return;
    }
    const AlignmentComponents& components = alignment_components();
    if (!components.available()) return;
    AlignmentControlPanel* panel = components.make_panel(controlModeAccordion->contentFrame);
    // When the components are unavailable or no panel is made, the section simply gets no panel;
    // code using the alignment members has to allow for null.
    if (!panel) return;
    alignmentControlPanel = panel;
    _register(QStringLiteral("alignmentControlPanel"), panel);
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    panel->setMinimumHeight(0);
    // The panel's own title is looked up by object name and hidden; a panel without such a child
    // is accepted as it is.
    if (auto* title = panel->findChild<QWidget*>(QStringLiteral("modeTitle"))) title->hide();
    controlModeAccordion->contentLayout->addWidget(panel);
    alignmentSettingsPopup = components.make_popup(MainWindow);
    _register(QStringLiteral("alignmentSettingsPopup"), alignmentSettingsPopup);
    // The same object is kept under two members and two registered names. This one also serves as
    // the marker that the setup is complete, checked at the top of the method.
    alignmentControlDialog = panel;
    _register(QStringLiteral("alignmentControlDialog"), panel);
    // These are extra pointers to widgets the panel already holds, so the window offers them under
    // its own names. They are valid only as long as the panel is.
    initialNreset = panel->initialNreset;
    startAligner = panel->startAligner;
    _register(QStringLiteral("initialNreset"), initialNreset);
    _register(QStringLiteral("startAligner"), startAligner);
    // The popup may be null even though the panel was made. The four members are then not assigned
    // here, and _open_alignment_settings does nothing.
    if (alignmentSettingsPopup) {
        comboBox_audio_source = alignmentSettingsPopup->comboBox_audio_source;
        comboBox_STT_engine = alignmentSettingsPopup->comboBox_STT_engine;
        placeholder_1 = alignmentSettingsPopup->placeholder_1;
        placeholder_2 = alignmentSettingsPopup->placeholder_2;
        _register(QStringLiteral("comboBox_audio_source"), comboBox_audio_source);
        _register(QStringLiteral("comboBox_STT_engine"), comboBox_STT_engine);
        _register(QStringLiteral("placeholder_1"), placeholder_1);
        _register(QStringLiteral("placeholder_2"), placeholder_2);
    }
}

void Ui_MainWindow::_setup_ai_subtitle_notice() {
    // Needs its own check because this path leaves alignmentControlDialog null, so the guard in
    // _setup_alignment_dialog does not stop a second notice.
    if (aiSubtitleNoticeLabel) return;
    _keep(aiSubtitleNoticeLabel, new QLabel(controlModeAccordion->contentFrame),
          QStringLiteral("aiSubtitleNoticeLabel"));
    ui::set_text(aiSubtitleNoticeLabel, edition::ai_subtitle_beta_notice());
    aiSubtitleNoticeLabel->setWordWrap(true);
    ui::themed(aiSubtitleNoticeLabel, QString::fromLatin1(NOTICE_STYLE));
    controlModeAccordion->contentLayout->addWidget(aiSubtitleNoticeLabel);
}

void Ui_MainWindow::_open_alignment_settings() {
    AlignmentSettingsPopup* popup = alignmentSettingsPopup;
    if (!popup) return;
    popup->show();
    // show() has no visible effect on a popup that is already open, so raising and activating it
    // brings one that lies behind other windows to the front. The popup is not run modally, and
    // control returns at once.
    popup->raise();
    popup->activateWindow();
}

// ---- pre-show media row ------------------------------------------------------------------

void Ui_MainWindow::_update_slideshow_button_text() {
    // This text stands when the slideshow module is unavailable, and also when it is available but
    // neither video mode nor a picture setup is reported.
    const char* source = "预演媒体模式(未配置)";
    if (_slideshow_available()) {
        const comm::SlideshowConfig& config = comm::get_slideshow_config();
        // Video mode is tested first, so it decides the text even when is_configured() is true as
        // well.
        if (config.is_video_mode()) {
            source = "预演媒体模式(视频已配置)";
        } else if (config.is_configured()) {
            source = "预演媒体模式(图片已配置)";
        }
    }
    // The button check lets the method be called without the row; the chosen source text is
    // translated at this point, so a later call picks up the language then in use.
    if (imageSlideshowButton) imageSlideshowButton->setText(i18n::tr(source));
}

void Ui_MainWindow::_handle_image_slideshow_clicked() {
    if (!_slideshow_available()) {
        QMessageBox::warning(nullptr, i18n::tr("提示"), i18n::tr("图片轮播模块加载失败"));
        return;
    }
    // The top-level window holding the row becomes the dialog's host. Without a row the host is
    // null, and the callback then has no object to notify.
    QWidget* host = imageSlideshowButton ? imageSlideshowButton->window() : nullptr;
    QObject* target = host;
    if (host) {
        // The main window shows the console's pages but keeps the console
        // itself, hidden, as its `inner`.
        if (auto* inner = qvariant_cast<QObject*>(host->property("inner"))) target = inner;
    }
    // exec() below runs its own event loop, during which the window or the row may be destroyed.
    // QPointer turns null in that case, so the callback can test both before using them.
    QPointer<QObject> apply_target(target);
    QPointer<SettingsListRow> row(imageSlideshowButton);
    // The bool argument is ignored: the row text is read afresh from the configuration, then the
    // target is asked to apply it.
    auto on_confirmed = [this, row, apply_target](bool) {
        if (row) _update_slideshow_button_text();
        QObject* t = apply_target.data();
        // The lookup needs the exact signature and finds only methods known to the meta-object
        // system, such as slots and Q_INVOKABLE methods. A target without it gives -1 and is
        // skipped quietly, where invokeMethod would print a warning. The direct connection runs
        // the method before the callback returns.
        if (t && t->metaObject()->indexOfMethod("apply_pre_show_media_config()") >= 0)
            QMetaObject::invokeMethod(t, "apply_pre_show_media_config", Qt::DirectConnection);
    };
    // If the dialog is destroyed while exec() runs, for instance along with a parent window, the
    // QPointer becomes null and the delete below does nothing instead of freeing it twice.
    // Otherwise this method owns the dialog and deletes it once it closes.
    QPointer<QDialog> dialog(_make_pre_show_media_dialog(host, on_confirmed));
    if (!dialog) return;
    dialog->exec();
    delete dialog.data();
}

}  // namespace tarvo::ui::ui_main_console_full
