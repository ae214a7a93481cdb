/*
 * Checks the rules by which ScriptDetector marks cue rows as empty, too long, overflowing the
 * display or uneven in length between languages. Most tests call the single detection steps and
 * their helpers directly with texts built to sit on either side of a limit; others go through
 * detect_all_issues, get_problem_details and get_detection_summary. Results are sets of row
 * positions counted from 0, not cue ids. Expected labels and summaries are compared as exact text.
 */
#include "app/core/script_detector.h"

#include <gtest/gtest.h>

using namespace tarvo::core;
using tarvo::models::Cue;
using tarvo::models::CueList;

namespace {
QString repeat(const QString& unit, int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}
// The two fillers wrap differently: the CJK text can break after each character, while the Latin
// text is one unbroken word.
QString cjk(int n) { return repeat(QStringLiteral("中"), n); }
QString latin(int n) { return repeat(QStringLiteral("a"), n); }

// Each row is an original line with its (code, text) translations. Ids start at 1, so the cue with
// id 1 is row 0 in the results.
CueList cues(std::initializer_list<std::pair<QString, std::vector<std::pair<QString, QString>>>> rows) {
    CueList list;
    qint64 id = 1;
    for (const auto& [line, translations] : rows) {
        auto cue = std::make_shared<Cue>(id++, std::nullopt, line);
        for (const auto& [code, text] : translations) cue->set_translation(code, text);
        list.push_back(cue);
    }
    return list;
}
}  // namespace

TEST(ScriptDetector, EmptyListAndSummary) {
    ScriptDetector d;
    // An empty list still yields a full result, with the default scene and the estimated mode
    // filled in.
    const CueList none;
    const auto r = d.detect_all_issues(none);
    EXPECT_TRUE(r.problem_rows.empty() && r.display_overflow.empty());
    EXPECT_EQ(r.scene_key, QStringLiteral("theater_16_9"));
    EXPECT_EQ(r.scene_title, QStringLiteral("剧场宽屏 16:9"));
    EXPECT_EQ(r.display_overflow_mode, QStringLiteral("estimated"));
    EXPECT_EQ(d.get_detection_summary(r, none),
              QStringLiteral("台词样式检测完成：共检测 0 条台词\n发现问题台词：0 条\n检测场景：剧场宽屏 16:9\n"
                             "台词过长检测按场景相对布局估算，不依赖当前电脑屏幕分辨率\n✅ 未发现问题，剧本质量良好！"));

    ScriptDetector::RunOptions o;
    // Supplying overflow rows changes the reported mode to offscreen rendering. Row 3 is dropped
    // because the list has no such row, and the unknown scene key falls back to the theater scene.
    o.precomputed_display_overflow = RowSet{3};
    o.scene_key = QStringLiteral("nope");
    const auto supplied = d.detect_all_issues(none, o);
    EXPECT_EQ(supplied.display_overflow_mode, QStringLiteral("offscreen_render"));
    EXPECT_TRUE(supplied.display_overflow.empty());
    EXPECT_EQ(supplied.scene_key, QStringLiteral("theater_16_9"));
}

TEST(ScriptDetector, EmptyAndLongRules) {
    ScriptDetector d;
    const CueList list = cues({
        {QStringLiteral("  "), {}},                                                  // 0 empty
        {QStringLiteral("\u3000\u3000"), {}},                                        // 1 empty
        {QStringLiteral("filled"), {{"en", " "}, {"fr", ""}}},                       // 2 empty
        {QStringLiteral("filled"), {{"en", " "}, {"fr", "x"}}},                      // 3 not
        {QStringLiteral("filled"), {}},                                              // 4 not
        {latin(800), {}},                                                            // 5 not long
        {latin(801), {{"en", latin(801)}}},                                          // 6 long
        {cjk(400), {}},                                                              // 7 not long
    });
    // A row is empty if its line is blank, or if it has translations and all of them are blank.
    // One filled translation is enough to clear it, and so is having no translations. The
    // ideographic space U+3000 counts as blank.
    EXPECT_EQ(d._detect_empty_lines(list), (RowSet{0, 1, 2}));
    // 800 characters are still accepted and 801 are not.
    EXPECT_EQ(d._detect_long_lines(list), (RowSet{6}));
    // With a language given, only that language's text is measured. No row has "de", so even row 6
    // passes.
    EXPECT_EQ(d._detect_long_lines(list, QStringLiteral("de")), RowSet{});
    const CueList own = cues({{latin(801), {{"en", QStringLiteral("short")}}}});
    // The third argument names the language of the original line. When it equals the requested
    // code, the 801-character line is measured; without it the short "en" translation is measured
    // instead.
    EXPECT_EQ(d._detect_long_lines(own, QStringLiteral("en"), QStringLiteral("en")), (RowSet{0}));
    EXPECT_EQ(d._detect_long_lines(own, QStringLiteral("en")), RowSet{});
}

TEST(ScriptDetector, LabelsAndSuppliedRowsBeyondTheList) {
    ScriptDetector d;
    const CueList list = cues({{QStringLiteral("a"), {}}, {QStringLiteral("b"), {}}});
    DetectionResult r;
    r.empty_lines = {0};
    r.long_lines = {0, 1};
    // Row 5 lies beyond the two cues. The details leave it out, but the summary still counts it
    // among the 3 overflow rows and the 3 problem rows.
    r.display_overflow = {0, 1, 5};
    r.length_discrepancy = {0};
    // This is a stored field, so it has to be filled after the sets it is built from: {0}, {0, 1},
    // {0, 1, 5} and {0} unite to {0, 1, 5}.
    r.problem_rows = r.get_all_problem_rows();
    r.display_overflow_mode = QStringLiteral("offscreen_render");
    const auto details = d.get_problem_details(r, list);
    EXPECT_EQ(details.size(), 2u);
    // Row 0 is in both the long and the overflow set, which share one label, so the label is
    // listed once.
    EXPECT_EQ(details.at(0), (QStringList{QStringLiteral("空台词"), QStringLiteral("疑似台词过长"), QStringLiteral("语言长度差异")}));
    EXPECT_EQ(details.at(1), QStringList{QStringLiteral("疑似台词过长")});
    EXPECT_EQ(d.get_detection_summary(r, list),
              QStringLiteral("台词样式检测完成：共检测 2 条台词\n发现问题台词：3 条\n  - 空台词：1 条\n"
                             "  - 疑似台词过长：3 条（离屏渲染）\n  - 长度差异：1 条"));
}

// The lengths are built around 38 CJK characters to a line: 76 fill two lines, 114 fill three, 150
// need a fourth and 153 are one more than four lines hold. A single text may take three lines, but
// with two texts a three-line one is already too much.
TEST(ScriptDetector, OverflowEstimateOnTheTheaterScene) {
    ScriptDetector d;
    const auto& scene = get_subtitle_scene_spec(DEFAULT_SCENE_KEY);
    const tarvo::utils::Json none = tarvo::utils::Json::object();
    const QStringList two = {QStringLiteral("original"), QStringLiteral("en")};
    const struct {
        const char* name;
        QString line;
        QString en;
        // No selection means that only the original line is measured, so the "en" text has no
        // effect in those rows.
        std::optional<QStringList> selected;
        bool overflows;
    } cases[] = {
        {"114 CJK, 3 lines", cjk(114), {}, std::nullopt, false},
        {"150 CJK, 4-line rule", cjk(150), {}, std::nullopt, true},
        {"153 CJK, height", cjk(153), {}, std::nullopt, true},
        {"two texts, 3-line rule", cjk(114), cjk(10), two, true},
        {"two of 76", cjk(76), cjk(76), two, false},
        {"two of 114, height", cjk(114), cjk(114), two, true},
        {"second blank, 76", cjk(76), QStringLiteral(" "), two, false},
        {"second blank, 150", cjk(150), QString(), two, true},
    };
    for (const auto& c : cases) {
        // The translation is set even when it is empty, which is what the "second blank" rows
        // need.
        const CueList list = cues({{c.line, {{QStringLiteral("en"), c.en}}}});
        const RowSet rows = d._detect_display_overflow(list, std::nullopt, 24, scene, std::nullopt, c.selected, none);
        EXPECT_EQ(rows.count(0) == 1, c.overflows) << c.name;
    }
}

TEST(ScriptDetector, WrappingUnitsWidthsAndLines) {
    ScriptDetector d;
    // Each CJK character is its own unit, while a Latin word stays whole. Punctuation joins a
    // Latin word that follows it but stands alone between CJK characters.
    EXPECT_EQ(d._split_text_for_wrapping(QStringLiteral("你好，world")),
              (QStringList{QStringLiteral("你"), QStringLiteral("好"), QStringLiteral("，world")}));
    EXPECT_EQ(d._split_text_for_wrapping(QStringLiteral("你，好")),
              (QStringList{QStringLiteral("你"), QStringLiteral("，"), QStringLiteral("好")}));
    // Both words have five letters yet differ in width, so the estimate depends on which letters
    // occur and not only on how many.
    EXPECT_NEAR(d._estimate_text_width_improved(QStringLiteral("Hello"), 43.2), 105.84, 1e-9);
    EXPECT_NEAR(d._estimate_text_width_improved(QStringLiteral("world"), 43.2), 118.8, 1e-9);
    const double width = 1651.2, font = 43.2;
    EXPECT_EQ(d._calculate_required_lines(QStringLiteral("Hello world"), width, font), 1);
    // 38 characters of 43.2 take 1641.6 of the 1651.2 available. The 9.6 left cannot hold "ab",
    // which moves to a second line as a whole.
    EXPECT_EQ(d._calculate_required_lines(cjk(38) + QStringLiteral("ab"), width, font), 2);
    // A single word wider than the line is not left on one line but is spread over several.
    EXPECT_EQ(d._calculate_required_lines(latin(105), width, font), 3);
    // Text made only of blanks, ideographic ones included, needs no line.
    EXPECT_EQ(d._calculate_required_lines(QStringLiteral(" \u3000 "), width, font), 0);
    // The simpler estimator works with different widths: at size 24 a CJK character counts 28 and
    // a Latin one 14.
    EXPECT_EQ(d._estimate_text_width(QStringLiteral("中a"), 24), 28 + 14);
}

TEST(ScriptDetector, StyleValuesAndSelectedLanguages) {
    ScriptDetector d;
    const auto& scene = get_subtitle_scene_spec(DEFAULT_SCENE_KEY);
    tarvo::utils::Json style = {{"language_spacing", 0}, {"line_height", 0}};
    const CueList two_texts = cues({{cjk(76), {{QStringLiteral("en"), cjk(76)}}}});
    const QStringList twice = {QStringLiteral("en"), QStringLiteral("en")};
    // Zero values take their defaults, so this is the "two of 76" case.
    EXPECT_TRUE(d._detect_display_overflow(two_texts, std::nullopt, 24, scene, std::nullopt,
                                           QStringList{QStringLiteral("original"), QStringLiteral("en")}, style)
                    .empty());
    // One code listed twice makes a two-text cue of a single translation.
    const CueList one = cues({{QStringLiteral("x"), {{QStringLiteral("en"), cjk(114)}}}});
    // On its own a text of 114 characters passes, as the scene table shows. The row is flagged
    // here because the repeated code is not merged and the stricter two-text limit applies.
    EXPECT_EQ(d._detect_display_overflow(one, std::nullopt, 24, scene, std::nullopt, twice, style), (RowSet{0}));
    // Empty codes are dropped and the order of the others is kept.
    EXPECT_EQ(d._normalize_selected_languages(QStringList{QStringLiteral("a"), QString(), QStringLiteral("c")}, std::nullopt),
              (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    // Without any selection the original line is the one to check.
    EXPECT_EQ(d._normalize_selected_languages(std::nullopt, std::nullopt), QStringList{QStringLiteral("original")});
    // A style value that is not a number is rejected with an exception instead of being replaced
    // by a default.
    tarvo::utils::Json bad = {{"scale_min", "wide"}};
    EXPECT_THROW(d._detect_display_overflow(one, std::nullopt, 24, scene, std::nullopt, std::nullopt, bad),
                 std::invalid_argument);
}

// The ratio is the difference divided by the shorter length. For 60 and 150 it is 90 / 60 = 1.5,
// which is not above the limit of 1.5; 151 gives about 1.52 and is flagged. Above 3 a row counts
// as extreme and is flagged only if the content confirms it: 50 and 200 give exactly 3 and skip
// that step, 50 and 201 do not.
TEST(ScriptDetector, LengthDiscrepancyTable) {
    ScriptDetector d;
    // The prose must not trigger the repetition check, or the plain "extreme" row would be
    // flagged. It grows to at least 260 characters so that left(201) really returns 201.
    QString prose;  // distinct words: no repeated line or phrase
    for (int i = 0; prose.size() < 260; ++i) prose += QStringLiteral("word%1 ").arg(i);
    const struct {
        const char* name;
        QString line;
        std::vector<std::pair<QString, QString>> translations;
        bool flagged;
    } cases[] = {
        {"latin 100 vs 240", latin(100), {{"fr", latin(240)}}, true},
        {"cjk 60 vs en 150: ratio 1.5", cjk(60), {{"en", latin(150)}}, false},
        {"cjk 60 vs en 151", cjk(60), {{"en", latin(151)}}, true},
        {"difference 29", latin(120), {{"en", latin(149)}}, false},
        {"ratio exactly 3", latin(50), {{"en", latin(200)}}, true},
        {"extreme, plain prose", latin(50), {{"en", prose.left(201)}}, false},
        {"extreme, placeholder", QStringLiteral("...") + latin(47), {{"en", latin(201)}}, true},
        {"extreme, note marker", latin(50), {{"en", QStringLiteral("NOTE: ") + prose.left(195)}}, true},
        {"extreme, short text thrice", latin(50), {{"en", latin(50) + latin(50) + latin(50) + prose.left(51)}}, true},
        {"translations too short", latin(300), {{"en", latin(20)}, {"fr", latin(45)}}, false},
        {"blank line, two translations", QStringLiteral("  "), {{"en", latin(200)}, {"fr", latin(60)}}, true},
    };
    for (const auto& c : cases) {
        CueList list;
        auto cue = std::make_shared<Cue>(1, std::nullopt, c.line);
        for (const auto& [code, text] : c.translations) cue->set_translation(code, text);
        list.push_back(cue);
        // In the last two rows blank or very short texts are left out of the comparison. After
        // that 300 has nothing to be compared with, while 200 and 60 still differ by 140 / 60,
        // about 2.3.
        EXPECT_EQ(d._detect_length_discrepancy(list).count(0) == 1, c.flagged) << c.name;
    }
}

TEST(ScriptDetector, LanguageTypesAndContentTests) {
    ScriptDetector d;
    // Case is ignored when the code is matched, but the form matters: with an underscore or a
    // script subtag the result is "other".
    EXPECT_EQ(d._get_language_type_by_code(QStringLiteral("ZH-CN")), QStringLiteral("cjk"));
    for (const char* other : {"zh_CN", "zh-Hans", "cmn-Hans", "en-US", "ru"})
        EXPECT_EQ(d._get_language_type_by_code(QString::fromUtf8(other)), QStringLiteral("other")) << other;
    // 31 CJK characters in 100 are enough, so a text is classed as CJK without a majority.
    EXPECT_EQ(d._detect_language_type(cjk(31) + latin(69)), QStringLiteral("cjk"));
    EXPECT_EQ(d._detect_language_type(QStringLiteral("123, 456!")), QStringLiteral("other"));
    // Accented letters do not count as Latin here, which leaves only four of ten characters.
    EXPECT_EQ(d._detect_language_type(QStringLiteral("éééééébbbb")), QStringLiteral("other"));
    // This is the limit that the 60 against 150 row of the table runs into.
    EXPECT_EQ(d._get_discrepancy_threshold({QStringLiteral("cjk"), QStringLiteral("latin"), QStringLiteral("other")}, 50, 150), 1.5);
    EXPECT_EQ(d._get_discrepancy_threshold({QStringLiteral("other")}, 50, 99), 2.6);
    // 40 bracket characters in 200 are exactly 20 % and still accepted; the next line has 41 in
    // 200 and is over the limit.
    EXPECT_FALSE(d._has_excessive_markup_or_notes(repeat(QStringLiteral("()"), 20) + latin(160)));
    EXPECT_TRUE(d._has_excessive_markup_or_notes(repeat(QStringLiteral("()"), 20) + QStringLiteral("[") + latin(159)));
    // The note marker needs an ASCII colon. The full-width one is not recognised, in contrast to
    // "NOTE: " in the table above.
    EXPECT_FALSE(d._has_excessive_markup_or_notes(QStringLiteral("note：") + latin(60)));
    EXPECT_TRUE(d._has_repetitive_content(QStringLiteral("hello there\nhello there\nhello there\n") + latin(20)));
    // Being contained in the other text does not make a text a placeholder.
    EXPECT_FALSE(d._is_placeholder_or_invalid(QStringLiteral("abc"), QStringLiteral("abc abc")));
    EXPECT_TRUE(d._is_placeholder_or_invalid(QStringLiteral("TODO later"), QStringLiteral("x")));
    // Equal longest lengths: the later entry is the one examined.
    std::vector<ScriptDetector::TextEntry> tie = {
        {QStringLiteral("original"), 50, QStringLiteral("latin"), repeat(QStringLiteral("b"), 50)},
        {QStringLiteral("en"), 201, QStringLiteral("latin"), latin(201)},
        {QStringLiteral("fr"), 201, QStringLiteral("latin"), QStringLiteral("note: ") + latin(195)}};
    // "note: " plus 195 letters is 201 characters, the same as the plain entry. The note comes
    // last, so it is examined and confirms the discrepancy; after the swap the plain text is last
    // and nothing confirms it.
    EXPECT_TRUE(d._verify_extreme_discrepancy(tie));
    std::swap(tie[1], tie[2]);
    EXPECT_FALSE(d._verify_extreme_discrepancy(tie));
}
