#pragma once
// The kit's basic themed controls: labels by type role, secondary and
// primary push buttons, a clickable card, a plain-text field, the segmented
// switch and rounded pop-up menus. They set no colours: the theme's sheets
// select them by their marks (`textRole`, `variant`, `segment`, object names)
// or by class name.
//
// Style sheets match type selectors against the bare meta-object class
// name, so the classes the sheets name by type live outside any namespace
// and are brought into tarvo::ui::native below.
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

class QButtonGroup;
class QHBoxLayout;
class QMenu;

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString& text = {}, QWidget* parent = nullptr);
    explicit Label(QWidget* parent);

protected:
    Label(const QString& text, QWidget* parent, int pixel_size, QFont::Weight weight, const char* role);
};

class CaptionLabel : public Label {
    Q_OBJECT
public:
    explicit CaptionLabel(const QString& text = {}, QWidget* parent = nullptr);
    explicit CaptionLabel(QWidget* parent) : CaptionLabel(QString(), parent) {}
};

class BodyLabel : public Label {
    Q_OBJECT
public:
    explicit BodyLabel(const QString& text = {}, QWidget* parent = nullptr) : Label(text, parent) {}
    explicit BodyLabel(QWidget* parent) : Label(QString(), parent) {}
};

class StrongBodyLabel : public Label {
    Q_OBJECT
public:
    explicit StrongBodyLabel(const QString& text = {}, QWidget* parent = nullptr);
    explicit StrongBodyLabel(QWidget* parent) : StrongBodyLabel(QString(), parent) {}
};

class CardWidget : public QFrame {
    Q_OBJECT
public:
    explicit CardWidget(QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class PlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
};

namespace tarvo::ui::native {

using ::BodyLabel;
using ::CaptionLabel;
using ::CardWidget;
using ::PlainTextEdit;
using ::StrongBodyLabel;

QFont _scaled_font(const QWidget* widget, int pixel_size, QFont::Weight weight = QFont::Normal);

// The ordered arguments of a button: text, parent and icon in any of the
// accepted orders (see _button_args), plus an optional named parent and icon.
struct ButtonArgs {
    QString text;
    QWidget* parent = nullptr;
    std::optional<QIcon> icon;
};
using ButtonArg = std::variant<QString, QWidget*, QIcon>;
ButtonArgs _button_args(const std::vector<ButtonArg>& ordered, QWidget* named_parent = nullptr,
                        const std::optional<QIcon>& named_icon = std::nullopt);

class PushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushButton(const QString& text = {}, QWidget* parent = nullptr);
    explicit PushButton(const ButtonArgs& args);

protected:
    PushButton(const ButtonArgs& args, const char* variant);
};

class PrimaryPushButton : public PushButton {
    Q_OBJECT
public:
    explicit PrimaryPushButton(const QString& text = {}, QWidget* parent = nullptr);
    explicit PrimaryPushButton(const ButtonArgs& args);
};

// Mutually exclusive options in a pill track, keyed by route key.
class SegmentedWidget : public QFrame {
    Q_OBJECT
public:
    explicit SegmentedWidget(QWidget* parent = nullptr);

    QPushButton* addItem(const QString& routeKey, const QString& text, std::function<void()> onClick = {},
                         const std::optional<QIcon>& icon = std::nullopt);
    // Chooses a known key without signal or callback; unknown keys are ignored.
    void setCurrentItem(const QString& routeKey);
    std::optional<QString> currentRouteKey() const { return _current; }
    void _select(const QString& routeKey, bool emit_signal);

    std::map<QString, QPushButton*> items;

signals:
    void currentItemChanged(const QString& routeKey);

private:
    QHBoxLayout* _layout;
    QButtonGroup* _group;
    std::optional<QString> _current;
};

// Makes the menu and every submenu under it frameless, shadowless and
// translucent, so a rounded border of its style sheet leaves clean corners.
QMenu* round_menu(QMenu* menu);

}  // namespace tarvo::ui::native
