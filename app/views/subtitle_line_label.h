#pragma once
// One language line of an output window: a QLabel whose rich text is laid
// out once per change and painted from cached glyph masks. Sizes and
// drawing are those of QLabel; whatever this class does not handle (plain
// text, images, lists, tables, decorations, shortcuts, projective
// transforms, other paint engines) goes through QLabel unchanged.
#include <QLabel>
#include <QSize>
#include <QTextDocument>
#include <map>
#include <optional>

namespace tarvo::views {

class SubtitleLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit SubtitleLineLabel(QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Whether the last paint drew its text from glyph masks.
    bool last_paint_used_glyph_masks() const { return _last_paint_from_masks; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Content {
        QString text;
        QFont font;
        int alignment = 0;
        bool operator==(const Content& other) const {
            return alignment == other.alignment && text == other.text && font == other.font;
        }
    };
    // Lays the text out as QLabel would in its own document; false when the
    // text is not plain rich text that this class handles.
    bool _ensure_document() const;
    QSize _size_for_width(int width) const;
    int _visual_alignment() const;
    int _indent_for_size() const;
    QRect _document_rect() const;
    void _set_text_width(qreal width) const;
    bool _draw_text(QPainter& painter) const;

    mutable QTextDocument _document;
    mutable Content _content;
    mutable bool _has_content = false;
    mutable bool _handled = false;
    // The text width the document is laid out at, if it is.
    mutable std::optional<qreal> _laid_out_width;
    // Answers for the current content, with what else they depend on.
    struct Geometry {
        QMargins contents_margins;
        QSize minimum_size;
        int margin = 0;
        int indent = 0;
        int frame_width = 0;
        bool operator==(const Geometry& other) const {
            return contents_margins == other.contents_margins && minimum_size == other.minimum_size &&
                   margin == other.margin && indent == other.indent && frame_width == other.frame_width;
        }
    };
    mutable Geometry _answered_for;
    mutable std::map<int, QSize> _sizes;
    bool _last_paint_from_masks = false;
};

}  // namespace tarvo::views
