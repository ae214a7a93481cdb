/*
 * Tests the session table with a clock the test sets by hand, and with real waiting where a step
 * has to time out. Entries are small files on disk that are filed in the table, then looked up,
 * run and removed, and refusals are compared by their code. Steps that must outlast the limit
 * block on a promise, which fixes the order of time-out, removal and step end. The last test lets
 * a lifespan object reap in the background.
 */
#include "sheetgate/lifespan.h"
#include "sheetgate/session_table.h"
#include "fake_owner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace sheetgate;
using namespace std::chrono_literals;

// Other exception types pass through and fail the test, so an unexpected error is not taken for a
// refusal.
std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const PdfImportReviewError& e) {
        return e.code();
    }
    return "";
}

using Owner = sheetgate_test::FakeOwner;

class SessionTable : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder name, so one test's TearDown does not delete
        // another's files.
        dir = std::filesystem::temp_directory_path() /
              ("sheetgate-table-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        SheetgatePolicy policy;
        // Blocked steps wait this limit out in real time, since `now` stands still meanwhile; a
        // larger value would slow the tests.
        policy.operation_seconds = 0.2;
        table = SheetgateSessions::make(policy, [this] { return now; });
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Files an entry with its own file, numbered by `count`. With `started` false the owner stays
    // null, which makes the entry pending: a plain lookup refuses it.
    std::shared_ptr<Entry> filed(bool started = true) {
        const auto path = dir / ("u" + std::to_string(count++) + ".pdf");
        std::ofstream(path) << "%PDF-";
        auto entry = std::make_shared<Entry>(path, nullptr);
        if (started) {
            auto owner = std::make_shared<Owner>();
            owner->id = entry->sid;
            entry->owner = owner;
        }
        table->file(entry);
        return entry;
    }

    std::filesystem::path dir;
    std::shared_ptr<SheetgateSessions> table;
    double now = 1000;
    int count = 0;
};

TEST_F(SessionTable, LookupsOfPendingUnknownAndIdleEntries) {
    const auto pending = filed(false);
    EXPECT_EQ(pending->sid.size(), 36u);
    EXPECT_EQ(code_of([&] { table->get(pending->sid); }), "SESSION_UNAVAILABLE");
    // The second argument lets a lookup return a pending entry; it does not shut out started ones,
    // as the check on `started` below shows.
    EXPECT_EQ(table->get(pending->sid, true), pending);
    const auto started = filed();
    EXPECT_EQ(table->get(started->sid, true), started);
    // Ids are JSON values, so a number or null has to end in the same refusal as an unknown id,
    // not in a JSON type error.
    EXPECT_EQ(code_of([&] { table->get(Json(7)); }), "SESSION_UNAVAILABLE");
    EXPECT_EQ(code_of([&] { table->get(Json()); }), "SESSION_UNAVAILABLE");

    now += 1800;  // idle exactly the limit: still there
    EXPECT_EQ(table->get(started->sid), started);
    // 2800 + 1800.001 is past the limit even if the lookup at 2800 counted as use.
    now += 1800.001;
    EXPECT_EQ(code_of([&] { table->get(started->sid); }), "SESSION_UNAVAILABLE");
    EXPECT_FALSE(std::filesystem::exists(started->path));
    EXPECT_TRUE(started->cancelled);
}

TEST_F(SessionTable, OneStepAtATimeAndARemovedEntryLosesItsResult) {
    const auto a = filed();
    const auto b = filed();
    std::promise<void> release;
    // Shared, so that the step can hold its own copy by value. The step is still waiting after
    // `run` has timed out.
    std::shared_future<void> gate = release.get_future().share();
    std::thread waiting([&] {
        // The final `true` keeps the entry after its time-out. `run` blocks its caller, hence the
        // extra thread.
        EXPECT_EQ(code_of([&] { table->run(a, [gate] { gate.wait(); return Json(1); }, true); }), "IMPORT_TIMEOUT");
    });
    while (![&] { std::lock_guard g(table->lock); return a->running; }()) std::this_thread::sleep_for(1ms);
    // The slot belongs to the whole table: b is refused although a is the entry running, and b is
    // not marked as running.
    EXPECT_EQ(code_of([&] { table->run(b, [] { return Json(2); }); }), "IMPORT_BUSY");
    EXPECT_FALSE(b->running);
    waiting.join();
    // Kept after its time-out, but busy until the step ends.
    EXPECT_EQ(table->get(a->sid), a);
    EXPECT_EQ(code_of([&] { table->run(b, [] { return Json(2); }); }), "IMPORT_BUSY");
    table->remove(a->sid);
    EXPECT_TRUE(std::filesystem::exists(a->path)) << "the running step's file stays";
    // The end of the step now deletes the file that `remove` had to leave; the loop waits for that
    // before the check.
    release.set_value();
    while (![&] { std::lock_guard g(table->lock); return !a->running; }()) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(std::filesystem::exists(a->path));
    EXPECT_EQ(table->run(b, [] { return Json(2); }), Json(2));
    table->remove(a->sid);  // twice: nothing more

    // Without keep_on_timeout the entry goes with its time-out.
    std::promise<void> second;
    std::shared_future<void> later = second.get_future().share();
    EXPECT_EQ(code_of([&] { table->run(b, [later] { later.wait(); return Json(); }); }), "IMPORT_TIMEOUT");
    EXPECT_EQ(code_of([&] { table->get(b->sid); }), "SESSION_UNAVAILABLE");
    second.set_value();
    while (![&] { std::lock_guard g(table->lock); return !b->running; }()) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(std::filesystem::exists(b->path));
}

TEST_F(SessionTable, AFailingStepKeepsItsEntryAndFreesTheSlot) {
    const auto a = filed();
    // `run` passes a foreign exception on unchanged. The lambda needs its `-> Json`, because a
    // body that only throws would be deduced as void.
    EXPECT_THROW(table->run(a, []() -> Json { throw std::logic_error("step"); }), std::logic_error);
    EXPECT_FALSE(a->running);
    EXPECT_EQ(table->get(a->sid), a);
    a->timeout = 0.0;  // zero means the policy's limit
    EXPECT_EQ(table->run(a, [] { return Json("ok"); }), Json("ok"));
    table->remove(a->sid);
    // Holding the pointer is not enough: `run` refuses an entry that has left the table.
    EXPECT_EQ(code_of([&] { table->run(a, [] { return Json("late"); }); }), "SESSION_UNAVAILABLE");
}

}  // namespace

namespace {

TEST(SessionLifespanTest, ReapsIdleUploadsAndRemovesTheRestAtTheEnd) {
    const auto dir = std::filesystem::temp_directory_path() / "sheetgate-lifespan-test";
    std::filesystem::create_directories(dir);
    // Atomic because the reaper reads the clock while this thread changes it.
    std::atomic<double> now{0};
    auto table = SheetgateSessions::make({}, [&] { return now.load(); });
    const auto make = [&](const char* name) {
        std::ofstream(dir / name) << "%PDF-";
        auto entry = std::make_shared<Entry>(dir / name, nullptr);
        table->file(entry);
        return entry;
    };
    {
        // The inner block ends the lifespan before the final checks, and its end is what removes
        // the entry that is not idle.
        SessionLifespan lifespan(table, 5ms);
        const auto idle = make("idle.pdf");
        // The first entry was filed at 0 and is now 1801 old, past the limit of 1800; the next one
        // starts at age 0.
        now = 1801;
        const auto fresh = make("fresh.pdf");
        // Polls for about two seconds at the most and stops as soon as the file is gone.
        for (int i = 0; i < 1000 && std::filesystem::exists(idle->path); ++i) std::this_thread::sleep_for(2ms);
        EXPECT_FALSE(std::filesystem::exists(idle->path)) << "reaped while the host runs";
        EXPECT_TRUE(std::filesystem::exists(fresh->path));
    }
    EXPECT_TRUE(table->ids().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

}  // namespace
