#pragma once
// The modal pre-show media dialog: five image slots that take files by
// click or drop and reorder by dragging, an image/video pill switch, the
// MP4 controls, a live status line and the confirmation that validates the
// choice and writes the process-wide configuration. It edits a working copy
// in its controls; only a successful confirmation touches the configuration.
#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/i18n/localized_text.h"
#include "app/views/fluent_dialog_base.h"

class QCheckBox;
class QDrag;
class QFrame;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;

namespace tarvo::ui {

inline constexpr int SLOT_SIZE = 130;
inline constexpr int MAX_SLOTS = 5;
// Lower case, dot included.
extern const QStringList SUPPORTED_EXTS;
extern const QStringList SUPPORTED_VIDEO_EXTS;
inline constexpr const char* MIME_SLOT_INDEX = "application/x-pelsa-slideshow-slot-index";

// Badge rule template of a palette fill token and a text token (the same
// pill the character dialog uses; defined once there).
QString _badge_qss(const QString& fill, const QString& text);

// Extension of a dropped file: from the last dot of the last component,
// when something other than a dot stands before it ("b.PNG" -> ".PNG",
// "..png" and ".png" -> none).
QString _drop_extension(const QString& path);
// Extension of a chosen video: from the last dot of the last component,
// when that dot is neither its first nor its last character.
QString _video_extension(const QString& path);

// The file pickers and warning boxes, replaceable so that tests can answer
// them. Defaults: QFileDialog::getOpenFileName and QMessageBox::warning.
struct SlideshowDialogServices {
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> choose_file;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> show_warning;
};

class ImageSlideshowDialog;

// How a slot frames itself, chosen by the first state that holds.
struct SlotLook {
    const char* border;
    const char* fill;
    Qt::PenStyle line;
};
SlotLook _slot_look(bool drop_active, bool hovered, bool has_picture, bool enabled);
// Top-left of a thumbnail of `thumb` centred in the frame `frame`.
QPoint _thumbnail_origin(const QRect& frame, const QSize& thumb);

// One square slot: a thumbnail with its number, or a dashed frame with a
// hint. Click to pick, right-click to clear, drop files on it, drag it onto
// another slot to exchange their images.
class ImageSlotWidget : public QWidget {
    Q_OBJECT
public:
    explicit ImageSlotWidget(int index, QWidget* parent = nullptr);

    QString image_path() const { return _image_path; }
    bool has_image() const { return !_image_path.isEmpty(); }
    // Keeps the path only when it names an existing regular file; always
    // emits imageChanged.
    void set_image(const QString& path);
    void clear_image() { set_image(QString()); }

    const int index;
    QString _image_path;
    std::optional<QPixmap> _pixmap;
    std::optional<QPoint> _drag_start_pos;
    bool _hovered = false;
    bool _drop_active = false;

    // The picker the click opens (caption, filter); empty means Qt's dialog.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> choose_file;
    // Runs a slot drag with the actions it offers to its end; empty means
    // QDrag::exec. Tests drive it.
    std::function<void(QDrag* drag, Qt::DropActions actions)> run_drag;

    ImageSlideshowDialog* _find_dialog() const;
    void _pick_file();

signals:
    void imageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// Capsule switch between two options; true means the right one. The
// indicator slides in 200 ms; only mouse presses change it.
class PillToggle : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double indicatorPos READ _get_indicator_pos WRITE _set_indicator_pos)
public:
    static constexpr int PADDING = 3;
    static constexpr int RADIUS = 7;

    explicit PillToggle(const std::optional<i18n::TextValue>& left_text = std::nullopt,
                        const std::optional<i18n::TextValue>& right_text = std::nullopt, QWidget* parent = nullptr);

    bool isChecked() const { return _checked; }
    // Without animation and without a signal.
    void setChecked(bool checked);
    // The switch's own flag, which painting and clicks read, and Qt's state.
    void setEnabled(bool enabled);
    void _refresh_language_labels(const QString& code = {});

    double _get_indicator_pos() const { return _indicator_x; }
    void _set_indicator_pos(double value);

    i18n::TextValue _left_text;
    i18n::TextValue _right_text;
    bool _checked = false;
    double _indicator_x = 0.0;
    bool _enabled = true;
    QPropertyAnimation* _anim = nullptr;
    QFont _font;
    int _half_w = 0;

signals:
    void toggled(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

class ImageSlideshowDialog : public views::FluentFramelessDialogBase {
    Q_OBJECT
public:
    explicit ImageSlideshowDialog(QWidget* parent = nullptr, SlideshowDialogServices services = {});

    void _apply_window_icon();
    void _setup_ui();
    QFrame* _create_card();
    QPushButton* _create_button(const i18n::TextValue& text, bool primary);
    void _append_dialog_style();

    void _set_active_mode(const QString& mode);
    void _refresh_mode_controls();
    void _apply_support_badge_style();
    void _refresh_video_path_label();
    void _on_mode_switch_toggled(bool checked);
    void _pick_video_file();
    void _clear_video_file();
    void _on_video_volume_changed(int value);

    void _load_from_config();
    void _refresh_status();
    void _on_image_slot_changed() { _refresh_status(); }
    void _on_clear_all();
    void _on_confirm();
    // Exchanges the images of two slots; out-of-range or equal positions do nothing.
    void _swap_slots(int src, int dst);

    SlideshowDialogServices _services;
    bool _video_supported = false;
    i18n::TextValue _video_support_message{QString()};
    QList<ImageSlotWidget*> _slots;
    QLabel* _status_label = nullptr;
    QLabel* _selection_badge = nullptr;
    QLabel* _video_support_badge = nullptr;
    QLabel* _support_hint_label = nullptr;
    PillToggle* _mode_switch = nullptr;
    QStackedWidget* _mode_stack = nullptr;
    QWidget* _image_page = nullptr;
    QWidget* _video_page = nullptr;
    QFrame* _slot_board = nullptr;
    QPushButton* _video_pick_button = nullptr;
    QPushButton* _video_clear_button = nullptr;
    QLabel* _video_path_label = nullptr;
    QSlider* _video_volume_slider = nullptr;
    QLabel* _video_volume_value_label = nullptr;
    QCheckBox* _video_mute_checkbox = nullptr;
    QString _active_mode;  // empty until loaded, then "image" or "video"
    QString _video_path;
    bool _suppress_mode_updates = false;
    QSpinBox* _interval_spin = nullptr;
    QPushButton* _clear_btn = nullptr;
    QPushButton* _cancel_btn = nullptr;
    QPushButton* _confirm_btn = nullptr;

signals:
    void configConfirmed(bool configured);

private:
    void _warn(const i18n::TextValue& title, const i18n::TextValue& text);
};

}  // namespace tarvo::ui
