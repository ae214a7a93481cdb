// The console layout's custom widgets and the retained alignment dialog.
#include "app/ui/ui_main_console_full.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/native/icons.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/views/fluent_dialog_base.h"

namespace tarvo::ui::ui_main_console_full {

// ---- toggle switch -------------------------------------------------------------

ToggleSwitch::ToggleSwitch(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
    setText(QString());
    // The 52 by 30 size is repeated in `sizeHint` and `knob_rect`; change the three together or
    // the reported knob position will no longer match the painted one.
    setFixedSize(52, 30);
}

QSize ToggleSwitch::sizeHint() const { return {52, 30}; }

// A plain QCheckBox reacts only over its indicator and label as the style lays them out. The
// switch paints its own shape, so its whole rectangle has to accept clicks.
bool ToggleSwitch::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// Disabled is tested before checked, so a disabled switch has the same colours whether on or off
// and only the knob position tells the two apart. The palette is read on each call, so a repaint
// after a theme switch picks up the new colours.
ToggleSwitch::Colours ToggleSwitch::colours(bool checked, bool enabled) {
    const Palette& pal = ui::palette();
    auto token = [&](const char* name) { return QColor(pal.value(QString::fromLatin1(name))); };
    if (!enabled) return {token("surface_hover"), token("border"), token("surface")};
    if (checked) return {token("live"), token("live_border"), QColor("#ffffff")};
    return {token("border_strong"), token("border_strong"), QColor("#ffffff")};
}

// Gives the knob position without needing a widget. The track is 50 by 28 starting at (1, 1), so
// the knob is 28 - 6 = 22 wide. Off puts it at x = 1 + 3 = 4; on puts it at x = 50 - 22 - 3 = 25,
// since QRect::right() is left + width - 1.
QRect ToggleSwitch::knob_rect(bool checked) {
    const QRect track = QRect(0, 0, 52, 30).adjusted(1, 1, -1, -1);
    const int d = track.height() - 6;
    const int x = checked ? track.right() - d - 3 : track.left() + 3;
    return {x, track.top() + 3, d, d};
}

// Replaces the QCheckBox painting entirely, so the style's indicator, text and focus mark are not
// drawn. The geometry repeats `knob_rect` on the live rectangle and must be kept in step with it.
void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The one-pixel inset leaves room for the outline, which would otherwise be cut off at the
    // widget's edge.
    const QRect track = rect().adjusted(1, 1, -1, -1);
    // Half the track height, 28 / 2 = 14, turns the short ends into full half circles.
    const double radius = track.height() / 2.0;
    const Colours c = colours(isChecked(), isEnabled());
    p.setPen(QPen(c.outline, 1));
    p.setBrush(c.fill);
    p.drawRoundedRect(track, radius, radius, Qt::AbsoluteSize);
    const int d = track.height() - 6;
    const int x = isChecked() ? track.right() - d - 3 : track.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(c.knob);
    p.drawEllipse(QRect(x, track.top() + 3, d, d));
}

// ---- settings row ----------------------------------------------------------------

namespace {
// The `$` names are theme tokens that must be filled in before Qt can parse the sheet. Hovered and
// pressed are dynamic properties written by `_apply_style`. The pressed rule follows the hovered
// one with equal specificity and so wins when both are true; the disabled rule comes later still
// and clears either background. The transparent one-pixel border keeps the content from shifting
// when focus colours it.
const char* const SETTINGS_ROW_TEMPLATE =
    "QFrame#settingsListRow { background: transparent; border: 1px solid transparent; border-radius: 8px; }\n"
    "QFrame#settingsListRow[hovered=\"true\"] { background: $surface_hover; }\n"
    "QFrame#settingsListRow[pressed=\"true\"] { background: $inset; }\n"
    "QFrame#settingsListRow:focus { border-color: $focus; }\n"
    "QFrame#settingsListRow:disabled { background: transparent; }\n"
    "QLabel#settingsRowTitle { color: $text_secondary; font-size: $font_body; font-weight: 500; "
    "background: transparent; border: none; }\n"
    "QLabel#settingsRowTitle:disabled { color: $text_disabled; }\n"
    "QLabel#settingsRowChevron { color: $text_muted; font-size: 16px; font-weight: 700; background: transparent; "
    "border: none; }\n"
    "QLabel#settingsRowChevron:disabled { color: $text_disabled; }\n";
}  // namespace

SettingsListRow::SettingsListRow(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("settingsListRow"));
    setCursor(Qt::PointingHandCursor);
    // Strong focus makes the row reachable by Tab as well as by click, which `keyPressEvent` and
    // the `:focus` rule depend on.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, true);
    _hovered = false;
    _pressed = false;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("settingsRowTitle"));
    // The label lets mouse events through to the row, so presses and releases over the text arrive
    // with the row's own coordinates. The chevron does the same.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    titleLabel->setWordWrap(true);
    // Stretch 1 gives the title the spare width and keeps the chevron at the right edge.
    row->addWidget(titleLabel, 1);
    chevronLabel = new QLabel(QStringLiteral(">"), this);
    chevronLabel->setObjectName(QStringLiteral("settingsRowChevron"));
    chevronLabel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    row->addWidget(chevronLabel, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The theme re-sets the registered base template on a switch; the sheet
    // given to the row is appended again right after.
    ui::themed(this, QString::fromLatin1(SETTINGS_ROW_TEMPLATE));
    // Passing the row as context object ends the connection when the row is destroyed, so the
    // lambda cannot run on a dead `this`.
    QObject::connect(ui::events(), &ui::ThemeEvents::changed, this,
                     [this](const ui::Palette*) { setStyleSheet(_extra_sheet); });
    _apply_style();
}

void SettingsListRow::setText(const TextValue& text) { ui::set_text(titleLabel, text); }

QString SettingsListRow::text() const { return titleLabel->text(); }

// QWidget::setEnabled is not virtual, so this version runs only for calls made through the row's
// own type. `changeEvent` does the same work for changes that arrive another way.
void SettingsListRow::setEnabled(bool enabled) {
    QFrame::setEnabled(enabled);
    titleLabel->setEnabled(enabled);
    chevronLabel->setEnabled(enabled);
    _apply_style();
}

// Keeps the caller's sheet in `_extra_sheet` so it can be applied again after a theme switch. A
// new sheet replaces the earlier one rather than adding to it. It goes after the template, so its
// rules win at equal specificity. The qualified base call avoids recursion.
void SettingsListRow::setStyleSheet(const QString& sheet) {
    _extra_sheet = sheet;
    QFrame::setStyleSheet(ui::filled_qss(QString::fromLatin1(SETTINGS_ROW_TEMPLATE)) + sheet);
}

// Qt does not re-evaluate property selectors when a dynamic property changes. Unpolishing and
// polishing again forces that, so code that changes `_hovered` or `_pressed` must call this
// afterwards.
void SettingsListRow::_apply_style() {
    setProperty("hovered", _hovered);
    setProperty("pressed", _pressed);
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void SettingsListRow::mousePressEvent(QMouseEvent* event) {
    if (isEnabled() && event->button() == Qt::LeftButton) {
        _pressed = true;
        _apply_style();
    }
    QFrame::mousePressEvent(event);
}

void SettingsListRow::mouseReleaseEvent(QMouseEvent* event) {
    // Decided before `_pressed` is cleared below. A click needs a left press that began on this
    // row and a release inside it, so dragging off before letting go cancels it.
    const bool activates = isEnabled() && _pressed && event->button() == Qt::LeftButton &&
                           rect().contains(event->position().toPoint());
    _pressed = false;
    _apply_style();
    // Emitted after the pressed look is reset, so a slot that opens a dialog does not leave the
    // row drawn as held down. The base handler still runs on the row afterwards, so a slot must
    // not delete the row directly; `deleteLater` is suitable.
    if (activates) emit clicked();
    QFrame::mouseReleaseEvent(event);
}

void SettingsListRow::enterEvent(QEnterEvent* event) {
    _hovered = true;
    _apply_style();
    QFrame::enterEvent(event);
}

void SettingsListRow::leaveEvent(QEvent* event) {
    _hovered = false;
    // Leaving also drops the press, so a later release cannot count as a click.
    _pressed = false;
    _apply_style();
    QFrame::leaveEvent(event);
}

// Return, Enter and Space activate on key down, without passing through the pressed state.
// Accepting the event keeps a parent, such as a dialog with a default button, from acting on the
// same key.
void SettingsListRow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (isEnabled() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        emit clicked();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Catches enabled changes that bypass `setEnabled` above, such as a parent being disabled or a
// call through a QWidget pointer.
void SettingsListRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        titleLabel->setEnabled(isEnabled());
        chevronLabel->setEnabled(isEnabled());
        _apply_style();
    }
    QFrame::changeEvent(event);
}

// ---- accordion section -----------------------------------------------------------

namespace {
// The header can use Qt's own `:hover` state because it is a real button, so no dynamic properties
// or repolishing are needed here.
const char* const ACCORDION_TEMPLATE =
    "QFrame#accordionSection { background: transparent; border: none; }\n"
    "QToolButton#accordionHeader { background: transparent; border: 1px solid transparent; border-radius: 8px; "
    "color: $text; font-size: $font_body; font-weight: 600; padding: 4px 6px; text-align: left; }\n"
    "QToolButton#accordionHeader:hover { background: $surface_hover; }\n"
    "QToolButton#accordionHeader:focus { border-color: $focus; }\n"
    "QToolButton#accordionHeader:disabled { color: $text_disabled; }\n"
    "QFrame#accordionContent { background: transparent; border: none; }\n";
}  // namespace

QIcon _accordion_chevron(bool expanded) {
    return native::icon(expanded ? native::Icon::CHEVRON_DOWN : native::Icon::CHEVRON_RIGHT);
}

AccordionSection::AccordionSection(const TextValue& title, bool expanded, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("accordionSection"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    headerButton = new QToolButton(this);
    headerButton->setObjectName(QStringLiteral("accordionHeader"));
    headerButton->setCursor(Qt::PointingHandCursor);
    headerButton->setCheckable(true);
    headerButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    headerButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    headerButton->setMinimumHeight(32);
    headerButton->setIconSize(QSize(12, 12));
    root->addWidget(headerButton);

    contentFrame = new QFrame(this);
    contentFrame->setObjectName(QStringLiteral("accordionContent"));
    contentLayout = new QVBoxLayout(contentFrame);
    contentLayout->setContentsMargins(2, 4, 2, 6);
    contentLayout->setSpacing(8);
    root->addWidget(contentFrame);

    ui::themed(this, QString::fromLatin1(ACCORDION_TEMPLATE));
    // A user click toggles the button first, and this handler then brings the icon and content
    // into line.
    QObject::connect(headerButton, &QToolButton::toggled, this, [this](bool on) { setExpanded(on); });
    setTitle(title);
    // Called directly because a new button is already unchecked: setting it to false would emit no
    // `toggled`, and the chevron and hidden content would never be set.
    setExpanded(expanded);
}

void AccordionSection::setTitle(const TextValue& title) { ui::set_text(headerButton, title); }

// Signals are blocked so that `setChecked` does not re-enter this method through `toggled`. As a
// result, other listeners on the header's `toggled` hear user clicks but not calls made from code.
// The previous blocking state is restored, not simply switched off.
void AccordionSection::setExpanded(bool expanded) {
    const bool blocked = headerButton->blockSignals(true);
    headerButton->setChecked(expanded);
    headerButton->blockSignals(blocked);
    headerButton->setIcon(_accordion_chevron(expanded));
    contentFrame->setVisible(expanded);
}

bool AccordionSection::isExpanded() const { return contentFrame->isVisible(); }

// Switches the header and content explicitly along with the section, and swaps the hand cursor for
// an arrow so a disabled header does not look clickable.
void AccordionSection::setEnabled(bool enabled) {
    QFrame::setEnabled(enabled);
    headerButton->setEnabled(enabled);
    contentFrame->setEnabled(enabled);
    headerButton->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// ---- alignment control dialog ------------------------------------------------------

AlignmentControlDialog::AlignmentControlDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("alignmentControlDialog"));
    // Non-modal keeps the console window usable while the dialog is open.
    setWindowModality(Qt::NonModal);
    resize(420, 260);
    views::apply_dialog_style(this);

    mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("alignmentDialogLayout"));
    mainLayout->setContentsMargins(16, 16, 16, 16);
    mainLayout->setSpacing(12);

    initialNreset = new QPushButton(this);
    initialNreset->setObjectName(QStringLiteral("initialNreset"));
    // The buttons and combo boxes start disabled, and nothing in this class enables them.
    initialNreset->setEnabled(false);
    mainLayout->addWidget(initialNreset);
    startAligner = new QPushButton(this);
    startAligner->setObjectName(QStringLiteral("startAligner"));
    startAligner->setEnabled(false);
    mainLayout->addWidget(startAligner);

    // Pointers are taken by reference, so each call fills the dialog's own members as it builds
    // label, combo box and button from left to right. Parenting them to `row` lets Qt delete them
    // with it.
    auto build_row = [this](QWidget*& row, QHBoxLayout*& layout, const char* row_name, const char* layout_name,
                            QLabel*& label, const char* label_name, QComboBox*& combo, const char* combo_name,
                            QPushButton*& placeholder, const char* placeholder_name) {
        row = new QWidget(this);
        row->setObjectName(QString::fromLatin1(row_name));
        layout = new QHBoxLayout(row);
        layout->setObjectName(QString::fromLatin1(layout_name));
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        label = new QLabel(row);
        label->setObjectName(QString::fromLatin1(label_name));
        layout->addWidget(label);
        combo = new QComboBox(row);
        combo->setObjectName(QString::fromLatin1(combo_name));
        combo->setEnabled(false);
        layout->addWidget(combo);
        placeholder = new QPushButton(row);
        placeholder->setObjectName(QString::fromLatin1(placeholder_name));
        placeholder->setEnabled(false);
        layout->addWidget(placeholder);
        mainLayout->addWidget(row);
    };
    build_row(audioControlsWidget, audioControlsLayout, "audioControlsWidget", "audioControlsLayout",
              label_audio_source, "label_audio_source", comboBox_audio_source, "comboBox_audio_source",
              placeholder_1, "placeholder_1");
    build_row(sttControlsWidget, sttControlsLayout, "sttControlsWidget", "sttControlsLayout", label_STT_engine,
              "label_STT_engine", comboBox_STT_engine, "comboBox_STT_engine", placeholder_2, "placeholder_2");
    // The stretch takes up spare height, keeping the buttons and rows at the top when the dialog
    // grows.
    mainLayout->addStretch();
}

// The constructor does not call this, so the texts are missing until the owner does. The combo
// boxes are left alone because they have no captions.
void AlignmentControlDialog::retranslateUi() {
    ui::set_window_title(this, i18n::tr("对齐控制台"));
    ui::set_text(initialNreset, i18n::tr("初始化/重置"));
    ui::set_text(startAligner, i18n::tr("开始对齐"));
    ui::set_text(label_audio_source, i18n::tr("音频源"));
    ui::set_text(placeholder_1, i18n::tr("Button"));
    ui::set_text(label_STT_engine, i18n::tr("STT引擎"));
    ui::set_text(placeholder_2, i18n::tr("Button"));
}

}  // namespace tarvo::ui::ui_main_console_full
