/*
 * Exercises the window shell from its single widgets up to the complete ShellWindow, by driving
 * widgets and reading their state or painted pixels. Rail entries are found by route; ShellWindow
 * gives each page a route and an entry, and the page shown in the stack decides which entry is
 * checked. Modal dialogs become owners of the backdrop, and the scrim stays up while an owner
 * remains. Theme and frame mode are global state, so tests that call apply hold a ThemeReset and
 * those that set the frame variable scope it to one loop pass.
 */
#include "app/ui/native/shell.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "tests/support/scoped_env.h"

using namespace tarvo::ui::native;
using tarvo::testing::ScopedEnv;

namespace {

// The image starts transparent and the render flags leave out the window background, so pixels
// that neither the widget nor its children paint keep alpha 0. Tests can thus tell unpainted areas
// from painted ones.
QImage paint_of(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Alpha is ignored: a transparent pixel can count as near an opaque one, so tests that care about
// coverage check alpha on their own. The tolerance of 6 per channel absorbs blending and rounding.
bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Restores the theme when the scope ends, also when an ASSERT leaves the test early. The tests
// declare it before their widgets, so it is destroyed after them and the widgets never outlive the
// theme they were tested with.
struct ThemeReset {
    ~ThemeReset() { tarvo::ui::reset_theme_for_tests(); }
};

// Index of a widget among the items of a box layout, -1 when absent.
int index_in(QLayout* layout, QWidget* widget) {
    // Spacers and nested layouts return a null widget, so they match nothing as long as the widget
    // sought is not null itself.
    for (int i = 0; i < layout->count(); ++i)
        if (layout->itemAt(i)->widget() == widget) return i;
    return -1;
}

}  // namespace

TEST(RailButton, SizeTooltipAndAccessibleNameFollowTheOptions) {
    struct Row {
        const char* tooltip;
        bool caption;
        QSize size;
        const char* accessible;
        Qt::ToolButtonStyle style;
    };
    // The accessible name is the tooltip when there is one and otherwise the label. Only the
    // caption flag changes size and style: 40 x 40 with the icon alone, 56 x 52 with text under
    // it.
    const Row rows[] = {
        {"", false, {40, 40}, "Pages", Qt::ToolButtonIconOnly},
        {"Go to pages", false, {40, 40}, "Go to pages", Qt::ToolButtonIconOnly},
        {"", true, {56, 52}, "Pages", Qt::ToolButtonTextUnderIcon},
    };
    for (const Row& row : rows) {
        RailButton button(Icon::EDIT, "Pages", row.tooltip, true, row.caption);
        EXPECT_EQ(button.size(), row.size) << row.tooltip;
        EXPECT_EQ(button.toolButtonStyle(), row.style);
        EXPECT_EQ(button.toolTip(), row.tooltip);
        EXPECT_EQ(button.accessibleName(), row.accessible);
        EXPECT_EQ(button.text(), "Pages");
        EXPECT_EQ(button.iconSize(), QSize(20, 20));
        // Tab reaches the button, but a mouse click does not take the focus away from the page.
        EXPECT_EQ(button.focusPolicy(), Qt::TabFocus);
        EXPECT_TRUE(button.property("nav").toBool());
    }
}

TEST(RailButton, CheckableButtonTogglesThenClicksAndPlainOneOnlyClicks) {
    for (bool checkable : {true, false}) {
        RailButton button(Icon::EDIT, "Pages", "", checkable);
        QStringList order;
        QObject::connect(&button, &QToolButton::toggled, [&](bool) { order << "toggled"; });
        QObject::connect(&button, &QToolButton::clicked, [&](bool) { order << "clicked"; });
        button.click();
        EXPECT_EQ(button.isChecked(), checkable);
        // Qt sends toggled before clicked, so a handler for clicked already sees the new checked
        // state.
        EXPECT_EQ(order, checkable ? QStringList({"toggled", "clicked"}) : QStringList({"clicked"}));
    }
}

TEST(RailMenuButton, CornerTriangleIsMutedAndTheTileIsMarked) {
    ThemeReset reset;
    QWidget host;
    auto* button = new RailMenuButton(Icon::FOLDER, "Menu", "", &host);
    host.resize(60, 60);
    host.show();
    EXPECT_EQ(button->size(), QSize(40, 40));
    // A click opens something and does not mark a page, so this button has no checked state.
    EXPECT_FALSE(button->isCheckable());
    EXPECT_TRUE(button->property("railMenu").toBool());
    EXPECT_TRUE(button->property("nav").toBool());
    // The long side of the triangle is the line x + y = 65. Pixel (34, 34) sums to 68 and lies
    // inside, while (31, 31) sums to 62 and lies outside.
    const QImage image = paint_of(button);
    // Inside the triangle (35,30)-(35,35)-(30,35), away from its antialiased edges.
    EXPECT_TRUE(near(image.pixelColor(34, 34), tarvo::ui::color("text_muted"))) << image.pixelColor(34, 34).name().toStdString();
    // Outside it, over the hypotenuse, the tile shows.
    EXPECT_FALSE(near(image.pixelColor(31, 31), tarvo::ui::color("text_muted")));
}

TEST(NavigationRail, EntriesGoToTheirGroupsAndTheRegistry) {
    NavigationRail rail;
    EXPECT_EQ(rail.width(), RAIL_WIDTH);
    EXPECT_TRUE(rail.items.empty());
    struct Row {
        const char* route;
        const char* position;
        bool bottom;
    };
    // Only "bottom" selects the bottom group; an unknown position such as "side" and an empty one
    // both fall back to the top.
    const Row rows[] = {{"a", "top", false}, {"b", "bottom", true}, {"c", "side", false}, {"d", "", false}};
    for (const Row& row : rows) {
        RailButton* button = rail.add_item(row.route, Icon::INFO, row.route, {.position = row.position});
        EXPECT_EQ(rail.widget(row.route), button);
        // Entries are plain actions unless the options ask for selectable.
        EXPECT_FALSE(button->isCheckable());
        EXPECT_EQ(button->toolTip(), row.route);
        QVBoxLayout* expected = rail._layout_for(row.bottom ? BOTTOM : TOP);
        // A new entry is the last item of its group, so the group layout must not end in a stretch
        // or spacer of its own.
        EXPECT_EQ(index_in(expected, button), expected->count() - 1) << row.route;
        EXPECT_EQ(expected->itemAt(expected->count() - 1)->alignment(), Qt::AlignHCenter);
    }
    EXPECT_EQ(rail.widget("missing"), nullptr);
    // A caption sits between earlier and later entries; it starts hidden and empty.
    QLabel* caption = rail.add_caption();
    // Added after the caption, to give the order checks below a neighbour on each side.
    RailButton* after = rail.add_item("e", Icon::INFO, "e", {.position = BOTTOM});
    QVBoxLayout* bottom = rail._layout_for(BOTTOM);
    EXPECT_TRUE(caption->isHidden());
    EXPECT_TRUE(caption->text().isEmpty());
    EXPECT_EQ(caption->objectName(), "railCaption");
    EXPECT_LT(index_in(bottom, rail.widget("b")), index_in(bottom, caption));
    EXPECT_LT(index_in(bottom, caption), index_in(bottom, after));
    EXPECT_EQ(caption->styleSheet(), "color: " + tarvo::ui::palette().value("warning") + "; font-size: 10px;");
    // A caption longer than the rail wraps inside it instead of being cut off.
    caption->setText("Not signed in");
    caption->show();
    rail.resize(RAIL_WIDTH, 600);
    rail.show();
    // Layouts take effect through posted events; without this the caption's width would still be
    // the one from before the resize.
    QCoreApplication::processEvents();
    EXPECT_LE(caption->minimumSizeHint().width(), RAIL_WIDTH);
    EXPECT_LE(caption->width(), RAIL_WIDTH);
    rail.hide();
    caption->hide();
    rail.add_separator();
    auto* rule = bottom->itemAt(bottom->count() - 1)->widget();
    // The last layout item could be a spacer, whose widget is null, so the test stops here before
    // using it.
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->objectName(), "railSeparator");
    EXPECT_EQ(rule->size(), QSize(32, 1));
}

TEST(NavigationRail, MenuButtonsAlwaysHeadTheTopGroup) {
    NavigationRail rail;
    // Both pages come first, so the menu button has to be inserted ahead of existing entries and
    // cannot lead merely by being added first.
    RailButton* first = rail.add_item("p1", Icon::EDIT, "p1", {.selectable = true});
    RailButton* second = rail.add_item("p2", Icon::STAGE, "p2", {.selectable = true});
    int opened = 0;
    RailMenuButton* menu = rail.add_menu_button("menu", Icon::FOLDER, "Menu", [&] { ++opened; });
    QVBoxLayout* top = rail._layout_for(TOP);
    // Two pages, the menu button and the line that comes with it. This line is 24 px wide, unlike
    // the 32 px of add_separator.
    ASSERT_EQ(top->count(), 4);
    EXPECT_EQ(top->itemAt(0)->widget(), menu);
    EXPECT_EQ(top->itemAt(1)->widget()->size(), QSize(24, 1));
    EXPECT_EQ(top->itemAt(2)->widget(), first);
    EXPECT_EQ(top->itemAt(3)->widget(), second);
    RailMenuButton* menu2 = rail.add_menu_button("menu2", Icon::FOLDER, "Menu 2", [] {});
    // The newest menu button takes the front, giving menu2, line, menu, line, p1, p2. The older
    // one therefore moves from position 0 to 2.
    EXPECT_EQ(top->itemAt(0)->widget(), menu2);
    EXPECT_EQ(top->itemAt(2)->widget(), menu);
    menu->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(rail.widget("menu"), menu);
}

TEST(NavigationRail, SetCurrentMovesTheCheckOnlyForPageRoutes) {
    NavigationRail rail;
    RailButton* a = rail.add_item("a", Icon::EDIT, "a", {.selectable = true});
    RailButton* b = rail.add_item("b", Icon::STAGE, "b", {.selectable = true});
    int calls = 0;
    RailButton* action = rail.add_item("act", Icon::INFO, "act", {.on_click = [&] { ++calls; }});
    rail.add_menu_button("menu", Icon::FOLDER, "menu", [] {});
    // Page a is checked at the start, so the first row of the table shows the check moving and not
    // just appearing.
    rail.set_current("a");
    struct Row {
        const char* route;
        bool a_checked;
        bool b_checked;
    };
    // The rows build on each other: after b is checked, an action, a menu and an unknown route
    // must leave it alone, and the last row moves the check back to a.
    const Row rows[] = {{"b", false, true}, {"act", false, true}, {"menu", false, true},
                        {"nowhere", false, true}, {"a", true, false}};
    for (const Row& row : rows) {
        rail.set_current(row.route);
        EXPECT_EQ(a->isChecked(), row.a_checked) << row.route;
        EXPECT_EQ(b->isChecked(), row.b_checked) << row.route;
    }
    // The click runs the callback, but the check stays on page a.
    action->click();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(a->isChecked());
    EXPECT_FALSE(action->isChecked());
}

TEST(NavigationRail, AccentBarStandsBesideEveryVisibleCheckedPage) {
    ThemeReset reset;
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* rail = new NavigationRail(&host);
    layout->addWidget(rail);
    RailButton* a = rail->add_item("a", Icon::EDIT, "a", {.selectable = true});
    RailButton* b = rail->add_item("b", Icon::STAGE, "b", {.selectable = true});
    host.resize(80, 300);
    host.show();
    // Lets the layout place the rail and its buttons, since the probes below depend on their
    // geometry.
    QApplication::processEvents();
    // A copy of the light accent, kept so that it can be compared after the theme switch.
    const QColor accent = tarvo::ui::color("accent");
    // Paints the rail anew on each call and probes the column x = 3 at the button's middle height,
    // so the answer reflects the current check and visibility.
    auto bar_at = [&](RailButton* button) {
        const QImage image = paint_of(rail);
        return near(image.pixelColor(3, button->geometry().center().y()), accent);
    };
    EXPECT_FALSE(bar_at(a));
    rail->set_current("a");
    EXPECT_TRUE(bar_at(a));
    EXPECT_FALSE(bar_at(b));
    // The bar is 9 px shorter than the button at each end.
    const QImage image = paint_of(rail);
    // The bar starts 9 px below the button's top: 7 px down is still clear of it, 10 px down is
    // inside, and both keep away from the edge itself.
    EXPECT_FALSE(near(image.pixelColor(3, a->geometry().top() + 7), accent));
    EXPECT_TRUE(near(image.pixelColor(3, a->geometry().top() + 10), accent));
    b->setChecked(true);  // checked behind the rail's back: both get a bar
    EXPECT_TRUE(bar_at(a));
    EXPECT_TRUE(bar_at(b));
    // The hidden button is still checked, so its bar goes because of visibility alone.
    b->hide();
    EXPECT_FALSE(bar_at(b));
    // The next paint after a theme switch uses the new accent; captions follow too.
    QLabel* caption = rail->add_caption();
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    // Guards the next check: if both themes had the same accent, a stale colour would pass
    // unnoticed.
    EXPECT_NE(tarvo::ui::color("accent"), accent);
    EXPECT_TRUE(near(paint_of(rail).pixelColor(3, a->geometry().center().y()), tarvo::ui::color("accent")));
    EXPECT_TRUE(caption->styleSheet().contains(tarvo::ui::DARK_PALETTE.value("warning")));
}

TEST(Badge, SitsAtTheTargetsTopRightAndIgnoresTheMouse) {
    // These are the two sizes of a rail button, without and with a caption.
    for (QSize target_size : {QSize(40, 40), QSize(56, 52)}) {
        QWidget target;
        target.resize(target_size);
        Badge badge(&target, "1");
        // The badge is 20 x 16 and flush with the right edge: x is 20 on a target 40 wide and 36
        // on one 56 wide.
        EXPECT_EQ(badge.geometry(), QRect(target_size.width() - 20, 0, 20, 16));
        // Clicks on the badge pass through to the widget below it.
        EXPECT_TRUE(badge.testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(badge.level, BadgeLevel::ATTENTION);
        // Text given to the constructor does not become the accessible name; only setText fills
        // it.
        EXPECT_TRUE(badge.accessibleName().isEmpty());
        badge.setText("!");
        EXPECT_EQ(badge.accessibleName(), "!");
        EXPECT_EQ(badge.text(), "!");
    }
}

TEST(Badge, PillWidthStaysBetween18And20) {
    // The width is the text advance plus 10, held between 18 and 20: 6 gives 16 and is raised to
    // 18, 9.5 gives 19.5 as it is, and 40 gives 50 and is cut to 20.
    const std::pair<double, double> rows[] = {{0, 18}, {6, 18}, {8, 18}, {9, 19}, {9.5, 19.5}, {10, 20}, {40, 20}};
    for (const auto& [advance, width] : rows) EXPECT_DOUBLE_EQ(Badge::pill_box_width(advance), width) << advance;
}

TEST(Badge, FillFollowsTheLevel) {
    QWidget target;
    target.resize(40, 40);
    Badge badge(&target, "");
    // The last row returns to ATTENTION, to show that a badge can also step down from ERROR.
    const std::pair<BadgeLevel, const char*> rows[] = {
        {BadgeLevel::ATTENTION, "#C9771A"}, {BadgeLevel::ERROR, "#C42B35"}, {BadgeLevel::ATTENTION, "#C9771A"}};
    for (const auto& [level, fill] : rows) {
        badge.setLevel(level);
        const QImage image = paint_of(&badge);
        // The badge has no text, so a pixel near its middle shows the fill and not a character.
        EXPECT_TRUE(near(image.pixelColor(9, 8), QColor(fill))) << fill;
        EXPECT_EQ(badge.geometry(), QRect(20, 0, 20, 16));
    }
    EXPECT_EQ(badge_level_value(BadgeLevel::ERROR), "error");
    EXPECT_EQ(badge_level_value(BadgeLevel::ATTENTION), "attention");
}

TEST(CanvasCorner, PaintsTheFrameColourOutsideTheQuarterCircle) {
    ThemeReset reset;
    QWidget canvas;
    canvas.resize(100, 100);
    CanvasCorner corner(&canvas);
    EXPECT_EQ(corner.geometry(), QRect(0, 0, 12, 12));
    EXPECT_TRUE(corner.testAttribute(Qt::WA_TransparentForMouseEvents));
    // One corner widget lives through both themes, so its colour has to be looked up when it
    // paints and not kept from construction.
    for (const char* mode : {tarvo::ui::LIGHT, tarvo::ui::DARK}) {
        tarvo::ui::apply(qApp, QString::fromLatin1(mode));
        // For an arc of radius 12 around (12, 12), the middle of pixel (0, 0) is about 16.3 away
        // and gets the frame colour. That of (6, 6) is about 7.8 away and stays transparent, so
        // the canvas shows through.
        const QImage image = paint_of(&corner);
        EXPECT_TRUE(near(image.pixelColor(0, 0), tarvo::ui::color("chrome"))) << mode;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 255);
        EXPECT_EQ(image.pixelColor(11, 11).alpha(), 0) << mode;
        EXPECT_EQ(image.pixelColor(6, 6).alpha(), 0) << mode;  // inside the arc
    }
}

TEST(Scrim, AlphaFollowsLevelAndTheme) {
    // Full alpha is 110 in the dark theme and 60 in the light one, scaled by the level: 0.5 gives
    // 55 and 30.
    const std::tuple<double, bool, int> rows[] = {{0.0, true, 0},  {0.5, true, 55}, {1.0, true, 110},
                                                  {0.0, false, 0}, {0.5, false, 30}, {1.0, false, 60}};
    for (const auto& [level, dark, alpha] : rows) EXPECT_EQ(Scrim::alpha_for(level, dark), alpha) << level << dark;
}

TEST(Scrim, RevealRestartsTheFadeAndConcealHidesAtOnce) {
    QWidget host;
    host.resize(200, 100);
    Scrim scrim(&host);
    host.show();
    EXPECT_TRUE(scrim.isHidden());
    EXPECT_EQ(scrim.level(), 0.0);
    EXPECT_EQ(scrim._animation->duration(), SCRIM_FADE_MS);
    scrim.reveal();
    EXPECT_TRUE(scrim.isVisible());
    EXPECT_EQ(scrim.geometry(), host.rect());
    // qWait keeps the event loop running, which the animation needs to advance. The extra 80 ms
    // are a margin for late timer ticks.
    QTest::qWait(SCRIM_FADE_MS + 80);
    EXPECT_DOUBLE_EQ(scrim.level(), 1.0);
    scrim.reveal();
    // The bound is loose because the restarted animation may already have moved a little from 0.
    EXPECT_LT(scrim.level(), 0.5);  // drops to transparent and fades again
    scrim.conceal();
    EXPECT_TRUE(scrim.isHidden());
    EXPECT_EQ(scrim.level(), 0.0);
    // Following the host while hidden means that the next reveal has the right size from its first
    // frame.
    host.resize(300, 150);  // hidden scrims follow the host too
    EXPECT_EQ(scrim.geometry(), QRect(0, 0, 300, 150));
}

TEST(AppBar, FrameModesDecideBrandAndWindowButtons) {
    struct Row {
        const char* env;
        bool controls;
    };
    // A null entry means that the variable is unset, which gives the bar its own window buttons.
    // The value "yes" hands the frame to the system and leaves them out.
    const Row rows[] = {{nullptr, true}, {"yes", false}};
    for (const Row& row : rows) {
        // Set before the bar is built, because the presence of its window buttons depends on it.
        // Being declared first, it also outlasts the window.
        ScopedEnv env("TARVO_SYSTEM_FRAME", row.env ? std::optional<QByteArray>(row.env) : std::nullopt);
        QWidget window;
        AppBar bar(&window);
        EXPECT_EQ(bar.height(), 52);
        EXPECT_EQ(bar.controls != nullptr, row.controls) << frame_mode().toStdString();
        auto* layout = static_cast<QHBoxLayout*>(bar.layout());
        EXPECT_EQ(layout->contentsMargins(), QMargins(14, 0, 8, 0));
        EXPECT_EQ(layout->spacing(), 10);
        EXPECT_EQ(layout->itemAt(0)->widget(), bar.brand);
        EXPECT_FALSE(bar.brand->isHidden());
        // The row is brand, a gap of 4, two items not checked here, then the trailing layout at
        // index 4. With window buttons, another gap of 4 and the buttons follow.
        EXPECT_EQ(layout->itemAt(1)->spacerItem()->sizeHint().width(), 4);
        EXPECT_EQ(layout->itemAt(4)->layout(), bar.trailing);
        if (row.controls) {
            EXPECT_EQ(layout->itemAt(5)->spacerItem()->sizeHint().width(), 4);
            EXPECT_EQ(layout->itemAt(6)->widget(), bar.controls);
            EXPECT_EQ(layout->itemAt(6)->alignment(), Qt::AlignVCenter);
        } else {
            // With the system frame the row ends at the trailing layout, without an empty gap
            // where the buttons would be.
            EXPECT_EQ(layout->count(), 5);
        }
        for (QLabel* label : {bar.brand, bar.title, bar.meta}) {
            // The labels let the mouse through, so a press or double click on the text reaches the
            // bar beneath.
            EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
            EXPECT_TRUE(label->text().isEmpty());
        }
    }
}

TEST(AppBar, LeftDoubleClickMaximisesAndRestoresExceptWithTheSystemFrame) {
    struct Row {
        const char* env;
        Qt::MouseButton button;
        bool toggles;
    };
    // Only the left button toggles, and only while the bar supplies the frame; with the system
    // frame the bar leaves the double click alone.
    const Row rows[] = {{nullptr, Qt::LeftButton, true}, {nullptr, Qt::RightButton, false},
                        {nullptr, Qt::MiddleButton, false}, {"1", Qt::LeftButton, false}};
    for (const Row& row : rows) {
        ScopedEnv env("TARVO_SYSTEM_FRAME", row.env ? std::optional<QByteArray>(row.env) : std::nullopt);
        QWidget window;
        auto* bar = new AppBar(&window);
        window.resize(400, 300);
        window.show();
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), row.button,
                        row.button, Qt::NoModifier);
        // sendEvent delivers at once and does not take ownership, so the same event on the stack
        // can be sent a second time below.
        QApplication::sendEvent(bar, &dbl);
        EXPECT_EQ(window.isMaximized(), row.toggles) << row.env << int(row.button);
        if (row.toggles) {
            QApplication::sendEvent(bar, &dbl);
            EXPECT_FALSE(window.isMaximized());
        }
    }
}

TEST(ShellWindow, StartsEmptyWithItsSheetApplied) {
    ThemeReset reset;
    ShellWindow shell;
    EXPECT_EQ(shell.stackedWidget->count(), 0);
    EXPECT_TRUE(shell.rail->items.empty());
    EXPECT_TRUE(shell.scrim->isHidden());
    // The sheet is the template filled from the current palette, already applied by the
    // constructor and not left until the first show.
    EXPECT_EQ(shell.styleSheet(), tarvo::ui::filled_qss(SHELL_TEMPLATE));
    EXPECT_TRUE(shell.styleSheet().contains("QWidget#shellBody { background: " +
                                            tarvo::ui::palette().value("chrome")));
    // The list must hold an entry before the next line reads its first element.
    ASSERT_EQ(shell.frame_drag_strips().size(), 1u);
    EXPECT_EQ(shell.frame_drag_strips()[0], shell.appBar);
    EXPECT_EQ(shell.canvasCorner->parentWidget()->objectName(), "shellCanvas");
    EXPECT_EQ(shell.rail->parentWidget()->objectName(), "shellBody");
    // The shell has not been shown yet, so the new sheet cannot depend on a paint or show event.
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_TRUE(shell.styleSheet().contains("QLabel#appBarTitle { color: " + tarvo::ui::palette().value("text")));
    EXPECT_TRUE(shell.styleSheet().contains("QPushButton[windowButton=\"close\"]:hover { background: #C42B35; }"));
    shell.show();
    EXPECT_TRUE(shell._shell_restyled);
}

TEST(ShellWindow, PagesGetRoutesAndTheRailFollowsTheShownPage) {
    ShellWindow shell;
    // The pages live on the stack and are declared after the shell, so they are destroyed first
    // and leave their Qt parent in time. Declared before it, they would be deleted by the shell's
    // own destruction.
    QWidget named_a, named_b, unnamed_a, unnamed_b;
    named_a.setObjectName("editInterface");
    named_b.setObjectName("theaterInterface");
    RailButton* edit = shell.addSubInterface(&named_a, Icon::EDIT, "Edit");
    RailButton* theater = shell.addSubInterface(&named_b, Icon::STAGE, "Theatre");
    RailButton* third = shell.addSubInterface(&unnamed_a, Icon::DOCUMENT, "Third");
    RailButton* fourth = shell.addSubInterface(&unnamed_b, Icon::DOCUMENT, "Fourth", BOTTOM);
    // The object name serves as the route. A page without one gets "page" and its position counted
    // from 0 over both groups, so the third page is page2 and the fourth page3.
    const std::pair<QWidget*, const char*> routes[] = {
        {&named_a, "editInterface"}, {&named_b, "theaterInterface"}, {&unnamed_a, "page2"}, {&unnamed_b, "page3"}};
    for (const auto& [page, route] : routes) {
        EXPECT_EQ(shell.route_of(page), route);
        EXPECT_NE(shell.rail->widget(route), nullptr);
    }
    // The first page added becomes current, with its entry checked, without a call to switchTo.
    EXPECT_EQ(shell.stackedWidget->currentWidget(), &named_a);
    EXPECT_TRUE(edit->isChecked());
    EXPECT_EQ(edit->toolTip(), "Edit");
    shell.switchTo(&named_b);
    EXPECT_TRUE(theater->isChecked());
    EXPECT_FALSE(edit->isChecked());
    fourth->click();  // added after the others, in the bottom group
    EXPECT_EQ(shell.stackedWidget->currentWidget(), &unnamed_b);
    EXPECT_TRUE(fourth->isChecked());
    EXPECT_FALSE(theater->isChecked());
    // A click on a checkable button would normally uncheck it, and no page change follows here to
    // set the check again.
    fourth->click();  // the current page's own entry stays checked
    EXPECT_TRUE(fourth->isChecked());
    // This widget was never added as a page, so switchTo has to leave the current page in place.
    QWidget stranger;
    shell.switchTo(&stranger);
    EXPECT_EQ(shell.stackedWidget->currentWidget(), &unnamed_b);
    third->click();
    EXPECT_EQ(shell.stackedWidget->currentWidget(), &unnamed_a);
    // Neither the rail nor switchTo is involved, so the check can only follow from the stack's own
    // change.
    shell.stackedWidget->setCurrentIndex(0);  // direct use of the stack
    EXPECT_TRUE(edit->isChecked());
    EXPECT_FALSE(third->isChecked());
}

TEST(ShellWindow, BackdropStaysUpUntilTheLastDistinctOwnerLeaves) {
    ShellWindow shell;
    shell.resize(800, 600);
    shell.show();
    QObject a, b;
    QWidget* wa = reinterpret_cast<QWidget*>(&a);
    QWidget* wb = reinterpret_cast<QWidget*>(&b);
    struct Step {
        QWidget* owner;
        bool shown;
        bool scrim_visible;
    };
    // An owner that never came is ignored, and wa coming twice counts once, so one departure
    // removes it. The scrim then stays for wb, goes when wb leaves, and a repeated departure
    // changes nothing.
    const Step steps[] = {{wb, false, false}, {wa, true, true},  {wa, true, true},   {wb, true, true},
                          {wa, false, true},  {wb, false, false}, {wa, false, false}};
    for (const Step& step : steps) {
        shell.set_modal_backdrop(step.owner, step.shown);
        EXPECT_EQ(shell.scrim->isVisible(), step.scrim_visible);
    }
    EXPECT_EQ(shell.backdrop_owner_count(), 0);
    // The backdrop goes up before the resize, so the check below covers a visible scrim that has
    // to grow with the shell.
    shell.set_modal_backdrop(wa, true);
    shell.resize(900, 650);
    QApplication::processEvents();
    EXPECT_EQ(shell.scrim->geometry(), shell.rect());
}

TEST(ShellWindow, ModalFramelessDialogRaisesTheBackdrop) {
    ShellWindow shell;
    shell.show();
    auto* dialog = new FramelessDialog(&shell);
    // Qt applies a change of modality only when a window is shown, so it has to be set before
    // show.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    // The test does not call set_modal_backdrop: showing and hiding the dialog is enough to raise
    // and drop the backdrop.
    EXPECT_TRUE(shell.scrim->isVisible());
    dialog->hide();
    EXPECT_FALSE(shell.scrim->isVisible());
    // Without a modality the dialog leaves the shell usable, so no scrim may appear.
    auto* modeless = new FramelessDialog(&shell);
    modeless->show();
    EXPECT_FALSE(shell.scrim->isVisible());
}

TEST(ShellWindow, WindowIconFillsTheBrand) {
    ShellWindow shell;
    EXPECT_TRUE(shell.appBar->brand->pixmap().isNull());
    QPixmap red(32, 32);
    red.fill(Qt::red);
    shell.setWindowIcon(QIcon(red));
    // The 32 px icon is scaled to 24 logical pixels. deviceIndependentSize divides by the pixel
    // ratio, so the check also holds on a high-density screen.
    EXPECT_EQ(shell.appBar->brand->pixmap().deviceIndependentSize().toSize(), QSize(24, 24));
    EXPECT_EQ(shell.appBar->brand->pixmap().toImage().pixelColor(5, 5), QColor(Qt::red));
    QPixmap blue(32, 32);
    blue.fill(Qt::blue);
    // A second icon shows that the brand follows later changes and does not keep the first
    // picture.
    shell.setWindowIcon(QIcon(blue));
    EXPECT_EQ(shell.appBar->brand->pixmap().toImage().pixelColor(5, 5), QColor(Qt::blue));
}
