#pragma once
// The screen-independent subtitle content of an output window: a black
// logical canvas with a transparent safe area holding the subtitle block
// (primary line, 2 px separator, secondary line). All geometry is in
// logical canvas pixels; the host maps the canvas onto the display.
#include <QFrame>
#include <QLabel>
#include <QRect>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

namespace tarvo::views {

class SubtitleContentWidget : public QWidget {
    Q_OBJECT
public:
    explicit SubtitleContentWidget(QWidget* parent = nullptr);

    QWidget* safe_area = nullptr;
    QWidget* subtitle_block = nullptr;
    QVBoxLayout* layout = nullptr;  // the block's layout (the widget itself has none)
    QLabel* primary_label = nullptr;
    QFrame* separator = nullptr;
    QLabel* secondary_label = nullptr;

    static QLabel* _make_label();

    void set_language_spacing(double spacing);
    // Returns the margins actually applied on the current canvas.
    std::pair<int, int> set_safe_margins(double horizontal, double vertical);
    void set_position_offset(double x, double y);
    std::pair<int, int> get_requested_safe_margins() const {
        return {_requested_horizontal_margin, _requested_vertical_margin};
    }
    std::pair<int, int> get_effective_safe_margins() const {
        return {_effective_horizontal_margin, _effective_vertical_margin};
    }
    QRect safe_rect() const;
    // Final geometry of every child is in place when this returns.
    void refresh_geometry();

    std::pair<int, int> _minimum_content_extent() const;
    void _relayout_subtitle_block();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int _requested_horizontal_margin = 40;
    int _requested_vertical_margin = 40;
    int _effective_horizontal_margin = 0;
    int _effective_vertical_margin = 0;
    int _position_offset_x = 0;
    int _position_offset_y = 0;
    bool _primary_resized = false;
    bool _secondary_resized = false;
    void _lay_out_resized_lines();
};

}  // namespace tarvo::views
