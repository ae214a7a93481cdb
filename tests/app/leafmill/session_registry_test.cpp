/*
 * Checks how the registry forgets sessions by idle time, by maximum count and by explicit removal.
 * Most tests drive a hand-set clock through Fixture, add sessions, move the time and then look at
 * get() and size(). Since get() sweeps and also renews the entry it finds, the order of the
 * lookups is part of what is tested.
 */
#include "app/leafmill/session_registry.h"

#include <gtest/gtest.h>

namespace leafmill {
namespace {

struct Session {
    int n;
};

struct Fixture {
    double now = 0;
    // The clock lambda captures this, so the Fixture must outlive the registry and stay at the
    // same address.
    IdleSessionRegistry<Session> make(std::optional<double> idle, std::optional<long long> max) {
        return IdleSessionRegistry<Session>({idle, max, [this] { return now; }});
    }
};

auto session(int n) { return std::make_shared<Session>(Session{n}); }

TEST(IdleSessionRegistryTest, WithoutOptionsNothingIsForgotten) {
    IdleSessionRegistry<Session> reg;
    for (int i = 0; i < 20; ++i) reg.add("s" + std::to_string(i), session(i));
    EXPECT_EQ(reg.size(), 20u);
    EXPECT_EQ(reg.get("s0")->n, 0);
    reg.remove("s0");
    EXPECT_EQ(reg.get("s0"), nullptr);
}

TEST(IdleSessionRegistryTest, IdleLimitIsStrict) {
    Fixture f;
    auto reg = f.make(10, std::nullopt);
    f.now = 100;
    reg.add("a", session(1));
    f.now = 110;
    ASSERT_NE(reg.get("a"), nullptr);  // exactly idle_seconds old stays
    // Even counted from the lookup at 110, the entry is 10.5 s old, which is over the limit of 10.
    f.now = 120.5;
    EXPECT_EQ(reg.get("a"), nullptr);
    EXPECT_EQ(reg.size(), 0u);
}

TEST(IdleSessionRegistryTest, IdleEntriesCountUntilSwept) {
    Fixture f;
    auto reg = f.make(10, std::nullopt);
    reg.add("a", session(1));
    // The entry is 50 s old against a limit of 10, yet size() and remove() of another id leave it
    // in place; the get() below is what sweeps it.
    f.now = 50;
    EXPECT_EQ(reg.size(), 1u);
    reg.remove("other");
    EXPECT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg.get(nlohmann::ordered_json(42)), nullptr);  // non-text id still sweeps
    EXPECT_EQ(reg.size(), 0u);
}

TEST(IdleSessionRegistryTest, MaximumDropsLeastRecentlyTouched) {
    Fixture f;
    auto reg = f.make(std::nullopt, 2);
    auto add = [&](const char* id) {
        f.now += 1;
        reg.add(id, session(0));
    };
    // The touches fall at 1, 2 and 3, so adding C pushes out A, the oldest.
    add("A");
    add("B");
    add("C");
    EXPECT_EQ(reg.get("A"), nullptr);
    EXPECT_NE(reg.get("B"), nullptr);
    EXPECT_NE(reg.get("C"), nullptr);

    auto reg2 = f.make(std::nullopt, 2);
    reg2.add("A", session(0));
    reg2.add("B", session(0));
    f.now += 1;
    // This lookup is made for its side effect: it renews A, leaving B as the one to drop when C
    // arrives.
    reg2.get("A");
    reg2.add("C", session(0));
    EXPECT_NE(reg2.get("A"), nullptr);
    EXPECT_EQ(reg2.get("B"), nullptr);
    EXPECT_NE(reg2.get("C"), nullptr);

    auto none = f.make(std::nullopt, 0);
    // With a maximum of 0 the new entry itself is dropped at once.
    none.add("X", session(0));
    EXPECT_EQ(none.size(), 0u);
}

TEST(IdleSessionRegistryTest, AFullStoreForgetsOnlySessionsIdleLongEnough) {
    Fixture f;
    // The fourth option is how long a session must have been idle before a full store may drop it
    // to make room.
    IdleSessionRegistry<Session> reg({std::nullopt, 2, [&f] { return f.now; }, 100});
    EXPECT_TRUE(reg.add("A", session(1)));
    f.now = 10;
    EXPECT_TRUE(reg.add("B", session(2)));
    // A was touched at 0 and B at 10, so neither has reached 100 s; add() returns false and keeps
    // both.
    f.now = 99;
    EXPECT_FALSE(reg.add("C", session(3))) << "A was touched 99 s ago";
    EXPECT_EQ(reg.get("C"), nullptr);
    EXPECT_EQ(reg.size(), 2u);
    EXPECT_TRUE(reg.add("B", session(4))) << "replacing a held id needs no room";
    EXPECT_EQ(reg.get("B")->n, 4);
    // Exactly 100 s is enough here, unlike the idle limit, which has to be exceeded.
    f.now = 100;
    EXPECT_TRUE(reg.add("C", session(5))) << "A has been idle 100 s";
    EXPECT_EQ(reg.get("A"), nullptr);
    EXPECT_NE(reg.get("B"), nullptr);
    EXPECT_NE(reg.get("C"), nullptr);

    IdleSessionRegistry<Session> none({std::nullopt, 0, [&f] { return f.now; }, 100});
    // An empty store with no capacity has nothing to forget, so the add is refused.
    EXPECT_FALSE(none.add("X", session(0)));
    EXPECT_EQ(none.size(), 0u);
}

TEST(IdleSessionRegistryTest, ReAddReplacesAndRefreshes) {
    Fixture f;
    auto reg = f.make(std::nullopt, 2);
    reg.add("A", session(1));
    reg.add("B", session(2));
    // The clock stays at 0 throughout, so recency follows the order of touches and not the time
    // stamps. Adding A again moves it behind B without taking a second slot.
    reg.add("A", session(3));
    EXPECT_EQ(reg.size(), 2u);
    reg.add("C", session(4));  // B is now least recent
    EXPECT_EQ(reg.get("B"), nullptr);
    EXPECT_EQ(reg.get("A")->n, 3);
}

TEST(IdleSessionRegistryTest, RemoveOfUnknownOrNonTextChangesNothing) {
    IdleSessionRegistry<Session> reg;
    reg.add("A", session(1));
    reg.remove("nope");
    reg.remove(nlohmann::ordered_json(1));
    reg.remove(nlohmann::ordered_json(nullptr));
    EXPECT_EQ(reg.size(), 1u);
}

TEST(IdleSessionRegistryTest, SweepStopsAtFirstFreshEntry) {
    Fixture f;
    auto reg = f.make(10, std::nullopt);
    f.now = 100;
    reg.add("fresh-front", session(1));
    f.now = 50;  // clock goes backwards
    reg.add("older-behind", session(2));
    // Stopping early is sound while the clock runs forward, because entries in touch order are
    // then also in time order.
    f.now = 105;  // oldest allowed 95: front (100) is fresh, entry behind (50) survives
    EXPECT_NE(reg.get("older-behind"), nullptr);
    EXPECT_EQ(reg.size(), 2u);
}

TEST(IdleSessionRegistryTest, ClockFailurePropagatesAndReleasesLock) {
    // Captured by reference, so the same registry can have a working clock for add() and a failing
    // one for get().
    bool boom = false;
    IdleSessionRegistry<Session> reg({5, std::nullopt, [&] {
                                          if (boom) throw std::runtime_error("clock");
                                          return 0.0;
                                      }});
    reg.add("a", session(1));
    boom = true;
    EXPECT_THROW(reg.get("a"), std::runtime_error);
    EXPECT_EQ(reg.size(), 1u);  // would deadlock if the mutex were still held elsewhere
}

}  // namespace
}  // namespace leafmill
