#pragma once
// Compact toolbar controls for narrow toolbars: an icon-only button whose
// line icon is painted from an icon kind name, and a push button and a label
// that keep their full text but paint it elided, showing it as tooltip.
#include <QIconEngine>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

class QStyleOptionButton;

namespace tarvo::ui {

// Line icons of the cue-editing toolbar ("add", "copy", "delete",
// "select_all", "search", "undo", "redo") on a 24-unit grid, in the text
// colours of the palette in force at each paint.
class ActionIconEngine : public QIconEngine {
public:
    explicit ActionIconEngine(QString action) : action(std::move(action)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;

    const QString action;
};

class IconToolbarButton : public QToolButton {
    Q_OBJECT
public:
    explicit IconToolbarButton(const QString& action, QWidget* parent = nullptr);
    // The label is never drawn: it is the accessible name and the tooltip.
    void setText(const QString& text);
};

class ElidingToolbarButton : public QPushButton {
    Q_OBJECT
public:
    explicit ElidingToolbarButton(QWidget* parent = nullptr);
    void setText(const QString& text);
    QSize minimumSizeHint() const override;
    QString _elided_text(const QStyleOptionButton& option) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    QString _elided() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarvo::ui
