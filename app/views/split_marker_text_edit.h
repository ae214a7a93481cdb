#pragma once
// Read-only text box of the inline split editor: a click puts the split
// marker (a scissors label) at the clicked character boundary. Positions
// count code points of the shown plain text.
#include <QTextEdit>
#include <optional>

class QLabel;

namespace tarvo::views {

class SplitMarkerTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit SplitMarkerTextEdit(const QString& text = QString(), QWidget* parent = nullptr);

    // Clamps into 0..length, moves the caret and the scissors there and
    // emits markerChanged, also when the marker did not move.
    void set_marker_pos(int pos);
    std::optional<int> marker_pos() const { return _marker_pos; }
    QLabel* marker_label() const { return _marker_label; }

signals:
    void markerChanged(int pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::optional<int> _marker_pos;
    QLabel* _marker_label = nullptr;
};

}  // namespace tarvo::views
