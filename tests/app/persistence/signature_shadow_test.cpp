/*
 * Checks a log that holds one JSON object per line: first the exact text built from an event, then
 * the trip through file and reader. Events are recorded, possibly from another thread, and reach
 * the file asynchronously, so a test has to flush before it opens or reads the log. The last test
 * blocks the target folder and looks at the logged failure.
 */
#include "app/persistence/signature_shadow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <thread>

#include "app/persistence/storage_paths.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tarvo::persistence {
namespace {

using utils::Json;

TEST(SignatureShadow, LineFormat) {
    SignatureEventFacts facts;
    facts.path = QStringLiteral("/剧本.qivs");
    facts.cue_count = 3;
    // 2025-03-01T09:15:02 UTC
    const std::int64_t at = 1740820502LL * 1000000;
    // The line is compared whole, so key order, spacing, explicit nulls and the .0 on a whole
    // elapsed time are all part of the format.
    EXPECT_EQ(detail::shadow_event_line(detail::build_shadow_event("load", "load_from_file", std::nullopt, 7, facts, at)),
              R"({"ts": "2025-03-01T09:15:02+00:00", "kind": "load", "reason": "load_from_file", "signature": null, )"
              R"("elapsed_ms": 7.0, "doc_uuid": null, "online_script_id": null, "path": "/剧本.qivs", "cue_count": 3})");
    SignatureEventFacts with_extra;
    with_extra.extra = {{"note", "a\"b"}, {"list", {1, 2}}};
    const Json e = detail::build_shadow_event("autosave", "debounce", QStringLiteral("csig:v1:sha256:ab"), 12.34567,
                                              with_extra, at + 123456);
    const std::string line = detail::shadow_event_line(e);
    // The fraction appears here because 123456 microseconds were added; the whole second above is
    // written without one.
    EXPECT_NE(line.find(R"("ts": "2025-03-01T09:15:02.123456+00:00")"), std::string::npos);
    EXPECT_NE(line.find(R"("elapsed_ms": 12.346)"), std::string::npos);
    EXPECT_NE(line.find(R"("extra": {"note": "a\"b", "list": [1, 2]}})"), std::string::npos);
    EXPECT_EQ(std::prev(e.end()).key(), "extra");
    EXPECT_EQ(detail::round_elapsed_ms(1.0005), 1.0);  // the double just below the tie rounds down
    // The double nearest 0.0025 lies just above the tie, so this one rounds up.
    EXPECT_EQ(detail::round_elapsed_ms(2.5e-3), 0.003);
    EXPECT_EQ(detail::shadow_event_line(Json{{"x", std::nan("")}}), R"({"x": NaN})");
}

TEST(SignatureShadow, WriterAppendsAndReaderSkipsCorruptLines) {
    testing::TempHome home;
    // With nothing recorded yet, even a zero timeout succeeds.
    EXPECT_TRUE(flush_shadow_events(0.0));
    std::thread other([] { record_signature_event("load", "a", std::nullopt, 1.0); });
    // Joining before the next record fixes the order that events[0] and events[1] rely on.
    other.join();
    record_signature_event("manual_save", "b", QStringLiteral("s"), 2.0);
    ASSERT_TRUE(flush_shadow_events(5.0));
    QFile f(shadow_log_path());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\n   \n{broken line that is rather long and goes on and on and on and on and on and on and on\n"
            "[1, NaN]\n-Infinity\n");
    f.close();
    testing::LogCapture log;
    const auto events = read_signature_events();
    // Two recorded events plus the array and -Infinity; blank and broken lines yield no entry.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["kind"], "load");
    EXPECT_EQ(events[1]["signature"], "s");
    EXPECT_TRUE(std::isnan(events[2][1].get<double>()));
    EXPECT_EQ(events[3].get<double>(), -HUGE_VAL);
    EXPECT_EQ(log.count_containing("signature_shadow: 跳过损坏行: {broken line"), 1);
    // The message quotes the first 80 characters of the bad line and ends there.
    EXPECT_EQ(log.lines().first().size(), log.lines().first().indexOf("{broken") + 80);
    EXPECT_TRUE(read_signature_events(home.file("none.jsonl")).empty());
}

TEST(SignatureShadow, UnwritableFolderIsLoggedAndMarkedDone) {
    testing::TempHome home;
    QDir().mkpath(get_internal_data_root());
    QFile blocker(get_script_store_root());  // a file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testing::LogCapture log;
    record_signature_event("load", "x", std::nullopt, 1.0);
    // A failed write still counts as handled, so the flush reports success.
    EXPECT_TRUE(flush_shadow_events(5.0));
    EXPECT_EQ(log.count_containing("signature_shadow: 事件落盘失败"), 1);
}

}  // namespace
}  // namespace tarvo::persistence
