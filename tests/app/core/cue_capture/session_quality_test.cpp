/*
 * Checks the measures that decide whether a recorded session is good enough, and two helpers that
 * describe switches and cue text. Switches are fed in one at a time with source, step, dwell, cue
 * index, time and cue count; summary() then reports the figures and failures() names those outside
 * their limits. The number types in the summary matter as well, since an integer zero and a float
 * zero are told apart.
 */
#include <gtest/gtest.h>

#include "app/core/cue_capture/session_quality.h"

namespace cc = tarvo::core::cue_capture;
using tarvo::utils::Json;

namespace {

// Thirty forward switches 20 s apart over 100 cues pass every threshold.
cc::SessionQuality passing_session() {
    cc::SessionQuality q(100);
    // Thirty-one switches give thirty gaps, so the span is 30 x 20000 = 600000 ms, exactly the
    // minimum. The first has no dwell because no switch came before it.
    for (int i = 0; i < 31; ++i) {
        std::optional<double> dwell;
        if (i > 0) dwell = 20000.0;
        q.add("operator", 1, dwell, i, i * 20000.0, 100);
    }
    return q;
}

}  // namespace

TEST(SessionQuality, OnlySystemSwitchesFailEverything) {
    cc::SessionQuality q(0);
    q.add("system", 1, 1500.0, 0, 10.0, 12);
    // A system switch is left out of the figures, yet its cue count still raises the maximum from
    // 0 to 12.
    EXPECT_EQ(q.switches, 0);
    EXPECT_EQ(q.cue_count_max, 12);
    const Json s = q.summary();
    EXPECT_TRUE(s["span_ms"].is_number_integer());
    // With no counted switch there are no times to subtract, so the span is an integer 0; one
    // counted switch already gives a float, as the next test shows.
    EXPECT_EQ(s["span_ms"], 0);
    EXPECT_TRUE(s["forward_ratio"].is_number_integer());
    EXPECT_TRUE(s["median_dwell_ms"].is_null());
    EXPECT_TRUE(s["coverage"].is_number_float());  // cue count 12: 0 of 12 is 0.0
    EXPECT_EQ(q.failures(), (QStringList{"span_ms", "switches", "forward_ratio", "median_dwell_ms", "coverage"}));
}

TEST(SessionQuality, OneSwitchHasFloatZeroSpan) {
    cc::SessionQuality q(10);
    q.add("operator", std::nullopt, std::nullopt, 3, 500.0, 10);
    const Json s = q.summary();
    EXPECT_TRUE(s["span_ms"].is_number_float());
    EXPECT_EQ(s["span_ms"].get<double>(), 0.0);
    EXPECT_TRUE(s["median_dwell_ms"].is_null());
}

TEST(SessionQuality, ExactlyAtThresholdsPasses) {
    cc::SessionQuality q(150);
    // 30 switches, span 600000, forward 0.8 (of 30 stepped: 24 forward), median 1000, coverage 30/150 = 0.2.
    for (int i = 0; i < 30; ++i) {
        // A step of 2 is not forward; only the 24 single steps count, and 24 / 30 = 0.8 sits on
        // the limit.
        const int step = i < 24 ? 1 : 2;
        // The last switch is moved out to 600000 to reach the required span without changing the
        // dwell values, which are passed in separately.
        const double t = i == 29 ? 600000.0 : i * 1000.0;
        q.add("operator", step, 1000.0, i, t, 150);
    }
    EXPECT_TRUE(q.failures().isEmpty()) << q.failures().join(",").toStdString();
    EXPECT_TRUE(passing_session().failures().isEmpty());
}

TEST(SessionQuality, MedianAndForwardRatio) {
    cc::SessionQuality even(10);
    even.add("operator", 1, 1000.0, 0, 0.0, 10);
    even.add("operator", 1, 2000.0, 1, 1.0, 10);
    // An even number of values takes the mean of the middle two, (1000 + 2000) / 2; the third
    // value then makes 2000 the middle one.
    EXPECT_EQ(*even.median_dwell_ms(), 1500.0);
    even.add("operator", -1, 9000.0, 0, 2.0, 10);
    EXPECT_EQ(*even.median_dwell_ms(), 2000.0);
    even.add("operator", 5, std::nullopt, 5, 3.0, 10);
    // Steps 1, 1, -1 and 5 give two forward out of four. The switch without a step that follows
    // stays out of both numbers, so the ratio holds.
    EXPECT_DOUBLE_EQ(even.forward_ratio(), 0.5);
    even.add("operator", std::nullopt, std::nullopt, 5, 4.0, 10);
    EXPECT_DOUBLE_EQ(even.forward_ratio(), 0.5);
    // Index 0 and 5 were each reached twice: 3 distinct of 10.
    EXPECT_DOUBLE_EQ(even.coverage(), 0.3);
}

TEST(SessionQuality, DwellOutsideRangeFails) {
    cc::SessionQuality q = passing_session();
    // Two long dwells among thirty of 20000 do not move the median, so single long pauses cannot
    // fail a session.
    q.add("operator", 1, 400000.0, 40, 800000.0, 100);
    q.add("operator", 1, 400000.0, 41, 900000.0, 100);
    EXPECT_TRUE(q.failures().isEmpty());  // median still 20000
    cc::SessionQuality slow(10);
    // Taking i modulo 10 reaches all ten cues, and the span is 30 x 31000 = 930000 ms, so the
    // dwell is the one measure left to fail.
    for (int i = 0; i < 31; ++i) slow.add("operator", 1, 31000.0, i % 10, i * 31000.0, 10);
    EXPECT_EQ(slow.failures(), QStringList{"median_dwell_ms"});
}

TEST(ClassifySwitchSource, Table) {
    // Matching respects case: "vexlink" and "initial selection" fall through to "operator", as
    // does an empty reason. "VexLinkx" shows that its prefix needs no word boundary after it.
    const std::vector<std::pair<QString, QString>> cases{
        {"ai_runtime:", "ai"},           {"ai_runtime:follow", "ai"},
        {"VexLink subtitle.goto_line", "external"}, {"VexLinkx", "external"},
        {"Initial selection", "system"}, {"Rehearsal longest line", "system"},
        {"initial selection", "operator"}, {"", "operator"},
        {"Manual next", "operator"},     {"vexlink", "operator"}};
    for (const auto& [reason, source] : cases) EXPECT_EQ(cc::classify_switch_source(reason), source) << reason.toStdString();
}

TEST(TextShape, Table) {
    struct Case {
        QString text;
        int chars, words, sentences, pauses;
        const char* ending;
    };
    // Runs of end marks close one sentence, so "Wait... what?!" has two, and its last mark sets
    // the ending. Closing quotes after the mark are skipped. Words are split at white space,
    // including U+3000, so the free-standing ";" and ":" in the French row count as words, making
    // six. Text without an end mark is still one sentence, but a lone quote is none.
    const std::vector<Case> cases{
        {QString::fromUtf8("「你好。」"), 5, 1, 1, 0, "period"},
        {"Wait... what?!", 14, 2, 2, 0, "exclamation"},
        {"So...", 5, 1, 1, 0, "ellipsis"},
        {QString::fromUtf8("So…”"), 4, 1, 1, 0, "ellipsis"},
        {"", 0, 0, 0, 0, "none"},
        {QString::fromUtf8("  »"), 3, 1, 0, 0, "none"},
        {QString::fromUtf8("Oui, non ; peut-être : oui."), 27, 6, 1, 3, "period"},
        {QString::fromUtf8("a\u3000b c"), 5, 3, 1, 0, "none"},
    };
    for (const auto& c : cases) {
        const Json shape = cc::text_shape(c.text, std::nullopt);
        ASSERT_EQ(shape.size(), 6u);
        EXPECT_EQ(shape.begin().key(), "chars");
        EXPECT_EQ(shape["chars"], c.chars) << c.text.toStdString();
        EXPECT_EQ(shape["words"], c.words) << c.text.toStdString();
        EXPECT_EQ(shape["sentences"], c.sentences) << c.text.toStdString();
        EXPECT_EQ(shape["pauses"], c.pauses) << c.text.toStdString();
        EXPECT_EQ(shape["ending"], c.ending) << c.text.toStdString();
        // Without a language there is no syllable count, and the key stays present as null; "en"
        // below yields 3 for "Hello, world!".
        EXPECT_TRUE(shape["syllables"].is_null());
    }
    EXPECT_EQ(cc::text_shape("Hello, world!", QString("en"))["syllables"], 3);
}
