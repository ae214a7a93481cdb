/*
 * Checks the native widget kit by building widgets directly and reading back their state: label
 * fonts, button arguments, card clicks, the segmented switch, menu flags and the generated style
 * sheet. Dynamic properties such as textRole and variant matter here because style sheet rules
 * select on them. Clicks come from hand-made events or from click(), both handled synchronously,
 * so a signal count can be read on the next line. The last test replaces the style sheet of the
 * shared application object and leaves the light theme in place for tests that run after it.
 */
#include "app/ui/native.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ui/theme.h"

using namespace tarvo::ui::native;

TEST(KitLabels, TypeRolesAndFonts) {
    BodyLabel body;
    EXPECT_TRUE(body.text().isEmpty());
    EXPECT_EQ(body.parent(), nullptr);
    EXPECT_EQ(body.font().pixelSize(), 13);
    EXPECT_EQ(body.font().weight(), QFont::Normal);
    EXPECT_EQ(body.property("textRole").toString(), "body");
    CaptionLabel caption("c");
    EXPECT_EQ(caption.font().pixelSize(), 12);
    EXPECT_EQ(caption.property("textRole").toString(), "caption");
    QWidget parent;
    // The family is set on the parent before the label is built. The later family check then shows
    // that the kit puts size and weight on top of the inherited font; a font made from scratch
    // would lose the parent's family.
    QFont family = parent.font();
    family.setFamily("DejaVu Serif");
    parent.setFont(family);
    StrongBodyLabel strong(&parent);
    EXPECT_TRUE(strong.text().isEmpty());
    EXPECT_EQ(strong.parent(), &parent);
    EXPECT_EQ(strong.font().weight(), QFont::DemiBold);
    EXPECT_EQ(strong.font().family(), "DejaVu Serif");
    EXPECT_EQ(strong.property("textRole").toString(), "strong");
    // Style sheets select these by their bare class names.
    EXPECT_STREQ(CardWidget::staticMetaObject.className(), "CardWidget");
    // moc includes the namespace in className(), so moving one of these classes into a namespace
    // would fail the comparison and stop its style sheet selector from matching.
    EXPECT_STREQ(PlainTextEdit::staticMetaObject.className(), "PlainTextEdit");
    EXPECT_STREQ(BodyLabel::staticMetaObject.className(), "BodyLabel");
}

TEST(KitButtons, ArgumentFormsAndVariants) {
    QWidget p1, p2;
    QPixmap a(8, 8), b(8, 8);
    a.fill(Qt::red);
    b.fill(Qt::blue);
    // QIcon has no equality operator, so the icons are compared by cacheKey(), which copies of an
    // icon share and which differs between A and B.
    const QIcon A(a), B(b);
    const QString T = "text";
    // One positional argument list with the text, parent and icon it must resolve to. A nullopt
    // icon means that no icon was recognised.
    struct Case {
        std::vector<ButtonArg> ordered;
        QString text;
        QWidget* parent;
        std::optional<qint64> icon;
    };
    // Text counts only in first place or right after a leading icon: {&p1, T} yields an empty
    // text, while {A, T, &p1} yields T. An icon is also accepted after the parent, as in {&p1, A}.
    // When two icons are given the later one wins, so {A, T, &p1, B} ends with B.
    const std::vector<Case> cases = {
        {{}, "", nullptr, std::nullopt},
        {{T}, T, nullptr, std::nullopt},
        {{T, &p1}, T, &p1, std::nullopt},
        {{T, &p1, A}, T, &p1, A.cacheKey()},
        {{T, A}, T, nullptr, A.cacheKey()},
        {{A, T, &p1}, T, &p1, A.cacheKey()},
        {{A, &p1}, "", &p1, A.cacheKey()},
        {{&p1, T}, "", &p1, std::nullopt},
        {{&p1, A}, "", &p1, A.cacheKey()},
        {{A, T, &p1, B}, T, &p1, B.cacheKey()},
        {{T, T}, T, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        const ButtonArgs args = _button_args(c.ordered);
        EXPECT_EQ(args.text, c.text);
        EXPECT_EQ(args.parent, c.parent);
        EXPECT_EQ(args.icon ? std::optional<qint64>(args.icon->cacheKey()) : std::nullopt, c.icon);
    }
    // The second and third parameters are the named parent and icon. A parent in the positional
    // list beats the named one, so p2 wins over p1, while the named icon fills the place the list
    // left open.
    const ButtonArgs named = _button_args({&p2}, &p1, A);
    EXPECT_EQ(named.parent, &p2);
    EXPECT_EQ(named.icon->cacheKey(), A.cacheKey());

    PushButton plain;
    EXPECT_TRUE(plain.text().isEmpty());
    EXPECT_TRUE(plain.icon().isNull());
    // A button without an explicit variant must still carry the property, because a rule that
    // selects on variant cannot match a button lacking it.
    EXPECT_EQ(plain.property("variant").toString(), "secondary");
    EXPECT_EQ(plain.cursor().shape(), Qt::PointingHandCursor);
    QWidget dialog;
    PrimaryPushButton primary("Go", &dialog);
    EXPECT_EQ(primary.text(), "Go");
    EXPECT_EQ(primary.parent(), &dialog);
    EXPECT_EQ(primary.property("variant").toString(), "primary");
}

TEST(KitCard, LeftReleaseInsideClicks) {
    CardWidget card;
    card.resize(100, 50);
    card.show();
    QSignalSpy clicks(&card, &CardWidget::clicked);
    // Only a release is sent, with no press before it, so the card has to decide on a click from
    // the release event alone. The buttons argument is NoButton because a release event reports
    // the state after the button went up.
    auto release = [&](QPointF at, Qt::MouseButton button) {
        QMouseEvent event(QEvent::MouseButtonRelease, at, card.mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&card, &event);
    };
    release({10, 10}, Qt::LeftButton);
    release({10, 10}, Qt::RightButton);
    release({10, 10}, Qt::MiddleButton);
    // The card is 100 wide, so x = 150 is clearly outside. The expected total of 2 is the plain
    // left release plus exactly one of the two fractional edge points; truncating them to 0 and 99
    // would put both inside and give 3.
    release({-0.4, 10}, Qt::LeftButton);
    release({99.6, 10}, Qt::LeftButton);
    release({150, 10}, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 2);
    // Without this attribute a plain QWidget subclass does not paint the background its style
    // sheet gives it.
    EXPECT_TRUE(card.testAttribute(Qt::WA_StyledBackground));
}

TEST(SegmentedSwitch, ClicksSignalCodeDoesNot) {
    SegmentedWidget sw;
    EXPECT_EQ(sw.objectName(), "segmentedWidget");
    // With no items there is no current key, so callers must test the optional before
    // dereferencing it.
    EXPECT_FALSE(sw.currentRouteKey());
    QSignalSpy changes(&sw, &SegmentedWidget::currentItemChanged);
    std::vector<QString> log;
    // The first item added becomes current without a signal and without running its callback. The
    // callback dereferences currentRouteKey(), so a click has to update the key before it calls
    // back.
    sw.addItem("a", "A", [&] { log.push_back("a:" + *sw.currentRouteKey()); });
    EXPECT_EQ(sw.currentRouteKey(), std::optional<QString>("a"));
    EXPECT_TRUE(sw.items.at("a")->isChecked());
    EXPECT_EQ(sw.items.at("a")->property("segment").toBool(), true);
    // This callback changes the selection while the click on b is still being handled, so the
    // switch must not overwrite the key or the checked button after the callback returns.
    sw.addItem("b", "B", [&] {
        log.push_back("b:" + *sw.currentRouteKey());
        sw.setCurrentItem("a");  // put back from inside the click
    });
    sw.addItem("c", "C");
    EXPECT_EQ(sw.currentRouteKey(), std::optional<QString>("a"));
    EXPECT_EQ(changes.count(), 0);

    // Item c has no callback, so a click must work without one. takeFirst() also empties the spy,
    // which lets the next count start from zero.
    sw.items.at("c")->click();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.takeFirst().at(0).toString(), "c");
    sw.items.at("c")->click();
    EXPECT_EQ(changes.count(), 0);
    // The first click moves from c to a and signals. The second changes nothing and stays silent,
    // yet the callback runs both times, which is why the log holds "a:a" twice.
    sw.items.at("a")->click();
    sw.items.at("a")->click();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(log, (std::vector<QString>{"a:a", "a:a"}));
    changes.clear();
    // The click makes b current and signals once, then the callback logs "b:b" and puts a back.
    // That return is made by code, so it adds no second signal, but key and checked button must
    // both be a again.
    sw.items.at("b")->click();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(sw.currentRouteKey(), std::optional<QString>("a"));
    EXPECT_TRUE(sw.items.at("a")->isChecked());
    EXPECT_EQ(log.back(), "b:b");
    // An unknown key is ignored instead of clearing the selection. The known key c is then
    // selected silently, so the count stays at the 1 left by the click on b.
    sw.setCurrentItem("zzz");
    sw.setCurrentItem("c");
    EXPECT_EQ(sw.currentRouteKey(), std::optional<QString>("c"));
    EXPECT_EQ(changes.count(), 1);

    // A key added twice: the older button selects the key, checking the newer.
    QPushButton* older = sw.items.at("c");
    QPushButton* newer = sw.addItem("c", "C2");
    // Moving away from c first makes the click on the older button a real change of selection.
    sw.setCurrentItem("a");
    older->click();
    EXPECT_TRUE(newer->isChecked());
}

TEST(RoundMenu, TreatsEveryMenuBelowAtTheTime) {
    QMenu menu;
    QMenu* sub = menu.addMenu("sub");
    QMenu* deeper = sub->addMenu("deeper");
    // The menu passed in is also returned, so the call can be wrapped around an expression. The
    // loop checks three levels, because treating only direct submenus would miss the deepest one.
    EXPECT_EQ(round_menu(&menu), &menu);
    for (QMenu* m : {&menu, sub, deeper}) {
        EXPECT_TRUE(m->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(m->windowFlags() & Qt::NoDropShadowWindowHint);
        EXPECT_TRUE(m->testAttribute(Qt::WA_TranslucentBackground));
    }
    // The flags are set once, on the menus that exist at the time of the call. Code that adds
    // submenus afterwards has to call round_menu again.
    QMenu* later = menu.addMenu("later");
    EXPECT_FALSE(later->windowFlags() & Qt::FramelessWindowHint);
}

TEST(KitSheet, ApplicationSheetCarriesTheKitRules) {
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_TRUE(qApp->styleSheet().contains("QLabel[textRole=\"caption\"] { color: #A3B4AA; }"));
    CaptionLabel caption("x");
    // Polishing resolves the style sheet without showing the widget. Before that the palette would
    // not yet hold the colour from the rule.
    caption.ensurePolished();
    EXPECT_EQ(caption.palette().color(QPalette::WindowText), QColor("#A3B4AA"));
    // Applying the other theme must produce the same rule with that theme's caption colour.
    tarvo::ui::apply(qApp, QStringLiteral("light"));
    EXPECT_TRUE(qApp->styleSheet().contains("QLabel[textRole=\"caption\"] { color: #52695F; }"));
}
