/*
 * Checks how subtitle windows are tied to physical displays and how that tie survives display
 * objects being deleted, rebuilt or unplugged. Plain QObjects with screen properties play the
 * displays, and a small rig feeds them to the service through callbacks. Two ways of catching up
 * are contrasted: asking for a window's screen can re-attach it to a rebuilt object with the same
 * display key, whereas a refresh or removal drops the assignment. Signal spies count assignment
 * and availability changes separately, because not every change emits both.
 */
#include "app/core/subtitle_screen_assignment_service.h"

#include <QRect>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace tarvo::core;

namespace {

// A stand-in display: a QObject with the read-only properties of a screen.
std::unique_ptr<QObject> display(const char* name, const char* serial = "", QRect geometry = QRect(0, 0, 1920, 1080),
                                 double ratio = 1.0) {
    auto s = std::make_unique<QObject>();
    s->setProperty("name", QString::fromUtf8(name));
    s->setProperty("serialNumber", QString::fromUtf8(serial));
    s->setProperty("manufacturer", QString());
    s->setProperty("model", QStringLiteral("M"));
    s->setProperty("geometry", geometry);
    s->setProperty("devicePixelRatio", ratio);
    return s;
}

// The callbacks read these fields when they are called, so a test can change the screen list or
// main screen after build(). The pointers are not owned; each test keeps its displays alive or
// deletes them on purpose.
struct Rig {
    std::vector<QObject*> screens;
    QObject* main = nullptr;
    std::unique_ptr<SubtitleScreenAssignmentService> service;
    void build() {
        service = std::make_unique<SubtitleScreenAssignmentService>([this] { return main; }, [this] { return screens; },
                                                                    false);
    }
};

// Returns the exception text, or an empty string if nothing was thrown.
QString what(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace

TEST(DisplayIdentity, SignalSizeAndKey) {
    EXPECT_EQ(detected_output_pixel_size(nullptr), std::nullopt);
    // Pixel sizes are geometry times ratio, with halves going to the even number: 1366 * 1.25 =
    // 1707.5 gives 1708, but 10 * 1.25 = 12.5 gives 12. An empty geometry is raised to 1x1. Ratios
    // of zero or negative infinity count as 1.0, while positive infinity and NaN give no size.
    const struct {
        QRect geometry;
        double ratio;
        std::optional<std::pair<int, int>> size;
    } cases[] = {{QRect(0, 0, 1512, 982), 2.0, std::make_pair(3024, 1964)},
                 {QRect(0, 0, 1366, 10), 1.25, std::make_pair(1708, 12)},
                 {QRect(0, 0, 1367, 10), 1.5, std::make_pair(2050, 15)},
                 {QRect(0, 0, 0, 0), 1.0, std::make_pair(1, 1)},
                 {QRect(0, 0, 100, 100), 0.0, std::make_pair(100, 100)},
                 {QRect(0, 0, 100, 100), -std::numeric_limits<double>::infinity(), std::make_pair(100, 100)},
                 {QRect(0, 0, 100, 100), std::numeric_limits<double>::infinity(), std::nullopt},
                 {QRect(0, 0, 100, 100), std::nan(""), std::nullopt}};
    for (const auto& c : cases) {
        auto s = display("D", "", c.geometry, c.ratio);
        EXPECT_EQ(detected_output_pixel_size(s.get()), c.size) << c.ratio;
    }
    QObject bare;
    EXPECT_EQ(detected_output_pixel_size(&bare), std::nullopt) << "no geometry";

    auto s = display("DELL", "");
    EXPECT_EQ(_screen_key(ScreenHandle(s.get())), (DisplayKey{"DELL", "", "", "M"}));
    ScreenHandle handle(s.get());
    // The handle outlives its display: it then reports itself dead and yields an empty key.
    s.reset();
    EXPECT_FALSE(_is_alive(handle));
    EXPECT_EQ(_screen_key(handle), DisplayKey{});
    // A handle that never held a screen counts as alive, which keeps "no screen" apart from
    // "screen was deleted".
    EXPECT_TRUE(_is_alive(ScreenHandle()));
}

TEST(ScreenAssignment, ConflictsTransfersAndValidation) {
    auto a = display("A", "1");
    auto b = display("B", "2");
    Rig rig;
    rig.screens = {a.get(), b.get()};
    rig.build();
    auto& svc = *rig.service;
    QSignalSpy changed(&svc, &SubtitleScreenAssignmentService::assignmentChanged);
    QSignalSpy availability(&svc, &SubtitleScreenAssignmentService::screenAvailabilityChanged);

    svc.assign(2, a.get());
    EXPECT_EQ(changed.size(), 1);
    svc.assign(2, a.get());
    EXPECT_EQ(changed.size(), 1) << "same object again changes nothing";
    // The error carries both window ids, so try/catch is used here to inspect them.
    try {
        svc.assign(1, a.get());
        FAIL() << "expected a conflict";
    } catch (const ScreenAssignmentConflictError& e) {
        EXPECT_EQ(e.requested_window_id, 1);
        EXPECT_EQ(e.occupied_window_id, 2);
        EXPECT_EQ(QString::fromUtf8(e.what()), "该物理屏幕已分配给字幕窗口 2");
    }
    changed.clear();
    availability.clear();
    // The third argument permits taking the screen from its holder. Window 2 is told of its loss
    // before window 1 is told of its gain, and availability is announced once for the whole
    // transfer.
    svc.assign(1, a.get(), true);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0][0].toInt(), 2);
    EXPECT_EQ(changed[0][1].value<QObject*>(), nullptr);
    EXPECT_EQ(changed[1][1].value<QObject*>(), a.get());
    EXPECT_EQ(availability.size(), 1);
    EXPECT_EQ(svc.assigned_screen(2), nullptr);

    // 0 and 4 lie just outside the valid window ids 1 to 3.
    for (int bad : {0, 4}) {
        EXPECT_EQ(what([&] { svc.assigned_screen(bad); }), QStringLiteral("无效的字幕窗口编号: %1").arg(bad));
        EXPECT_EQ(what([&] { svc.unassign(bad); }), QStringLiteral("无效的字幕窗口编号: %1").arg(bad));
    }
    EXPECT_EQ(what([&] { svc.assign(1, nullptr, true); }), "物理屏幕不能为空");

    // Eligible screens leave out the main screen and those already assigned.
    rig.main = a.get();
    svc.assign(1, b.get());  // releases A without a signal naming it
    EXPECT_TRUE(svc.eligible_screens().empty()) << "A is main, B is taken";
    rig.main = nullptr;
    EXPECT_EQ(svc.eligible_screens(), std::vector<QObject*>{a.get()});

    changed.clear();
    svc.assign(3, a.get());
    svc.clear();
    // One signal comes from assigning window 3 and two from clear(). Window 1 keeps its earlier
    // place although it moved from A to B.
    ASSERT_EQ(changed.size(), 3);
    EXPECT_EQ(changed[1][0].toInt(), 1) << "clear walks windows in first-entered order";
    EXPECT_EQ(changed[2][0].toInt(), 3);
    EXPECT_TRUE(svc.all_assignments().empty());
}

TEST(ScreenAssignment, FollowsRebuiltScreenObjects) {
    auto old_a = display("A", "1");
    auto b = display("B", "2");
    Rig rig;
    rig.screens = {old_a.get(), b.get()};
    rig.build();
    auto& svc = *rig.service;
    svc.assign(1, old_a.get());
    auto new_a = display("A", "1");  // same display, new object
    old_a.reset();
    // The list now holds the new object only; leaving the old pointer in it would hand the service
    // a deleted screen.
    rig.screens = {new_a.get(), b.get()};

    // While stale, the display counts as taken by window 1.
    EXPECT_EQ(svc.assigned_window(ScreenHandle(new_a.get())), 1);
    // Occupancy is judged by display key, so the new object conflicts although the assignment
    // still refers to the deleted one.
    EXPECT_THROW(svc.assign(2, new_a.get()), ScreenAssignmentConflictError);
    EXPECT_EQ(svc.all_assignments()[0].second, nullptr) << "still the deleted object";

    QSignalSpy changed(&svc, &SubtitleScreenAssignmentService::assignmentChanged);
    QSignalSpy availability(&svc, &SubtitleScreenAssignmentService::screenAvailabilityChanged);
    // This query repairs the assignment: it finds the listed object with the same key, attaches it
    // and emits assignmentChanged. Availability stays quiet since the display itself is the same.
    EXPECT_EQ(svc.assigned_screen(1), new_a.get());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][1].value<QObject*>(), new_a.get());
    EXPECT_EQ(availability.size(), 0);

    // Gone for good: dropped with both signals.
    rig.screens = {b.get()};
    new_a.reset();
    EXPECT_EQ(svc.assigned_screen(1), nullptr);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(availability.size(), 1);

    // An empty display key is never re-attached.
    auto nameless = std::make_unique<QObject>();
    // Neither name nor serial number is set, so nothing identifies this display once its object is
    // gone.
    nameless->setProperty("geometry", QRect(0, 0, 10, 10));
    svc.assign(3, nameless.get());
    nameless.reset();
    EXPECT_EQ(svc.assigned_screen(3), nullptr);
}

TEST(ScreenAssignment, HotPlugAndRefresh) {
    auto a = display("A", "1");
    auto b = display("B", "2");
    Rig rig;
    rig.screens = {a.get()};
    rig.build();
    auto& svc = *rig.service;
    QSignalSpy changed(&svc, &SubtitleScreenAssignmentService::assignmentChanged);
    QSignalSpy availability(&svc, &SubtitleScreenAssignmentService::screenAvailabilityChanged);
    // The rig's list still contains only A, so B becomes known through this handler alone. Adding
    // it twice announces availability twice but stores it once.
    svc._on_screen_added(b.get());
    svc._on_screen_added(b.get());
    EXPECT_EQ(availability.size(), 2);
    EXPECT_EQ(svc.eligible_screens().size(), 2u) << "no duplicate";
    svc.assign(2, b.get());
    availability.clear();
    changed.clear();
    // Refreshing with the same objects leaves assignments alone and still announces availability.
    svc.refresh_screens(std::vector<QObject*>{a.get(), b.get()});
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(availability.size(), 1);
    svc._on_screen_removed(b.get());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 2);
    EXPECT_EQ(availability.size(), 2);
    svc.assign(1, a.get());
    // Same name and serial number in a different object, which assigned_screen() would have
    // matched but refresh_screens() does not.
    auto a2 = display("A", "1");
    svc.refresh_screens(std::vector<QObject*>{a2.get()});
    EXPECT_EQ(svc.assigned_screen(1), nullptr) << "refresh drops, never re-attaches";

    // A window whose screen object was deleted loses it on the next refresh
    // that no longer lists that object.
    auto c = display("C", "3");
    svc.refresh_screens(std::vector<QObject*>{a2.get(), c.get()});
    svc.assign(3, c.get());
    // Deleted while assigned, so the refresh has to release window 3 without the object it was
    // holding.
    c.reset();
    changed.clear();
    svc.refresh_screens(std::vector<QObject*>{a2.get()});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 3);
    EXPECT_TRUE(svc.all_assignments().empty() ||
                std::none_of(svc.all_assignments().begin(), svc.all_assignments().end(),
                             [](const auto& e) { return e.first == 3; }));
}
