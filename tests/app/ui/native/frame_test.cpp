/*
 * Checks how a window gets its frame and how that frame behaves: the choice between system, native
 * and Qt-drawn modes, the window buttons, dragging, resizing, and dimming behind modal dialogs.
 * The mode depends on the platform, a hint flag and the TARVO_SYSTEM_FRAME variable, so tests set
 * the variable through EnvSwitch before they build a dialog. Decisions such as _frame_mode_for and
 * hit_test take all their inputs as arguments, which lets the rules for one platform be tested on
 * another. Tests that use the live mode expect "qt" when the variable is unset.
 */
#include "app/ui/native/frame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "platforms/window_frame.h"

using namespace tarvo::ui::native;

namespace {
// Holds the variable for one scope, with null meaning unset. The destructor clears it and does not
// bring back an earlier value, so two of these must not overlap: the end of the inner one would
// wipe the value of the outer.
struct EnvSwitch {
    explicit EnvSwitch(const char* value) {
        if (value) {
            qputenv("TARVO_SYSTEM_FRAME", value);
        } else {
            qunsetenv("TARVO_SYSTEM_FRAME");
        }
    }
    ~EnvSwitch() { qunsetenv("TARVO_SYSTEM_FRAME"); }
};

// Records the backdrop calls in order instead of dimming anything, so a test can check both the
// owner passed and the pairing of show and hide.
class Host : public QWidget, public ModalBackdropHost {
public:
    std::vector<std::pair<QWidget*, bool>> calls;
    void set_modal_backdrop(QWidget* owner, bool shown) override { calls.emplace_back(owner, shown); }
};
}  // namespace

TEST(FrameMode, SwitchReadingAndDecisionTable) {
    // Case and surrounding spaces are ignored. Text outside the listed words, such as "y", "2" or
    // an empty string, reads as no setting, which is not the same as false: on Windows the two
    // lead to different modes.
    const std::pair<const char*, std::optional<bool>> readings[] = {
        {"1", true}, {" TRUE ", true}, {"Yes", true}, {"on", true}, {"0", false}, {"False", false},
        {"no", false}, {" off", false}, {"", std::nullopt}, {"2", std::nullopt}, {"y", std::nullopt},
        {"enabled", std::nullopt}};
    for (const auto& [value, expected] : readings) {
        EnvSwitch env(value);
        EXPECT_EQ(_system_frame_setting(), expected) << value;
    }
    {
        EnvSwitch env(nullptr);
        EXPECT_EQ(_system_frame_setting(), std::nullopt);
    }
    struct Row {
        const char* platform;
        bool hint;
        std::optional<bool> setting;
        const char* mode;
    };
    // A setting of true gives "system" on each platform here. Without it, mac uses its own mode
    // only when the hint is set and otherwise "qt". Windows stays with the system frame unless the
    // setting is explicitly false.
    const Row table[] = {
        {"mac", true, std::nullopt, "mac"},       {"mac", true, true, "system"},     {"mac", true, false, "mac"},
        {"mac", false, std::nullopt, "qt"},       {"mac", false, true, "system"},    {"mac", false, false, "qt"},
        {"windows", false, std::nullopt, "system"}, {"windows", false, true, "system"},
        {"windows", false, false, "windows"},     {"linux", false, std::nullopt, "qt"},
        {"linux", true, true, "system"},          {"linux", false, false, "qt"},
    };
    for (const Row& row : table)
        EXPECT_EQ(_frame_mode_for(row.platform, row.hint, row.setting), row.mode) << row.platform;
}

TEST(FrameMode, ThisPlatformDrawsItsOwnButtonsUnlessAskedForTheSystemFrame) {
    {
        EnvSwitch env(nullptr);
        EXPECT_EQ(frame_mode(), "qt");
        EXPECT_TRUE(draws_window_buttons());
        EXPECT_EQ(leading_inset(true), 0);
    }
    EnvSwitch env("yes");
    EXPECT_EQ(frame_mode(), "system");
    EXPECT_FALSE(draws_window_buttons());
}

TEST(WindowControls, FollowTheWindowState) {
    QWidget window;
    // The controls are a child of window but live on the stack, so they must be declared after it.
    // Destroyed first, they detach themselves before the parent deletes its children.
    WindowControls full(&window, true, true, &window);
    // Three buttons of 40 by 30 side by side; the close-only set further down is a single one.
    EXPECT_EQ(full.sizeHint(), QSize(120, 30));
    ASSERT_NE(full.maximize_button, nullptr);
    EXPECT_EQ(full.maximize_button->kind, Icon::MAXIMIZE);
    EXPECT_EQ(full.maximize_button->toolTip(), "最大化");
    EXPECT_EQ(full.close_button->property("windowButton").toString(), "close");
    EXPECT_EQ(full.minimize_button->property("windowButton").toString(), "normal");
    EXPECT_EQ(full.close_button->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(full.close_button->size(), QSize(40, 30));
    window.show();
    window.showMaximized();
    // Pending events are processed first so that the buttons have caught up with the new window
    // state when they are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(full.maximize_button->kind, Icon::RESTORE);
    EXPECT_EQ(full.maximize_button->toolTip(), "还原");
    // The icon and tooltip change with the state, but the accessible name stays the same.
    EXPECT_EQ(full.maximize_button->accessibleName(), "最大化");
    full.toggle_maximized();
    QCoreApplication::processEvents();
    EXPECT_EQ(full.maximize_button->kind, Icon::MAXIMIZE);

    WindowControls close_only(&window, false, false);
    EXPECT_EQ(close_only.sizeHint(), QSize(40, 30));
    EXPECT_EQ(close_only.maximize_button, nullptr);
    // There is no maximise button here, so the sync has to cope with a null pointer.
    close_only.sync_state();
    close_only.close_button->click();
    EXPECT_FALSE(window.isVisible());
}

TEST(DragStrip, ButtonsAndInteractiveWidgetsBlockDragging) {
    QWidget strip;
    strip.resize(300, 40);
    auto* row = new QHBoxLayout(&strip);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel("caption");
    auto* button = new QPushButton("b");
    auto* interactive = new QWidget;
    interactive->setFixedSize(40, 40);
    auto* inner = new QWidget(interactive);
    inner->setGeometry(0, 0, 20, 20);
    interactive->setProperty("interactive", true);
    row->addWidget(label);
    row->addWidget(button);
    row->addWidget(interactive);
    row->addStretch();
    strip.show();
    EXPECT_TRUE(is_drag_point(&strip, label->geometry().center()));
    EXPECT_FALSE(is_drag_point(&strip, button->geometry().center()));
    // The point lands on inner, which lacks the property itself. It is still refused because its
    // parent has it, so the check must look at ancestors and not just at the widget hit.
    EXPECT_FALSE(is_drag_point(&strip, interactive->mapTo(&strip, QPoint(5, 5))));
    // x = 295 falls in the empty stretch after the widgets, while 400 lies outside the 300-wide
    // strip.
    EXPECT_TRUE(is_drag_point(&strip, QPoint(295, 20)));
    EXPECT_FALSE(is_drag_point(&strip, QPoint(400, 20)));
    EXPECT_FALSE(on_drag_strip({}, strip.mapToGlobal(QPoint(295, 20))));
    EXPECT_FALSE(on_drag_strip({nullptr}, strip.mapToGlobal(QPoint(295, 20))));
    // A null entry is skipped without ending the search, so the strip after it is still found.
    EXPECT_TRUE(on_drag_strip({nullptr, &strip}, strip.mapToGlobal(QPoint(295, 20))));
    strip.hide();
    EXPECT_FALSE(is_drag_point(&strip, QPoint(295, 20)));
}

TEST(FramelessDialog, TitleStripInTheQtMode) {
    FramelessDialog dialog;
    EXPECT_EQ(dialog.frame_mode(), "qt");
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    auto* strip = qobject_cast<DialogTitleBar*>(dialog.titleBar);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->objectName(), "dialogTitleBar");
    EXPECT_EQ(strip->height(), DialogTitleBar::HEIGHT);
    EXPECT_EQ(strip->layout()->contentsMargins(), QMargins(16, 0, 6, 0));
    ASSERT_NE(strip->closeBtn, nullptr);
    EXPECT_EQ(strip->controls->minimize_button, nullptr);
    EXPECT_TRUE(strip->titleLabel->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(dialog.frame_drag_strips(), std::vector<QWidget*>{strip});
    dialog.resize(500, 300);
    dialog.show();
    EXPECT_EQ(strip->geometry(), QRect(0, 0, 500, 40));
    strip->setTitle("caption");
    EXPECT_EQ(strip->titleLabel->text(), "caption");
    // The strip's caption and the window title are separate: setting the first leaves the second
    // empty.
    EXPECT_TRUE(dialog.windowTitle().isEmpty());
    // The same strip again is kept, not deleted.
    QPointer<QWidget> kept(strip);
    dialog.setTitleBar(strip);
    // A deleteLater() takes effect only when its event is delivered. Without this flush the
    // pointer would still be set even if the strip had been scheduled for deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(kept);
    // Double-click toggles maximise unless the size is fixed.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(100, 20), QPointF(100, 20), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(strip, &dbl);
    EXPECT_TRUE(dialog.isMaximized());
    QApplication::sendEvent(strip, &dbl);
    EXPECT_FALSE(dialog.isMaximized());
    dialog.setResizeEnabled(false);
    QApplication::sendEvent(strip, &dbl);
    EXPECT_FALSE(dialog.isMaximized());
}

TEST(FramelessDialog, SystemModeHasNoStrip) {
    // Must come before the dialog, which has already settled on having a strip or not when its
    // constructor returns.
    EnvSwitch env("true");
    FramelessDialog dialog;
    EXPECT_EQ(dialog.titleBar, nullptr);
    EXPECT_TRUE(dialog.frame_drag_strips().empty());
    EXPECT_FALSE(dialog.windowFlags() & Qt::FramelessWindowHint);
}

TEST(FramelessDialog, ModalShowDimsTheOwnersWindowUntilHidden) {
    Host host;
    auto* inner = new QWidget(&host);
    // The parent is a child of the host, not the host itself, so the backdrop call has to find its
    // way from the parent up to its window.
    FramelessDialog plain(inner);
    plain.show();
    plain.hide();
    EXPECT_TRUE(host.calls.empty());
    FramelessDialog modal(inner);
    modal.setModal(true);
    modal.show();
    // Modality is dropped before hiding, yet the backdrop must still be lifted. The release
    // therefore cannot depend on the modal flag at that moment, or the host would stay dimmed.
    modal.setModal(false);
    modal.hide();
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0], std::make_pair(static_cast<QWidget*>(&modal), true));
    EXPECT_EQ(host.calls[1], std::make_pair(static_cast<QWidget*>(&modal), false));
    FramelessDialog orphan;
    orphan.setModal(true);
    orphan.show();
    orphan.hide();
    // A dialog without a parent has no host to tell, so the count is still two.
    EXPECT_EQ(host.calls.size(), 2u);
}

TEST(HitTest, CornersBordersCaptionAndClient) {
    const QSize size(800, 600);
    const std::tuple<QPoint, int> resizing[] = {
        {{0, 0}, HTTOPLEFT},    {{799, 0}, HTTOPRIGHT}, {{0, 599}, HTBOTTOMLEFT}, {{799, 599}, HTBOTTOMRIGHT},
        {{5, 300}, HTLEFT},     {{794, 300}, HTRIGHT},  {{400, 5}, HTTOP},        {{400, 594}, HTBOTTOM}};
    for (const auto& [point, code] : resizing) EXPECT_EQ(hit_test(size, point, true, false), code);
    // One pixel further in than the border points above: the border is 6 pixels deep, covering 0
    // to 5 and, at width 800, 794 to 799. Inside it the last argument chooses between caption and
    // client.
    for (QPoint point : {QPoint(6, 300), QPoint(793, 300), QPoint(400, 6), QPoint(400, 593)}) {
        EXPECT_EQ(hit_test(size, point, true, true), HTCAPTION);
        EXPECT_EQ(hit_test(size, point, true, false), HTCLIENT);
    }
    // With resizing off even a corner counts as caption or client.
    EXPECT_EQ(hit_test(size, {0, 0}, false, true), HTCAPTION);
    EXPECT_EQ(hit_test(size, {0, 0}, false, false), HTCLIENT);
    // At width 10 the borders overlap: x = 5 is within the left one (0 to 5) and the right one (4
    // to 9). Left wins.
    EXPECT_EQ(hit_test({10, 600}, {5, 300}, true, false), HTLEFT);
    EXPECT_EQ(hit_test({10, 600}, {5, 0}, true, false), HTTOPLEFT);
}

TEST(HitTest, NativePointsBecomeLogicalHalvesToEven) {
    // 5 / 2 = 2.5 rounds to 2 and 7 / 2 = 3.5 to 4, while -10 / 1.5 = -6.67 becomes -7. A scale of
    // 0 leaves the point unchanged instead of dividing by it.
    EXPECT_EQ(tarvo::platforms::_logical_point(5, 7, 2.0), QPoint(2, 4));
    EXPECT_EQ(tarvo::platforms::_logical_point(3, -10, 1.5), QPoint(2, -7));
    EXPECT_EQ(tarvo::platforms::_logical_point(-10, 3, 0.0), QPoint(-10, 3));
}

TEST(QtFrameHelper, EdgesFollowTheWindowState) {
    FramelessDialog dialog;
    dialog.resize(300, 200);
    QtFrameHelper helper(&dialog, &dialog, true);
    // x = 297 is 3 pixels from the right end of a 300-wide dialog, inside the resize band. Edges
    // combine at corners, as the next check shows.
    EXPECT_EQ(helper._edges(&dialog, {297, 100}), Qt::RightEdge);
    EXPECT_EQ(helper._edges(&dialog, {0, 199}), Qt::LeftEdge | Qt::BottomEdge);
    EXPECT_EQ(helper._edges(&dialog, {100, 100}), Qt::Edges());
    dialog.setResizeEnabled(false);
    EXPECT_EQ(helper._edges(&dialog, {297, 100}), Qt::Edges());
    dialog.setResizeEnabled(true);
    QtFrameHelper moving_only(&dialog, &dialog, false);
    EXPECT_EQ(moving_only._edges(&dialog, {297, 100}), Qt::Edges());
    dialog.showMaximized();
    // A maximised window offers no edges, not even at a corner that would otherwise match two.
    EXPECT_EQ(helper._edges(&dialog, {0, 0}), Qt::Edges());
    // Presses elsewhere, with another button, or for another window pass.
    QWidget other;
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    // Returning false from an event filter lets Qt deliver the event as usual; true would swallow
    // it.
    EXPECT_FALSE(helper.eventFilter(&dialog, &right));
    QMouseEvent left(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    EXPECT_FALSE(helper.eventFilter(&other, &left));
}

TEST(MacTitleBar, DoesNothingOffCocoa) {
    QWidget window;
    EXPECT_EQ(tarvo::platforms::_mac_title_visibility(&window, true), std::nullopt);
    EXPECT_FALSE(tarvo::platforms::_mac_unified_title_bar(&window));
    // Asking the widget for its winId() would create a native window and set this attribute, so
    // both functions have to give up before that point.
    EXPECT_FALSE(window.testAttribute(Qt::WA_WState_Created));  // no native window was made
}
