/*
 * Checks the popup that splits one subtitle line, and the read-only text boxes in which a click
 * places the scissors. A box turns a click or a number into a marker position counted in code
 * points, clamps it to the text and announces it. The popup holds one box for the source line and
 * one for each translation column. On confirmation it reads their markers, refuses a source point
 * that isn't inside the text, and otherwise sends the source position together with the
 * translation positions and closes. Clicks can be mapped to text only after a box has been shown
 * and laid out.
 */
#include "app/views/split_inline_popup.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/models/models.h"
#include "app/views/split_marker_text_edit.h"
#include "support/chinese_interface.h"

using tarvo::models::Cue;
using tarvo::utils::OrderedMap;
using tarvo::views::SplitInlinePopup;
using tarvo::views::SplitMarkerTextEdit;

namespace {
using SplitEditorTest = tarvo::testing::ChineseInterfaceTest;

const QString REFUSED = QString::fromUtf8("源语言切分点无效：请在文本中间点击一个✂️");

// Builds a cue with number 1. A language that isn't in the map has no translation in the cue, and
// its column is expected to show an empty box.
Cue cue_with(const QString& line, const OrderedMap<QString, QString>& translations) {
    Cue cue(1, QString("Ada"), line);
    for (const auto& [code, text] : translations) cue.set_translation(code, text);
    return cue;
}

// A shown, laid-out box, so that clicks map to text positions.
void show_box(SplitMarkerTextEdit& box, int width = 300) {
    box.resize(width, 120);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
}
}  // namespace

// Both ends count as valid marker positions: ten characters give 0 to 10, so -5 is stored as 0 and
// 99 as 10. Whether an end is usable as a split point is decided later, by the popup.
TEST_F(SplitEditorTest, MarkerIsClampedAndAnnouncedEveryTime) {
    SplitMarkerTextEdit box("0123456789");
    EXPECT_FALSE(box.marker_pos().has_value());
    EXPECT_TRUE(box.isReadOnly());
    EXPECT_FALSE(box.acceptRichText());
    EXPECT_GE(box.minimumHeight(), 72);
    EXPECT_TRUE(box.marker_label()->isHidden());
    QSignalSpy spy(&box, &SplitMarkerTextEdit::markerChanged);
    struct Case {
        int requested, stored;
    } cases[] = {{-5, 0}, {4, 4}, {4, 4}, {10, 10}, {99, 10}};
    for (const Case& c : cases) {
        box.set_marker_pos(c.requested);
        EXPECT_EQ(box.marker_pos(), c.stored) << c.requested;
    }
    ASSERT_EQ(spy.count(), 5) << "also when the marker did not move";
    // The third call repeats 4, and the signal still carries the stored position.
    EXPECT_EQ(spy.at(2).at(0).toInt(), 4);
    // isHidden() is used because the box was never shown: isVisible() would be false either way,
    // whereas isHidden() follows the label's own state.
    EXPECT_FALSE(box.marker_label()->isHidden());
}

TEST_F(SplitEditorTest, MarkerCountsCodePoints) {
    const QString faces = QString::fromUtf8("😀😀😀😀");  // 4 code points, 8 UTF-16 units
    SplitMarkerTextEdit box(faces);
    box.set_marker_pos(100);
    // Clamping to the UTF-16 length would give 8 here.
    EXPECT_EQ(box.marker_pos(), 4);
    show_box(box);
    QTextCursor at_end(box.document());
    at_end.movePosition(QTextCursor::End);
    const QRect end = box.cursorRect(at_end);
    // A click to the right of the last character still means the end of the text, and one at the
    // left edge means 0.
    QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, end.center() + QPoint(5, 0));
    EXPECT_EQ(box.marker_pos(), 4);
    QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, QPoint(1, end.center().y()));
    EXPECT_EQ(box.marker_pos(), 0);
    QTextCursor second(box.document());
    // QTextCursor counts UTF-16 units, so its position 4 lies after two faces; the marker has to
    // report 2.
    second.setPosition(4);  // after two faces
    QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, box.cursorRect(second).center());
    EXPECT_EQ(box.marker_pos(), 2);
}

TEST_F(SplitEditorTest, ScissorsStayInsideTheViewport) {
    SplitMarkerTextEdit box(QString(200, QChar('W')));
    box.setLineWrapMode(QTextEdit::NoWrap);  // carets run past the right edge
    show_box(box, 260);
    box.set_marker_pos(0);
    EXPECT_EQ(box.marker_label()->pos(), QPoint(2, 2)) << "first line, first character";
    // The scissors may start at most 22 pixels before the viewport's right edge and at least 2
    // pixels from the left and the top.
    const int right_limit = box.viewport()->width() - 22;
    int widest = 0;
    // Includes 200, the position after the last character. The early positions test the left limit
    // and the late ones the right.
    for (int pos = 0; pos <= 200; ++pos) {
        box.set_marker_pos(pos);
        const QPoint at = box.marker_label()->pos();
        EXPECT_GE(at.x(), 2);
        EXPECT_LE(at.x(), right_limit);
        EXPECT_GE(at.y(), 2);
        widest = std::max(widest, at.x());
    }
    EXPECT_EQ(widest, right_limit) << "a caret at the right edge pins the scissors there";
}

TEST_F(SplitEditorTest, PopupShowsSourceAndEachTranslationColumn) {
    const Cue cue = cue_with("0123456789", {{"en", "hello"}});
    SplitInlinePopup popup(cue, {{"English", "en"}, {"Français", "fr"}});
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(popup.windowType(), Qt::Popup);
    EXPECT_EQ(popup._source_editor->toPlainText(), "0123456789");
    ASSERT_EQ(popup._translation_editors.size(), 2u);
    EXPECT_EQ(popup._translation_editors.at("en")->toPlainText(), "hello");
    EXPECT_EQ(popup._translation_editors.at("fr")->toPlainText(), "");
    // The keys keep the order of the given columns, including the one without text.
    EXPECT_EQ(popup._translation_editors.keys(), (std::vector<QString>{"en", "fr"}));
    EXPECT_TRUE(popup._confirm_btn->isDefault());
    EXPECT_EQ(popup._confirm_btn->text(), "确认切分 (Enter)");
    EXPECT_EQ(popup._cancel_btn->text(), "取消");
    QStringList labels;
    // Looks at the popup's direct children only, so labels nested inside other widgets are left
    // out.
    for (QLabel* l : popup.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) labels << l->text();
    EXPECT_TRUE(labels.contains("台词切分"));
    EXPECT_TRUE(labels.contains("源语言"));
    EXPECT_TRUE(labels.contains("English")) << "display names are shown untranslated";
}

// The line has ten code points, so 1 to 9 leave text on both sides. 0 and 10 would leave one half
// empty and are refused like a marker that was never set. A refusal sends nothing, keeps the popup
// open and shows the red hint.
TEST_F(SplitEditorTest, ConfirmAcceptsOnlyInnerSourcePoints) {
    const Cue cue = cue_with("0123456789", {});
    struct Case {
        std::optional<int> marker;
        bool accepted;
    } cases[] = {{std::nullopt, false}, {0, false}, {1, true}, {9, true}, {10, false}};
    for (const Case& c : cases) {
        // Each case needs its own popup, because an accepted one closes and a marker would carry
        // over.
        SplitInlinePopup popup(cue, {});
        popup.show();
        QSignalSpy spy(&popup, &SplitInlinePopup::confirmRequested);
        if (c.marker) popup._source_editor->set_marker_pos(*c.marker);
        popup._on_confirm();
        const std::string name = c.marker ? std::to_string(*c.marker) : "none";
        ASSERT_EQ(spy.count(), c.accepted ? 1 : 0) << name;
        EXPECT_EQ(popup.isVisible(), !c.accepted) << name;
        if (c.accepted) {
            EXPECT_EQ(spy.at(0).at(0).toInt(), *c.marker);
        } else {
            EXPECT_EQ(popup._hint_label->text(), REFUSED) << name;
            EXPECT_TRUE(popup._hint_label->styleSheet().contains("color: #B4232A")) << name;
        }
    }
}

TEST_F(SplitEditorTest, TranslationMarkersAreOptionalAndUnchecked) {
    const Cue cue = cue_with(QString::fromUtf8("😀😀😀"), {{"en", "hello world"}});
    SplitInlinePopup popup(cue, {{"English", "en"}, {"Deutsch", "de"}});
    popup.show();
    QSignalSpy spy(&popup, &SplitInlinePopup::confirmRequested);
    // Three faces take six UTF-16 units, so a check by units would take 3 for an inner point.
    popup._source_editor->set_marker_pos(3);
    QTest::keyClick(&popup, Qt::Key_Return);
    EXPECT_EQ(spy.count(), 0) << "the end of a 3-code-point line is refused";
    EXPECT_TRUE(popup.isVisible());

    popup._source_editor->set_marker_pos(2);
    // Position 0 is refused for the source but accepted for a translation.
    popup._translation_editors.at("en")->set_marker_pos(0);
    QTest::keyClick(&popup, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(spy.count(), 1) << "a valid point after a refusal is accepted";
    EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
    // The second signal argument maps language codes to positions. The German box was never
    // clicked, so it has no entry, and a receiver can tell "not chosen" from position 0.
    const auto positions = spy.at(0).at(1).value<OrderedMap<QString, int>>();
    EXPECT_EQ(positions, (OrderedMap<QString, int>{{"en", 0}})) << "the unclicked box is left out";
    EXPECT_FALSE(popup.isVisible());
}
