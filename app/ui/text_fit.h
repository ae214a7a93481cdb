#pragma once
// Sizing from translated texts: a window's buttons, labels and combo boxes
// get their explicit minimum widths cleared while their text needs more, and
// the window grows to what its layout needs; and a row of action buttons that
// wraps instead of clipping.
#include <QLayout>
#include <QList>

class QWidget;

namespace tarvo::ui {

inline constexpr const char* DESIGNED_MIN_WIDTH_PROPERTY = "_tarvoDesignedMinWidth";

bool fits_from_text(const QWidget* widget);
void fit_widget(QWidget* widget);
// Run after every re-polish and language switch; the window's minimum only grows.
void fit_window_text(QWidget* window);

class ActionRowLayout : public QLayout {
public:
    explicit ActionRowLayout(QWidget* parent = nullptr, int spacing = 7, bool even = false);
    ~ActionRowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> visible_items() const;
    QList<QList<QLayoutItem*>> rows(int width) const;
    static int row_height(const QList<QLayoutItem*>& row);

    QList<QLayoutItem*> _items;
    bool _even = false;
};

}  // namespace tarvo::ui
