#pragma once
// The console window's widget tree, written by hand in the shape of a
// generated form: `Ui_MainWindow::setupUi` builds every page, toolbar and
// panel into the console window once and keeps each widget and named layout
// as a member whose name is the object name set on it. A member that stays
// nullptr is a widget this layout does not provide (an optional component,
// a row of another edition). Texts go through `tr` and the live-text
// bindings, so they follow interface-language switches by themselves.
//
// Also here: the layout's small custom widgets (toggle switch, settings row,
// accordion section), the remembered width of the performance page's left
// panel, the retained alignment control dialog, and the seams for the
// optional speech-alignment components and the pre-show media dialog.
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/i18n/localized_text.h"
#include "app/utils/json_bridge.h"

class QComboBox;
class QDoubleSpinBox;
class QEnterEvent;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QSpinBox;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace tarvo::ui {
class ElidingLabel;
class ElidingToolbarButton;
class IconToolbarButton;
}  // namespace tarvo::ui

namespace tarvo::ui::ui_main_console_full {

using i18n::TextValue;

// Width of the performance page's left control panel: the default and the
// smallest width are one value; the scroll area and the splitter add the
// gutter for the vertical scroll bar.
inline constexpr int THEATER_LEFT_PANEL_WIDTH = 372;
inline constexpr int THEATER_LEFT_PANEL_MAX_WIDTH = 560;
inline constexpr int THEATER_LEFT_SCROLLBAR_GUTTER = 10;
inline constexpr const char* LEFT_PANEL_WIDTH_KEY = "theater/leftPanelWidth";

// The remembered panel width from the settings store, always 372..560; a
// missing or unreadable value gives 372. Never fails.
int _saved_left_panel_width();
// Stores the integer value of `width` (not clamped); a value that is not a
// number stores nothing. Never reports a failure.
void _save_left_panel_width(const QVariant& width);
// An integer, a real truncated toward zero, or a decimal integer text.
std::optional<long long> _integer_of(const QVariant& value);

// Style of the console's text toolbar buttons.
extern const char* const toolbar_button_style;

// On/off switch: a check box painted as a rounded track with a round knob.
class ToggleSwitch : public QCheckBox {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Colours of the track fill, track outline and knob for a state.
    struct Colours {
        QColor fill;
        QColor outline;
        QColor knob;
    };
    static Colours colours(bool checked, bool enabled);
    static QRect knob_rect(bool checked);

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
};

// Clickable row of a settings list: a wrapping title and a ">" chevron.
class SettingsListRow : public QFrame {
    Q_OBJECT
public:
    explicit SettingsListRow(QWidget* parent = nullptr);
    void setText(const TextValue& text);
    QString text() const;
    void setEnabled(bool enabled);
    // The row's sheet is always its base template, rendered with the palette
    // in force, followed by the sheet given here.
    void setStyleSheet(const QString& sheet);
    void _apply_style();

    QLabel* titleLabel = nullptr;
    QLabel* chevronLabel = nullptr;
    bool _hovered = false;
    bool _pressed = false;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString _extra_sheet;
};

QIcon _accordion_chevron(bool expanded);

// Collapsible section: a full-width header button with a chevron and the
// title, and a content frame shown while expanded.
class AccordionSection : public QFrame {
    Q_OBJECT
public:
    explicit AccordionSection(const TextValue& title = QString(), bool expanded = true, QWidget* parent = nullptr);
    void setTitle(const TextValue& title);
    // Sets the header's check without emitting, the chevron and the content.
    void setExpanded(bool expanded);
    bool isExpanded() const;
    // Enables the section, its header and its content together and sets the
    // header's cursor to match.
    void setEnabled(bool enabled);

    QToolButton* headerButton = nullptr;
    QFrame* contentFrame = nullptr;
    QVBoxLayout* contentLayout = nullptr;
};

// Retained dialog holding every alignment control under its name; nothing
// in the console opens it.
class AlignmentControlDialog : public QDialog {
    Q_OBJECT
public:
    explicit AlignmentControlDialog(QWidget* parent = nullptr);
    void retranslateUi();

    QVBoxLayout* mainLayout = nullptr;
    QPushButton* initialNreset = nullptr;
    QPushButton* startAligner = nullptr;
    QWidget* audioControlsWidget = nullptr;
    QHBoxLayout* audioControlsLayout = nullptr;
    QLabel* label_audio_source = nullptr;
    QComboBox* comboBox_audio_source = nullptr;
    QPushButton* placeholder_1 = nullptr;
    QWidget* sttControlsWidget = nullptr;
    QHBoxLayout* sttControlsLayout = nullptr;
    QLabel* label_STT_engine = nullptr;
    QComboBox* comboBox_STT_engine = nullptr;
    QPushButton* placeholder_2 = nullptr;
};

// What the layout and the console need of the optional speech-alignment
// panel, a component outside this system. A child named "modeTitle" is
// hidden when the layout places the panel.
class AlignmentControlPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void retranslateUi() {}
    // What the console draws into the panel from each runtime snapshot; the
    // component overrides them.
    virtual void set_demo_state(bool, const tarvo::utils::Json&, const tarvo::utils::Json&) {}
    virtual void set_lifecycle(const QString&, bool, bool, bool) {}
    virtual void set_control_mode(const QString&) {}
    virtual void update_state_label(const QString&) {}
    virtual void update_tracker_rows(const tarvo::utils::Json&, const tarvo::utils::Json&, const tarvo::utils::Json&) {}
    virtual void update_process_status(bool, const tarvo::utils::Json&, const tarvo::utils::Json&,
                                       const tarvo::utils::Json&) {}
    virtual void update_hotword_status(bool, const tarvo::utils::Json&, bool, const tarvo::utils::Json&) {}
    virtual void update_drift_status(const QString&, int, int, int) {}
    // The control mode chosen on the panel; none when the panel offers no
    // choice of its own.
    virtual std::optional<QString> selected_control_mode() const { return std::nullopt; }

    QPushButton* initialNreset = nullptr;
    QPushButton* startAligner = nullptr;

signals:
    void connectClicked();
    void disconnectClicked();
    void trackingToggleClicked();
    void settingsClicked();
    void modeChanged(const QString& mode);
    void demoToggled(bool on);
    void demoPauseToggled(bool paused);
    void panelClosed();
};

// The alignment settings pop-up, the panel's companion outside this system.
class AlignmentSettingsPopup : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    QComboBox* comboBox_audio_source = nullptr;
    QComboBox* comboBox_STT_engine = nullptr;
    QPushButton* placeholder_1 = nullptr;
    QPushButton* placeholder_2 = nullptr;
};

// Makers of the two alignment components. None is registered by default:
// the layout then behaves as for components that cannot be loaded.
struct AlignmentComponents {
    std::function<AlignmentControlPanel*(QWidget* parent)> make_panel;
    std::function<AlignmentSettingsPopup*(QWidget* parent)> make_popup;
    bool available() const { return make_panel && make_popup; }
};
void set_alignment_components(AlignmentComponents components);
const AlignmentComponents& alignment_components();

// Maker of the pre-show media dialog: a modal QDialog whose confirmation
// (its `configConfirmed` signal) calls `on_confirmed` with the flag. By
// default it makes the ImageSlideshowDialog; an empty maker leaves the
// pre-show media component unavailable.
using PreShowMediaDialogFactory =
    std::function<QDialog*(QWidget* parent, std::function<void(bool)> on_confirmed)>;
void set_pre_show_media_dialog_factory(PreShowMediaDialogFactory factory);
void reset_pre_show_media_dialog_factory();
// Whether the pre-show media component is bound.
bool _slideshow_available();

// Alignment icons: a 16 x 16 pixmap of three bars in one colour, and
// the icon of its normal, checked and disabled colours.
QPixmap _make_align_icon(const QString& alignment, const QColor& colour);
QIcon _align_icon(const QString& alignment);

// The build switches the layout reads once while it builds.
struct EditionSwitches {
    bool release_edition = true;
    bool ai_tracking = false;
    bool full_cue_timing_capture = false;
    static EditionSwitches current();
};

class Ui_MainWindow {
public:
    Ui_MainWindow();
    ~Ui_MainWindow();
    Ui_MainWindow(const Ui_MainWindow&) = delete;
    Ui_MainWindow& operator=(const Ui_MainWindow&) = delete;

    void setupUi(QMainWindow* MainWindow);
    void retranslateUi(QMainWindow* MainWindow);
    void _setup_alignment_dialog(QWidget* MainWindow);
    void _setup_ai_subtitle_notice();
    void _setup_cue_timing_capture_row();
    void _open_alignment_settings();
    void _update_slideshow_button_text();
    void _handle_image_slideshow_clicked();
    void _on_theater_splitter_moved(int pos = 0, int index = 0);

    // The member registered under an attribute name (per-screen names carry
    // the screen id), or nullptr for a widget this layout does not hold.
    QObject* attribute(const QString& name) const;
    bool has_attribute(const QString& name) const { return attribute(name) != nullptr; }
    // Registers a widget a form of another shape carries (for example the
    // per-screen combos a play-control form has).
    void add_attribute(const QString& name, QObject* object) { _register(name, object); }
    template <class T>
    T* attribute_as(const QString& name) const {
        return qobject_cast<T*>(attribute(name));
    }

    // Read by setupUi; tests set it before building to build another edition.
    EditionSwitches edition = EditionSwitches::current();

    // Window skeleton.
    QWidget* centralwidget = nullptr;
    QVBoxLayout* verticalLayoutMain = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* editTab = nullptr;
    QVBoxLayout* verticalLayoutEdit = nullptr;
    QWidget* theaterTab = nullptr;
    QVBoxLayout* verticalLayoutTheater = nullptr;
    QHBoxLayout* controlLayout = nullptr;
    QLabel* logLabel = nullptr;
    QStatusBar* statusbar = nullptr;
    QProgressBar* progressBar = nullptr;

    // Edit toolbar and hidden command buttons.
    QFrame* topToolbarFrame = nullptr;
    QHBoxLayout* toolbarLayout = nullptr;
    QPushButton* newScriptButton = nullptr;
    QPushButton* importFromButton = nullptr;
    QPushButton* loadScriptButton = nullptr;
    QPushButton* saveScriptButton = nullptr;
    IconToolbarButton* addCueButton = nullptr;
    IconToolbarButton* duplicateCueButton = nullptr;
    IconToolbarButton* deleteCueButton = nullptr;
    IconToolbarButton* selectAllCuesButton = nullptr;
    IconToolbarButton* searchReplaceButton = nullptr;
    QFrame* toolbarSeparator2 = nullptr;
    IconToolbarButton* undoButton = nullptr;
    IconToolbarButton* redoButton = nullptr;
    QFrame* toolbarSeparator3 = nullptr;
    ElidingToolbarButton* manageLanguageButton = nullptr;
    ElidingToolbarButton* editScriptInfoButton = nullptr;

    // Style toolbar (hidden) and script view.
    QFrame* styleToolbarFrame = nullptr;
    QHBoxLayout* styleToolbarLayout = nullptr;
    QLabel* fontLabel = nullptr;
    QComboBox* fontComboBox = nullptr;
    QLabel* fontSizeLabel = nullptr;
    QSpinBox* fontSizeSpinBox = nullptr;
    QLabel* lineSpacingLabel = nullptr;
    QDoubleSpinBox* lineSpacingSpinBox = nullptr;
    QLabel* pageMarginLabel = nullptr;
    QSpinBox* horizontalMarginSpinBox = nullptr;
    QSpinBox* verticalMarginSpinBox = nullptr;
    QLabel* alignmentLabel = nullptr;
    QPushButton* alignLeftButton = nullptr;
    QPushButton* alignCenterButton = nullptr;
    QPushButton* alignRightButton = nullptr;
    QFrame* separator4_5 = nullptr;
    ElidingToolbarButton* displayLanguageButton = nullptr;
    ElidingToolbarButton* fontColorButton = nullptr;
    ElidingToolbarButton* detectStyleButton = nullptr;
    QTableView* scriptView = nullptr;
    QWidget* scriptViewHolder = nullptr;

    // Performance page: splitter and table area.
    QSplitter* theaterSplitter = nullptr;
    QWidget* theaterMainWidget = nullptr;
    QVBoxLayout* theaterMainLayout = nullptr;
    QTableView* theaterTable = nullptr;

    // Performance page: left control panel.
    QScrollArea* leftControlScrollArea = nullptr;
    QFrame* left_control_panel = nullptr;
    QVBoxLayout* verticalLayoutLeftPanel = nullptr;
    QFrame* blackoutControlFrame = nullptr;
    QHBoxLayout* blackoutControlLayout = nullptr;
    QLabel* hideSubtitleLabel = nullptr;
    ToggleSwitch* hideSubtitle = nullptr;
    AccordionSection* monitorScreensAccordion = nullptr;
    AccordionSection* preShowConfigAccordion = nullptr;
    AccordionSection* controlModeAccordion = nullptr;
    SettingsListRow* theaterLanguageSelectButton = nullptr;
    SettingsListRow* imageSlideshowButton = nullptr;
    QSpacerItem* verticalSpacerLeft = nullptr;

    // Cue-timing capture row (every edition but the release edition).
    QFrame* cueTimingCaptureFrame = nullptr;
    QLabel* cueTimingCaptureLabel = nullptr;
    ToggleSwitch* cueTimingCaptureToggle = nullptr;
    QLabel* cueTimingCaptureStatus = nullptr;
    QPushButton* cueTimingCaptureOpenButton = nullptr;

    // Smart subtitle playback: the alignment components or the notice.
    AlignmentControlPanel* alignmentControlPanel = nullptr;
    AlignmentControlPanel* alignmentControlDialog = nullptr;
    AlignmentSettingsPopup* alignmentSettingsPopup = nullptr;
    QPushButton* initialNreset = nullptr;
    QPushButton* startAligner = nullptr;
    QComboBox* comboBox_audio_source = nullptr;
    QComboBox* comboBox_STT_engine = nullptr;
    QPushButton* placeholder_1 = nullptr;
    QPushButton* placeholder_2 = nullptr;
    QLabel* aiSubtitleNoticeLabel = nullptr;

    // Monitor screens area; per-screen members end in the screen id.
    QFrame* monitor_screens_widget = nullptr;
    QVBoxLayout* monitor_screens_layout = nullptr;  // object name "monitorScreensLayout"
    QLabel* monitorScreensTitle = nullptr;
    QFrame* monitor_frame_1 = nullptr;
    QFrame* monitor_frame_2 = nullptr;
    QFrame* monitor_frame_3 = nullptr;
    QLabel* thumbnail_1 = nullptr;
    QLabel* thumbnail_2 = nullptr;
    QLabel* thumbnail_3 = nullptr;
    QCheckBox* activate_screen_1 = nullptr;
    QCheckBox* activate_screen_2 = nullptr;
    QCheckBox* activate_screen_3 = nullptr;
    ElidingLabel* character_assign_label_1 = nullptr;
    ElidingLabel* character_assign_label_2 = nullptr;
    ElidingLabel* character_assign_label_3 = nullptr;
    ElidingToolbarButton* character_assign_button_1 = nullptr;
    ElidingToolbarButton* character_assign_button_2 = nullptr;
    ElidingToolbarButton* character_assign_button_3 = nullptr;
    ElidingToolbarButton* rehearsal_preview_button_1 = nullptr;
    ElidingToolbarButton* rehearsal_preview_button_2 = nullptr;
    ElidingToolbarButton* rehearsal_preview_button_3 = nullptr;
    ElidingToolbarButton* assign_to_screen_1 = nullptr;
    ElidingToolbarButton* assign_to_screen_2 = nullptr;
    ElidingToolbarButton* assign_to_screen_3 = nullptr;
    QWidget* monitorScreenManagerButtonBar = nullptr;
    QHBoxLayout* monitorScreenManagerButtonBarLayout = nullptr;
    QPushButton* removeMonitorScreenButton = nullptr;
    QLabel* monitorScreenCountBadge = nullptr;
    QPushButton* addMonitorScreenButton = nullptr;

    // Prefixes of the seven per-screen members, in card order.
    static const char* const SCREEN_PREFIXES[7];

private:
    // Names the object (unless the name is taken from elsewhere), stores it
    // in its member and registers it under the attribute name.
    template <class T>
    T* _keep(T*& member, T* object, const QString& name, bool set_name = true);
    void _register(const QString& name, QObject* object);
    // Stores a card's widget in its per-screen member.
    void _store_screen_widget(const char* prefix, int screen_id, QObject* widget);

    void _build_edit_toolbar();
    void _build_style_toolbar();
    void _build_left_panel();
    void _build_monitor_cards();
    void _build_splitter_and_table(QMainWindow* MainWindow);

    QHash<QString, QPointer<QObject>> _attributes;
    // Context of the layout's own connections: they end with the layout
    // object, even while its widgets live on.
    std::unique_ptr<QObject> _context;
};

template <class T>
T* Ui_MainWindow::_keep(T*& member, T* object, const QString& name, bool set_name) {
    if (set_name) object->setObjectName(name);
    member = object;
    _register(name, object);
    return object;
}

// Shared by the layout's source files.
void _set_eliding_text(ElidingToolbarButton* button, const TextValue& text);
void _set_icon_button_text(IconToolbarButton* button, const TextValue& text);
QDialog* _make_pre_show_media_dialog(QWidget* parent, std::function<void(bool)> on_confirmed);

}  // namespace tarvo::ui::ui_main_console_full
