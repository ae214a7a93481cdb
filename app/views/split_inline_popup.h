#pragma once
// Frameless pop-up that splits one cue: a split point in the source line is
// required, points in the translations are optional. It only reports the
// chosen points; the console performs the split.
#include <QFrame>

#include "app/utils/ordered_map.h"

class QLabel;
class QPushButton;

namespace tarvo::models {
class Cue;
}

namespace tarvo::views {

class SplitMarkerTextEdit;

class SplitInlinePopup : public QFrame {
    Q_OBJECT
public:
    using Positions = utils::OrderedMap<QString, int>;

    // `translation_columns`: display name -> language code, in column order.
    // The cue is read here only.
    SplitInlinePopup(const models::Cue& cue, const utils::OrderedMap<QString, QString>& translation_columns,
                     QWidget* parent = nullptr);

    // Refuses a source marker outside 1..length-1 in the hint line; otherwise
    // emits confirmRequested and closes.
    void _on_confirm();

    SplitMarkerTextEdit* _source_editor = nullptr;
    utils::OrderedMap<QString, SplitMarkerTextEdit*> _translation_editors;  // code -> box
    QLabel* _hint_label = nullptr;
    QPushButton* _cancel_btn = nullptr;
    QPushButton* _confirm_btn = nullptr;

signals:
    // Positions in code points; only the translations that got a marker.
    void confirmRequested(int source_pos, const tarvo::utils::OrderedMap<QString, int>& translation_positions);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tarvo::views
