// The image slot, its drags and the pill switch of the pre-show media dialog.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QDrag>
#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

#include "app/comm/slideshow_config.h"
#include "app/i18n/i18n.h"
#include "app/ui/image_slideshow_dialog.h"
#include "app/ui/theme.h"
#include "support/chinese_interface.h"
#include "support/test_files.h"

using tarvo::ui::ImageSlideshowDialog;
using tarvo::ui::ImageSlotWidget;
using tarvo::ui::PillToggle;

namespace {

// Writes a single-colour picture. The format is fixed to PNG whatever the name says, so b.PNG and
// c.jpg below both hold PNG data.
QString png(const QTemporaryDir& dir, const QString& name, Qt::GlobalColor colour = Qt::red, QSize size = {40, 40}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Builds the event as Qt would deliver it: a move names no button but reports the held one, and a
// release reports none held. sendEvent() runs the handler before it returns, so callers can check
// the result at once.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Sends a drag entry to `w`; true when the slot accepted it.
bool drag_enter(QWidget* w, const QMimeData* data) {
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
    return event.isAccepted();
}

// Sends the drop alone. A caller that wants the full sequence of a real drag calls drag_enter()
// first.
bool drop(QWidget* w, const QMimeData* data) {
    QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
    return event.isAccepted();
}

std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
}

// The payload is the index of the source slot written as decimal text, such as "0". It is taken as
// raw bytes so that tests can also send malformed values.
std::unique_ptr<QMimeData> slot_move(const QByteArray& payload) {
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(tarvo::ui::MIME_SLOT_INDEX), payload);
    return data;
}

// Resets the slideshow configuration around each test, because the dialog built in the exchange
// test loads its slots from it.
class SlotTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        tarvo::comm::reset_slideshow_config();
    }
    void TearDown() override {
        tarvo::comm::reset_slideshow_config();
        ChineseInterfaceTest::TearDown();
    }
    QTemporaryDir dir;
};

}  // namespace

// The two rules part in two rows: "..png" has no extension for a drop but .png for a video, and
// "x." gives "." for a drop but nothing for a video. Both keep the case of the extension, so
// whoever compares the result has to ignore case.
TEST(SlideshowExtensions, DropAndVideoRules) {
    const struct {
        const char* path;
        const char* drop;
        const char* video;
    } rows[] = {
        {"/p/photo.PNG", ".PNG", ".PNG"}, {"/p/a.b.jpg", ".jpg", ".jpg"}, {"/p/.png", "", ""},
        {"/p/..png", "", ".png"},          {"/p/png", "", ""},            {"/p/x.", ".", ""},
        {"/p.d/file", "", ""},             {"C:\\v\\show.MP4", ".MP4", ".MP4"}, {"archive.tar.gz", ".gz", ".gz"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(tarvo::ui::_drop_extension(row.path), row.drop) << row.path;
        EXPECT_EQ(tarvo::ui::_video_extension(row.path), row.video) << row.path;
    }
}

TEST(SlideshowSlotLook, FirstMatchingStateWinsAndDisabledOnlyChangesTheBorder) {
    // Drop comes before hover, and hover before the picture: the row with all flags set gets the
    // drop look. A disabled slot takes the plain border colour but keeps its fill and line style,
    // as the last row shows with the hover fill.
    const struct {
        bool drop, hover, picture, enabled;
        const char* border;
        const char* fill;
        Qt::PenStyle line;
    } rows[] = {
        {false, false, false, true, "border_strong", "surface", Qt::DashLine},
        {false, false, true, true, "border", "surface", Qt::SolidLine},
        {false, true, false, true, "accent_border", "accent_soft", Qt::SolidLine},
        {true, true, true, true, "accent", "accent_soft_hover", Qt::SolidLine},
        {false, false, true, false, "border", "surface", Qt::SolidLine},
        {false, false, false, false, "border", "surface", Qt::DashLine},
        {false, true, false, false, "border", "accent_soft", Qt::SolidLine},
    };
    for (const auto& row : rows) {
        const auto look = tarvo::ui::_slot_look(row.drop, row.hover, row.picture, row.enabled);
        EXPECT_STREQ(look.border, row.border);
        EXPECT_STREQ(look.fill, row.fill);
        EXPECT_EQ(look.line, row.line);
    }
    // The area inside a one-pixel edge of the 130 x 130 slot.
    const QRect frame(1, 1, 128, 128);
    const struct {
        QSize picture;
        QSize thumb;
        QPoint at;
    } thumbs[] = {{{400, 100}, {120, 30}, {5, 50}}, {{50, 50}, {120, 120}, {5, 5}}, {{30, 90}, {40, 120}, {45, 5}}};
    for (const auto& row : thumbs) {
        // A margin of 4 on each side leaves 120 x 120. The 400 x 100 picture shrinks to 120 x 30
        // and is centred at x = 1 + (128 - 120) / 2 = 5 and y = 1 + (128 - 30) / 2 = 50. A smaller
        // picture is enlarged, as 50 x 50 becomes 120 x 120.
        const QSize scaled = row.picture.scaled(frame.size() - QSize(8, 8), Qt::KeepAspectRatio);
        EXPECT_EQ(scaled, row.thumb);
        EXPECT_EQ(tarvo::ui::_thumbnail_origin(frame, scaled), row.at);
    }
}

TEST_F(SlotTest, SetImageKeepsOnlyExistingFilesAndAlwaysSignals) {
    ImageSlotWidget slot(2);
    EXPECT_EQ(slot.size(), QSize(130, 130));
    EXPECT_TRUE(slot.acceptDrops());
    EXPECT_EQ(slot.toolTip(), QStringLiteral("点击选择图片 / 拖入图片文件\n右键清除"));
    QSignalSpy changed(&slot, &ImageSlotWidget::imageChanged);
    QDir(dir.path()).mkdir("folder.png");
    const QString broken = dir.filePath("broken.png");
    tarvo::testing::write_test_file(broken, "not a picture");
    const QString real = png(dir, "a.png");
    // Existence as a file decides whether a path is kept, not whether it can be decoded:
    // broken.png is held without a picture. The last row repeats the one before it to show that an
    // unchanged path signals too.
    const struct {
        QString path;
        bool kept;
        bool picture;
    } rows[] = {{QString(), false, false},
                {dir.filePath("missing.png"), false, false},
                {dir.filePath("folder.png"), false, false},
                {broken, true, false},
                {real, true, true},
                {real, true, true}};
    int expected_signals = 0;
    for (const auto& row : rows) {
        slot.set_image(row.path);
        // Exactly one signal per call, refused paths included, so a listener can refresh on the
        // signal alone.
        EXPECT_EQ(changed.count(), ++expected_signals);
        EXPECT_EQ(slot.has_image(), row.kept) << row.path.toStdString();
        EXPECT_EQ(slot.image_path(), row.kept ? row.path : QString());
        // Three states need telling apart: no value for an empty slot, a null pixmap for a held
        // file that cannot be decoded, and a real picture.
        EXPECT_EQ(slot._pixmap.has_value(), row.kept);
        EXPECT_EQ(slot._pixmap && !slot._pixmap->isNull(), row.picture);
    }
    slot.clear_image();
    slot.clear_image();  // an empty slot cleared again still signals
    EXPECT_EQ(changed.count(), expected_signals + 2);
    EXPECT_FALSE(slot._pixmap.has_value());
}

TEST_F(SlotTest, PaintsThumbnailWithNumberBadgeOrTheEmptyHint) {
    ImageSlotWidget slot(4);
    // Each call renders the slot anew, so it shows the state at that moment.
    const auto colour_at = [&slot](QPoint p) { return slot.grab().toImage().pixelColor(p); };
    // Empty: a surface fill, no badge.
    EXPECT_EQ(colour_at({14, 14}), tarvo::ui::color("surface"));
    // A wide picture leaves bare surface above and below it: the thumbnail covers y 50 to 79, so y
    // 64 is blue and y 40 is background.
    slot.set_image(png(dir, "wide.png", Qt::blue, {400, 100}));
    const QImage painted = slot.grab().toImage();
    EXPECT_EQ(painted.pixelColor(8, 17), tarvo::ui::color("accent"));      // the number badge
    EXPECT_EQ(painted.pixelColor(64, 64), QColor(Qt::blue));              // the 120 x 30 thumbnail at (5, 50)
    EXPECT_EQ(painted.pixelColor(64, 40), tarvo::ui::color("surface"));  // above the thumbnail
    // An undecodable file paints like an empty slot but still counts as held.
    const QString broken = dir.filePath("broken.png");
    tarvo::testing::write_test_file(broken, "junk");
    slot.set_image(broken);
    EXPECT_EQ(colour_at({14, 14}), tarvo::ui::color("surface"));
    EXPECT_TRUE(slot.has_image());
}

TEST_F(SlotTest, ShortLeftClickPicksRightClickClears) {
    ImageSlotWidget slot(0);
    int picks = 0;
    QString answer;
    QString seen_filter;
    QString seen_caption;
    // Replaces the native file dialog, which would block the test. While answer is empty it acts
    // like a cancelled picker.
    slot.choose_file = [&](QWidget* parent, const QString& caption, const QString& filter) {
        EXPECT_EQ(parent, &slot);
        seen_caption = caption;
        seen_filter = filter;
        ++picks;
        return answer;
    };
    QSignalSpy changed(&slot, &ImageSlotWidget::imageChanged);
    // picks_after is a running total. A release 9 pixels away still counts as a click and 10 does
    // not; the right and middle buttons never open the picker.
    const struct {
        Qt::MouseButton button;
        int distance;
        int picks_after;
    } clicks[] = {{Qt::LeftButton, 9, 1}, {Qt::LeftButton, 10, 1}, {Qt::RightButton, 0, 1}, {Qt::MiddleButton, 0, 1},
                  {Qt::LeftButton, 0, 2}};
    for (const auto& row : clicks) {
        mouse(&slot, QEvent::MouseButtonPress, {20, 20}, row.button);
        mouse(&slot, QEvent::MouseButtonRelease, {20 + row.distance, 20}, row.button);
        EXPECT_EQ(picks, row.picks_after) << row.distance;
        // The press position is forgotten after each release, so a later move cannot start a drag
        // from an old press.
        EXPECT_FALSE(slot._drag_start_pos.has_value());
    }
    EXPECT_EQ(seen_caption, QStringLiteral("选择图片"));
    EXPECT_EQ(seen_filter, QStringLiteral("图片文件 (*.bmp *.gif *.jpeg *.jpg *.png *.svg *.webp)"));
    EXPECT_EQ(changed.count(), 0);  // a cancelled picker changes nothing

    answer = png(dir, "a.png");
    slot._pick_file();
    EXPECT_EQ(slot.image_path(), answer);
    EXPECT_EQ(changed.count(), 1);

    tarvo::i18n::set_current_language_for_tests("en");
    // The same slot is used after the language change, which shows that the filter text is built
    // at each pick and not stored when the slot is created.
    slot._pick_file();
    EXPECT_EQ(seen_filter, QStringLiteral("Image files (*.bmp *.gif *.jpeg *.jpg *.png *.svg *.webp)"));
    // The language is shared by the whole process, so it is put back before other texts are
    // compared.
    tarvo::i18n::set_current_language_for_tests("zh");

    // Clearing hangs on the context menu event, not on a right mouse press, so this event is sent
    // separately.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, {5, 5}, {5, 5});
    QApplication::sendEvent(&slot, &menu);
    EXPECT_TRUE(menu.isAccepted());
    EXPECT_FALSE(slot.has_image());
    // Taken as a baseline here because the second pick and the clearing have added signals of
    // their own.
    const int after_clear = static_cast<int>(changed.count());
    QApplication::sendEvent(&slot, &menu);  // nothing to clear: no signal
    EXPECT_EQ(changed.count(), after_clear);
}

TEST_F(SlotTest, LeavingClearsHoverAndDropHighlight) {
    ImageSlotWidget slot(0);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(&slot, &enter);
    EXPECT_TRUE(slot._hovered);
    // Set by hand to check that an ordinary leave event also removes the highlight of a drag.
    slot._drop_active = true;
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&slot, &leave);
    EXPECT_FALSE(slot._hovered);
    EXPECT_FALSE(slot._drop_active);
}

TEST_F(SlotTest, DroppedFilesAreAcceptedOnlyWithASupportedLocalImage) {
    ImageSlotWidget slot(1);
    const QString b = png(dir, "b.PNG");
    const QString c = png(dir, "c.jpg");
    // The unsupported notes.txt comes first and must be passed over rather than cause a refusal,
    // and b.PNG has to match despite its capitals.
    const auto files = urls({QUrl::fromLocalFile(dir.filePath("notes.txt")), QUrl::fromLocalFile(b),
                             QUrl::fromLocalFile(c)});
    EXPECT_TRUE(drag_enter(&slot, files.get()));
    EXPECT_TRUE(slot._drop_active);
    EXPECT_TRUE(drop(&slot, files.get()));
    EXPECT_FALSE(slot._drop_active);
    EXPECT_EQ(slot.image_path(), b);  // the first qualifying file; c.jpg is ignored

    // A supported name at a remote address, a local file of an unsupported type, and a name with
    // only a leading dot, which has no extension.
    const std::unique_ptr<QMimeData> refused[] = {
        urls({QUrl(QStringLiteral("https://example.org/a.png"))}),
        urls({QUrl::fromLocalFile(dir.filePath("archive.tar.gz"))}),
        urls({QUrl::fromLocalFile(dir.filePath(".png"))}),
    };
    for (const auto& data : refused) {
        // Cleared per row so that the check after the entry reflects this row alone.
        slot._drop_active = false;
        EXPECT_FALSE(drag_enter(&slot, data.get())) << data->urls().first().toString().toStdString();
        EXPECT_FALSE(slot._drop_active);
        EXPECT_FALSE(drop(&slot, data.get()));
        EXPECT_EQ(slot.image_path(), b);
    }
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_FALSE(drag_enter(&slot, &text));
    EXPECT_FALSE(slot._drop_active);

    // A dropped file replaces the image of a filled slot.
    const auto replacement = urls({QUrl::fromLocalFile(c)});
    EXPECT_TRUE(drag_enter(&slot, replacement.get()));
    EXPECT_TRUE(drop(&slot, replacement.get()));
    EXPECT_EQ(slot.image_path(), c);

    // The slot format wins over URLs; outside a dialog it is accepted and changes nothing.
    auto both = slot_move("0");
    // The data offers slot index 0 together with b as a file. Since the slot still holds c
    // afterwards, the file part was not used.
    both->setUrls({QUrl::fromLocalFile(b)});
    EXPECT_TRUE(drag_enter(&slot, both.get()));
    EXPECT_TRUE(drop(&slot, both.get()));
    EXPECT_EQ(slot.image_path(), c);
}

TEST_F(SlotTest, DraggingASlotOntoAnotherExchangesTheirImages) {
    ImageSlideshowDialog dialog;
    auto& board = dialog._slots;
    const QString a = png(dir, "a.png", Qt::red);
    const QString b = png(dir, "b.png", Qt::green);
    const QString c = png(dir, "c.png", Qt::blue);
    board[0]->set_image(a);
    board[1]->set_image(b);
    board[2]->set_image(c);

    // Every drag is dropped on the slot named here, carrying the drag's own data.
    int target = -1;
    int drags = 0;
    QStringList formats;
    // Takes the place of the drag loop, which would wait for a real mouse. It runs inside the
    // mouse move that starts the drag, so the whole exchange is finished when mouse() returns. A
    // target of -1 would mean that nothing is dropped.
    const auto runner = [&](QDrag* drag, Qt::DropActions actions) {
        ++drags;
        // Copied out, so the formats can still be checked after the drag has ended.
        formats = drag->mimeData()->formats();
        EXPECT_EQ(actions, Qt::MoveAction);
        if (target >= 0) {
            EXPECT_TRUE(drag_enter(board[target], drag->mimeData()));
            EXPECT_TRUE(board[target]->_drop_active);
            EXPECT_TRUE(drop(board[target], drag->mimeData()));
        }
    };
    for (ImageSlotWidget* slot : board) slot->run_drag = runner;
    // Read from Qt, because the distance is a setting and a fixed number could miss the boundary.
    const int d = QApplication::startDragDistance();

    // Exactly the start distance is no drag; one more is.
    target = 2;
    mouse(board[0], QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton);
    mouse(board[0], QEvent::MouseMove, {20 + d, 20}, Qt::LeftButton);
    EXPECT_EQ(drags, 0);
    QSignalSpy from0(board[0], &ImageSlotWidget::imageChanged);
    QSignalSpy from2(board[2], &ImageSlotWidget::imageChanged);
    QStringList order;
    // Records the sequence across both slots, which two separate spies cannot show. The source
    // slot 0 signals before the target slot 2.
    QObject::connect(board[0], &ImageSlotWidget::imageChanged, [&] { order << "0"; });
    QObject::connect(board[2], &ImageSlotWidget::imageChanged, [&] { order << "2"; });
    mouse(board[0], QEvent::MouseMove, {20 + d + 1, 20}, Qt::LeftButton);
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(formats, QStringList{QString::fromLatin1(tarvo::ui::MIME_SLOT_INDEX)});
    // Cleared when the drag starts, so that the release that follows is not taken for a click.
    EXPECT_FALSE(board[0]->_drag_start_pos.has_value());
    // An exchange, not an insertion: B stays where it was.
    EXPECT_EQ(board[0]->image_path(), c);
    EXPECT_EQ(board[1]->image_path(), b);
    EXPECT_EQ(board[2]->image_path(), a);
    EXPECT_EQ(order, (QStringList{"0", "2"}));
    // The status line followed the exchange.
    EXPECT_EQ(dialog._status_label->text(), QStringLiteral("图片模式 · 已添加 3/5 张 · 6 秒/张"));

    // A release after a drag is not a click.
    int picks = 0;
    // Counts the call and returns an empty path, as a cancelled picker would.
    board[0]->choose_file = [&](QWidget*, const QString&, const QString&) { return ++picks, QString(); };
    mouse(board[0], QEvent::MouseButtonRelease, {20 + d + 1, 20}, Qt::LeftButton);
    EXPECT_EQ(picks, 0);

    // Onto an empty slot: the image moves there.
    target = 3;
    mouse(board[2], QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton);
    // A vertical move this time, d + 10 pixels long, so distance in either direction starts a
    // drag.
    mouse(board[2], QEvent::MouseMove, {20, 30 + d}, Qt::LeftButton);
    EXPECT_EQ(board[3]->image_path(), a);
    EXPECT_FALSE(board[2]->has_image());

    // An empty slot never starts a drag; dropping a slot on itself changes nothing.
    const int before = drags;
    mouse(board[4], QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton);
    mouse(board[4], QEvent::MouseMove, {90, 90}, Qt::LeftButton);
    EXPECT_EQ(drags, before);
    target = 1;
    from0.clear();
    QSignalSpy from1(board[1], &ImageSlotWidget::imageChanged);
    mouse(board[1], QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton);
    mouse(board[1], QEvent::MouseMove, {60, 60}, Qt::LeftButton);
    // The drag does run and the drop is accepted, but neither image is set again, so no signal
    // appears.
    EXPECT_EQ(from1.count(), 0);
    EXPECT_EQ(board[1]->image_path(), b);

    // Payloads that are out of range or not a number leave every slot as it was.
    for (const QByteArray& payload : {QByteArray("7"), QByteArray("-1"), QByteArray("x")}) {
        const auto data = slot_move(payload);
        // Whether the drop is accepted is left open here; what counts is that no slot changes.
        drop(board[0], data.get());
    }
    EXPECT_EQ(board[0]->image_path(), c);
    EXPECT_EQ(board[1]->image_path(), b);
    EXPECT_EQ(board[3]->image_path(), a);

    // An image deleted after it was chosen: the slot that receives it is left empty.
    QFile::remove(c);
    // Slot 0 still holds the path of the deleted c, and slot 3 holds a. The exchange brings a to
    // slot 0 all the same, so one lost file does not take the other image with it.
    dialog._swap_slots(0, 3);
    EXPECT_EQ(board[0]->image_path(), a);
    EXPECT_FALSE(board[3]->has_image());
}

TEST(PillToggle, ClicksSlideAndSignalButSetCheckedIsSilent) {
    tarvo::i18n::set_current_language_for_tests("zh");
    PillToggle pill;
    EXPECT_EQ(tarvo::i18n::rendered(pill._left_text), QStringLiteral("图片轮播"));
    EXPECT_EQ(tarvo::i18n::rendered(pill._right_text), QStringLiteral("视频播放"));
    const QFontMetrics metrics(pill._font);
    const int wider = std::max(metrics.horizontalAdvance(QStringLiteral("图片轮播")),
                               metrics.horizontalAdvance(QStringLiteral("视频播放")));
    // Both halves share the width of the wider label plus 28. With a wider label of 60 pixels each
    // half is 88, and the whole pill 2 x 88 + 6 = 182.
    EXPECT_EQ(pill._half_w, wider + 28);
    EXPECT_EQ(pill.size(), QSize(pill._half_w * 2 + 6, metrics.height() + 16));
    EXPECT_EQ(pill.minimumSize(), pill.maximumSize());
    EXPECT_EQ(pill._anim->duration(), 200);
    EXPECT_EQ(pill._anim->easingCurve().type(), QEasingCurve::InOutCubic);

    QSignalSpy toggled(&pill, &PillToggle::toggled);
    const int middle = pill.width() / 2;
    // signals_after is a running total. The pill's width is even, so width / 2 is its exact
    // centre, and half a pixel further already belongs to the right half.
    const struct {
        double x;
        Qt::MouseButton button;
        bool checked;
        int signals_after;
    } presses[] = {
        {double(middle), Qt::LeftButton, false, 0},      // the exact middle is the left half
        {middle + 0.5, Qt::RightButton, true, 1},        // any button switches
        {middle + 20.0, Qt::LeftButton, true, 1},        // the chosen half again: nothing
        {2.0, Qt::MiddleButton, false, 2},
    };
    for (const auto& row : presses) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(row.x, 5), pill.mapToGlobal(QPointF(row.x, 5)), row.button,
                          row.button, Qt::NoModifier);
        QApplication::sendEvent(&pill, &press);
        EXPECT_EQ(pill.isChecked(), row.checked) << row.x;
        EXPECT_EQ(toggled.count(), row.signals_after) << row.x;
    }
    EXPECT_EQ(toggled.at(0).at(0).toBool(), true);
    EXPECT_EQ(toggled.at(1).at(0).toBool(), false);
    // The second slide started where the first one stood and heads left.
    EXPECT_EQ(pill._anim->state(), QAbstractAnimation::Running);
    EXPECT_EQ(pill._anim->endValue().toDouble(), 0.0);

    // Stopped first, so that the running slide cannot move the indicator while setChecked() is
    // being tested. That call jumps straight to the end position, 0.0 being left and 1.0 right.
    pill._anim->stop();
    pill.setChecked(true);
    EXPECT_TRUE(pill.isChecked());
    EXPECT_EQ(pill._indicator_x, 1.0);
    EXPECT_EQ(toggled.count(), 2);
    pill.setProperty("indicatorPos", 0.25);
    EXPECT_EQ(pill._indicator_x, 0.25);

    pill.setEnabled(false);
    EXPECT_FALSE(pill._enabled);
    EXPECT_FALSE(pill.isEnabled());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 5), pill.mapToGlobal(QPointF(2, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // x = 2 lies in the left half and would switch an enabled pill, as the last row above did.
    QApplication::sendEvent(&pill, &press);
    EXPECT_TRUE(pill.isChecked());

    // The return value is the previous blocking state, as with QObject::blockSignals(), so a
    // caller can restore it.
    EXPECT_FALSE(pill.blockSignals(true));
    EXPECT_TRUE(pill.blockSignals(false));
}

TEST(PillToggle, HalvesFollowTheLanguageAndAGivenEmptyTextStaysEmpty) {
    tarvo::i18n::set_current_language_for_tests("zh");
    // The right text is given but empty. It must not be mistaken for a missing one and replaced by
    // the default label.
    PillToggle pill(tarvo::i18n::TextValue(tarvo::i18n::tr("图片轮播")), tarvo::i18n::TextValue(QString()));
    const int chinese = pill._half_w;
    tarvo::i18n::set_current_language_for_tests("en");
    // Called directly in place of a language change notice. It has to measure the new texts as
    // well as swap them, or the label would no longer fit its half.
    pill._refresh_language_labels(QStringLiteral("en"));
    const QFontMetrics metrics(pill._font);
    // The empty right half measures 0, so the left label alone sets the width.
    EXPECT_EQ(pill._half_w, metrics.horizontalAdvance(tarvo::i18n::tr("图片轮播")) + 28);
    EXPECT_NE(pill._half_w, chinese);
    EXPECT_EQ(tarvo::i18n::rendered(pill._right_text), QString());
    tarvo::i18n::set_current_language_for_tests("zh");

    // Disabled look: track in surface_alt; the indicator keeps its surface colour.
    pill.setEnabled(false);
    const QImage painted = pill.grab().toImage();
    // The pill is unchecked, so the indicator covers the left half: x = 9 falls on it, while the
    // point 2 pixels from the right edge shows bare track.
    EXPECT_EQ(painted.pixelColor(pill.width() - 2, pill.height() / 2), tarvo::ui::color("surface_alt"));
    EXPECT_EQ(painted.pixelColor(9, pill.height() / 2), tarvo::ui::color("surface"));
}
