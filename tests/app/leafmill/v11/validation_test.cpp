/*
 * Checks that profile documents of versions 11 and 12 are accepted and normalised, or rejected
 * with exact pairs of path and reason. Many tests start from a minimal valid document, replace one
 * member and compare the sorted issue list with the expected one. Paths point into the JSON, and
 * the empty path means the root. The cases also fix which checks stop others: header problems hide
 * those in the speaker section, and problems within a rule hide missing styles and overlaps
 * between roles.
 */
#include "app/leafmill/v11/validation.h"
#include "app/leafmill/v12.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace leafmill::v11;
using leafmill::v11::Json;

namespace {

class ProfileValidation : public ::testing::Test {};

// The format is spliced into the JSON text unescaped, so it must hold no quotes or backslashes.
Json base(const std::string& format = "docx") {
    return Json::parse(R"({"version": "11", "sourceFormat": ")" + format +
                       R"(", "speaker": {"kind": "separate"}, "stageDirection": [], "sceneHeading": [], "cue": []})");
}

using Issues = std::vector<std::pair<std::string, std::string>>;

// Keeps the reported order, so comparing with an Issues literal checks sorting and repeats as well
// as content.
Issues issues_of(const Json& value, const ValidationContext& context) {
    Issues out;
    for (const auto& i : validate_profile(value, context).issues) out.emplace_back(i.path, i.reason);
    return out;
}

// Document and context get the same format, so no mismatch between them adds an issue, unless
// member is sourceFormat itself.
Issues with(const std::string& member, const Json& v, const std::string& format = "docx",
            std::set<std::string> style_ids = {}) {
    Json doc = base(format);
    doc[member] = v;
    return issues_of(doc, ValidationContext{format, std::move(style_ids)});
}

bool valid(const std::u32string& s, const char* kind) { return literal_valid(s, kind); }

}  // namespace

TEST_F(ProfileValidation, RootVersionAndSourceFormat) {
    const ValidationContext docx{"docx"};
    EXPECT_EQ(issues_of(Json::array(), docx), (Issues{{"", "shape"}}));
    // An unknown root member ends the check at the root: the wrong version 3 isn't reported beside
    // it.
    Json extra = base();
    extra["x"] = 1;
    extra["version"] = 3;
    EXPECT_EQ(issues_of(extra, docx), (Issues{{"", "shape"}}));
    Json bad = base();
    // The number 11 fails where the string passes, and PDF fails because case counts. Both are
    // reported together, but the broken speaker isn't reported while the header is wrong.
    bad["version"] = 11;
    bad["sourceFormat"] = "PDF";
    bad["speaker"] = 5;
    EXPECT_EQ(issues_of(bad, docx), (Issues{{"/sourceFormat", "value"}, {"/version", "version"}}));
    EXPECT_EQ(issues_of(base("pdf"), docx), (Issues{{"/sourceFormat", "source_format"}}));
    const auto ok = validate_profile(base(), docx);
    ASSERT_TRUE(ok.profile);
    EXPECT_EQ(to_dict(*ok.profile).dump(), base().dump());
}

TEST_F(ProfileValidation, SpeakerLayouts) {
    struct Case {
        std::string speaker;
        std::string format;
        Issues expected;
    };
    // The kind is settled first: an unknown one hides the extra member x, while a known one with x
    // gives shape at the speaker and hides the capability issue. The label with spaces around Anna
    // fails because, once trimmed, it repeats entry 0. Nine speaker styles are too many, and none
    // is reported as missing from the source although the style set is empty.
    const std::vector<Case> cases = {
        {R"({"kind": "separate_colon"})", "docx", {{"/speaker/kind", "capability"}}},
        {R"({"kind": "separate_colon", "x": 1})", "docx", {{"/speaker", "shape"}}},
        {R"({"kind": "line_head"})", "pdf", {{"/speaker/kind", "capability"}}},
        {R"({"kind": "nope", "x": 1})", "docx", {{"/speaker/kind", "value"}}},
        {R"({"kind": 3})", "docx", {{"/speaker", "shape"}}},
        {R"({"kind": "inline", "continuation": "next_marker"})", "pdf", {{"/speaker/continuation", "capability"}}},
        {R"({"kind": "inline", "continuation": "next_marker"})", "docx", {}},
        {R"({"kind": "inline", "continuation": 1})", "docx", {{"/speaker/continuation", "shape"}}},
        {R"({"kind": "role_names", "names": []})", "docx", {{"/speaker/names", "value"}}},
        {R"({"kind": "role_names", "names": [{"label": "Anna", "boundaries": []}, {"label": " Anna ", "boundaries": ["colon"]}, 7]})",
         "docx",
         {{"/speaker/names/0/boundaries", "value"}, {"/speaker/names/1/label", "value"}, {"/speaker/names/2", "shape"}}},
        {R"({"kind": "role_names", "names": [{"label": "A:B", "boundaries": ["x"]}]})", "docx",
         {{"/speaker/names/0/boundaries/0", "value"}, {"/speaker/names/0/label", "value"}}},
        {R"({"kind": "word_style", "speakerStyleIds": ["a","b","c","d","e","f","g","h","i"], "dialogueStyleIds": [""]})",
         "docx", {{"/speaker/dialogueStyleIds/0", "value"}, {"/speaker/speakerStyleIds", "value"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with("speaker", Json::parse(c.speaker), c.format), c.expected) << c.speaker;
    }
    Json names = Json::array();
    // 513 entries are too many, and the list is rejected as a whole: the repeated label x gives no
    // issue per entry.
    for (int i = 0; i < 513; ++i) names.push_back({{"label", "x"}, {"boundaries", {"colon"}}});
    EXPECT_EQ(with("speaker", {{"kind", "role_names"}, {"names", names}}), (Issues{{"/speaker/names", "shape"}}));

    // Labels come back trimmed and sorted, so Amy precedes Zed though listed last. Boundaries lose
    // repeats and follow a fixed order, not the alphabet: colon comes before case_change.
    Json doc = base();
    doc["speaker"] = Json::parse(R"({"kind": "role_names", "names": [
        {"label": " Zed ", "boundaries": ["case_change", "colon", "colon"]}, {"label": "Amy", "boundaries": ["line_end"]}]})");
    const auto r = validate_profile(doc, {"docx"});
    ASSERT_TRUE(r.profile);
    const auto& rn = std::get<RoleNames>(r.profile->speaker);
    ASSERT_EQ(rn.names.size(), 2u);
    EXPECT_EQ(rn.names[0].label, "Amy");
    EXPECT_EQ(rn.names[1].label, "Zed");
    EXPECT_EQ(rn.names[1].boundaries, (std::vector<std::string>{"colon", "case_change"}));
}

TEST_F(ProfileValidation, IssuesSortByTextAndRepeatOnce) {
    Json list = Json::array();
    for (int i = 0; i < 11; ++i) list.push_back(i == 2 || i == 10 ? Json(5) : Json("v" + std::to_string(i)));
    const auto issues = with("cue", Json::array({{{"kind", "prefix"}, {"separator", "COLON"}, {"values", list}}}));
    // Index 10 sorts before index 2: paths compare as texts.
    EXPECT_EQ(issues, (Issues{{"/cue/0/values/10", "shape"}, {"/cue/0/values/2", "shape"}}));
    Json eight = Json::array();
    for (int i = 0; i < 8; ++i) eight.push_back(i == 2 || i == 7 ? Json(5) : Json("v"));
    EXPECT_EQ(with("cue", Json::array({{{"kind", "prefix"}, {"separator", "COLON"}, {"values", eight}}})),
              (Issues{{"/cue/0/values/2", "shape"}, {"/cue/0/values/7", "shape"}}));
    // One path may carry two reasons, which then sort by reason; only an equal pair of path and
    // reason is merged.
    ProfileValidator v({"docx"});
    v.issue("/a", "value");
    v.issue("/a", "capability");
    v.issue("/a", "value");
    v.issue("/a/10", "shape");
    v.issue("/a/2", "shape");
    Issues got;
    for (const auto& i : v.result().issues) got.emplace_back(i.path, i.reason);
    EXPECT_EQ(got, (Issues{{"/a", "capability"}, {"/a", "value"}, {"/a/10", "shape"}, {"/a/2", "shape"}}));
}

TEST_F(ProfileValidation, StringsAndLiterals) {
    // One validator gathers issues from all the calls below, so the final list also proves that
    // the calls on /x, /s and /f added none.
    ProfileValidator v({"docx"});
    EXPECT_EQ(v.strings(Json::array({"b", "a", "b"}), "/x", "style", {}), (std::vector<std::string>{"a", "b"}));
    // The minimum counts distinct values: three times x leaves one, which is below 2.
    EXPECT_FALSE(v.strings(Json::array({"x", "x", "x"}), "/y", "style", {.minimum = 2}));
    EXPECT_EQ(v.literal(" a ", "/s", "style"), " a ");
    // Size is checked on the raw text, validity on the trimmed text. 33 characters break the raw
    // limit and give shape. Two spaces plus 30 characters make 32, pass that limit, and give value
    // because 30 exceeds the 8 a delimiter may have.
    EXPECT_FALSE(v.literal(std::string(33, 'x'), "/d", "delimiter"));
    EXPECT_EQ(v.literal("  " + std::string(30, 'x'), "/e", "delimiter"), std::nullopt);
    EXPECT_EQ(v.literal("  <<  ", "/f", "delimiter"), "<<");
    Issues got;
    for (const auto& i : v.result().issues) got.emplace_back(i.path, i.reason);
    EXPECT_EQ(got, (Issues{{"/d", "shape"}, {"/e", "value"}, {"/y", "value"}}));
}

TEST_F(ProfileValidation, LiteralValidity) {
    EXPECT_FALSE(valid(U"", "label"));
    EXPECT_FALSE(valid(U"\u3000", "prefix"));
    EXPECT_TRUE(valid(std::u32string(8, U'x'), "delimiter"));
    EXPECT_FALSE(valid(std::u32string(9, U'x'), "delimiter"));
    EXPECT_TRUE(valid(std::u32string(80, U'a'), "label"));
    EXPECT_FALSE(valid(std::u32string(81, U'a'), "label"));
    EXPECT_TRUE(valid(U"Anne-Marie", "label"));
    EXPECT_FALSE(valid(U"NOTE-", "prefix"));
    // A slash passes in a prefix but not in a label, where the full-width form is refused too.
    EXPECT_TRUE(valid(U"a/b", "prefix"));
    EXPECT_FALSE(valid(U"a/b", "label"));
    EXPECT_FALSE(valid(U"a\uFF0Fb", "label"));
    EXPECT_TRUE(valid(U":", "delimiter"));
    EXPECT_TRUE(valid(U"\u2014\u2014", "delimiter"));
    EXPECT_FALSE(valid(U"123", "label"));
    EXPECT_FALSE(valid(U"\uFF11\uFF12", "label"));
    EXPECT_TRUE(valid(U"123", "prefix"));
    EXPECT_TRUE(valid(U"\u738B", "label"));
    // U+00A0 and U+3000 pass as spaces inside a label; U+2003 and tab don't.
    EXPECT_TRUE(valid(U"Anna\u00A0Maria", "label"));
    EXPECT_TRUE(valid(U"Anna\u3000Maria", "label"));
    EXPECT_FALSE(valid(U"Anna\u2003Maria", "label"));
    EXPECT_FALSE(valid(U"Anna\tMaria", "label"));
    // The direction mark U+200E and the invisible U+FEFF may not sit inside a label, yet the
    // joiner U+200D may. Text made up of nothing but ignorable characters, like the two U+200B, is
    // refused below.
    EXPECT_FALSE(valid(U"An\u200Ena", "label"));
    EXPECT_FALSE(valid(U"An\uFEFFna", "label"));
    EXPECT_FALSE(valid(std::u32string{U'A', char32_t(0xD800)}, "label"));
    EXPECT_TRUE(valid(U"An\u200Dna", "label"));
    EXPECT_FALSE(valid(U"\u200B\u200B", "prefix"));
    EXPECT_FALSE(valid(U"\u3164", "delimiter"));
    EXPECT_TRUE(valid(U"a:b", "style"));
}

TEST_F(ProfileValidation, RuleLists) {
    struct Case {
        std::string role;
        std::string rules;
        std::string format;
        Issues expected;
    };
    // What a rule may be depends on role and format: separator NONE is refused for cues but not
    // for stage directions, and a mismatch is a capability issue at the member that causes it. The
    // last two cases count values after merging: two COLON rules of five make ten and break the
    // limit, reported at the role, while COLON and DASH stay separate rules of five.
    const std::vector<Case> cases = {
        {"sceneHeading", R"([{"kind": "prefix", "separator": "COLON", "values": ["INT"]}])", "pdf",
         {{"/sceneHeading/0/kind", "capability"}}},
        {"stageDirection", R"([{"kind": "word_style", "styleIds": ["S"]}])", "pdf", {{"/stageDirection/0/kind", "capability"}}},
        {"cue", R"([{"kind": "text_style", "style": "bold"}])", "docx", {{"/cue/0/kind", "capability"}}},
        {"sceneHeading", R"([{"kind": "delimiter", "delimiters": ["PAREN"], "customDelimiters": []}])", "docx",
         {{"/sceneHeading/0/kind", "capability"}}},
        {"cue", R"([{"kind": "prefix", "separator": "NONE", "values": ["Q"]}])", "docx", {{"/cue/0/separator", "capability"}}},
        {"stageDirection", R"([{"kind": "prefix", "separator": "NONE", "values": ["Q"]}])", "docx", {}},
        {"stageDirection", R"([{"kind": "text_style", "style": "underline"}])", "pdf", {{"/stageDirection/0/style", "capability"}}},
        {"stageDirection", R"([{"kind": "delimiter", "delimiters": [], "customDelimiters": []}])", "pdf",
         {{"/stageDirection/0", "value"}}},
        {"stageDirection", R"([{"kind": "delimiter", "delimiters": [], "customDelimiters": [{"open": "<"}]}])", "pdf",
         {{"/stageDirection/0/customDelimiters/0", "shape"}}},
        {"stageDirection", R"([1,2,3,4,5,6,7,8,9])", "pdf", {{"/stageDirection", "shape"}}},
        {"cue", R"(null)", "pdf", {{"/cue", "shape"}}},
        {"stageDirection",
         R"([{"kind": "prefix", "separator": "COLON", "values": ["a","b","c","d","e"]},
             {"kind": "prefix", "separator": "COLON", "values": ["f","g","h","i","j"]}])",
         "pdf", {{"/stageDirection", "value"}}},
        {"stageDirection",
         R"([{"kind": "prefix", "separator": "COLON", "values": ["a","b","c","d","e"]},
             {"kind": "prefix", "separator": "DASH", "values": ["f","g","h","i","j"]}])",
         "pdf", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(with(c.role, Json::parse(c.rules), c.format), c.expected) << c.rules;
    Json pairs = Json::array();
    // i % 8 makes the ninth pair repeat the first, so nine entries are eight distinct pairs and
    // pass. The limit applies once repeats are gone, so adding <9 below breaks it.
    for (int i = 0; i < 9; ++i) pairs.push_back({{"open", "<" + std::to_string(i % 8)}, {"close", ">"}});
    EXPECT_EQ(with("stageDirection", Json::array({{{"kind", "delimiter"}, {"delimiters", Json::array()}, {"customDelimiters", pairs}}}), "pdf"),
              Issues{});
    pairs.push_back({{"open", "<9"}, {"close", ">"}});
    EXPECT_EQ(with("stageDirection", Json::array({{{"kind", "delimiter"}, {"delimiters", Json::array()}, {"customDelimiters", pairs}}}), "pdf"),
              (Issues{{"/stageDirection/0/customDelimiters", "value"}}));
}

TEST_F(ProfileValidation, MergeRules) {
    const std::vector<Rule> rules = {
        StyleRule{"underline"},
        Prefix{{"SCENE"}, "NONE"},
        Delimiter{{"PAREN"}, {DelimiterPair{"<", ">"}}},
        Prefix{{"INT", "EXT"}, "COLON"},
        StyleRule{"bold"},
        Delimiter{{"PAREN", "BRACE"}, {DelimiterPair{"<", ">"}, DelimiterPair{"\u00AB", "\u00BB"}}},
        Prefix{{"EXT"}, "COLON"},
        StyleRule{"underline"},
    };
    // Prefix rules merge per separator: EXT from both COLON rules appears once, and SCENE under
    // NONE stays apart. All delimiters join in one rule. Kinds come out in the order delimiter,
    // prefix, style, with the values inside each rule sorted.
    const std::vector<Rule> expected = {
        Delimiter{{"BRACE", "PAREN"}, {DelimiterPair{"<", ">"}, DelimiterPair{"\u00AB", "\u00BB"}}},
        Prefix{{"EXT", "INT"}, "COLON"},
        Prefix{{"SCENE"}, "NONE"},
        StyleRule{"bold"},
        StyleRule{"underline"},
    };
    EXPECT_EQ(merge_rules(rules), expected);
    EXPECT_TRUE(merge_rules({}).empty());
}

TEST_F(ProfileValidation, CrossRoleChecks) {
    Json doc = base();
    doc["speaker"] = Json::parse(R"({"kind": "word_style", "speakerStyleIds": ["S", "X"], "dialogueStyleIds": ["S"]})");
    doc["sceneHeading"] = Json::parse(R"([{"kind": "word_style", "styleIds": ["H"]}])");
    // With the styles known, only the overlaps on S remain. With an empty set, the four uses S, X,
    // S and H each add an issue: 2 + 4 = 6.
    EXPECT_EQ(issues_of(doc, {"docx", {"S", "X", "H"}}),
              (Issues{{"/speaker/dialogueStyleIds/0", "overlap"}, {"/speaker/speakerStyleIds/0", "overlap"}}));
    // Without source styles every use is unbound as well.
    EXPECT_EQ(issues_of(doc, {"docx"}).size(), 6u);

    const auto cross = [](const std::string& stage, const std::string& other_role, const std::string& other) {
        Json d = base();
        d["stageDirection"] = Json::parse(stage);
        d[other_role] = Json::parse(other);
        return issues_of(d, {"docx"});
    };
    // Different separators don't keep NOTE apart, and both rules are reported.
    EXPECT_EQ(cross(R"([{"kind": "prefix", "separator": "COLON", "values": ["NOTE"]}])", "cue",
                    R"([{"kind": "prefix", "separator": "WHITESPACE", "values": ["NOTE"]}])"),
              (Issues{{"/cue/0", "overlap"}, {"/stageDirection/0", "overlap"}}));
    // A bare INT doesn't clash with INTERIOR, where a letter follows it, but does with INT. in the
    // next check, where a full stop follows.
    EXPECT_EQ(cross(R"([{"kind": "prefix", "separator": "NONE", "values": ["INT"]}])", "sceneHeading",
                    R"([{"kind": "prefix", "separator": "COLON", "values": ["INTERIOR"]}])"),
              Issues{});
    EXPECT_EQ(cross(R"([{"kind": "prefix", "separator": "NONE", "values": ["INT"]}])", "sceneHeading",
                    R"([{"kind": "prefix", "separator": "COLON", "values": ["INT."]}])"),
              (Issues{{"/sceneHeading/0", "overlap"}, {"/stageDirection/0", "overlap"}}));
    EXPECT_EQ(cross(R"([{"kind": "delimiter", "delimiters": [], "customDelimiters": [{"open": "<", "close": ">"}]}])", "cue",
                    R"([{"kind": "prefix", "separator": "WHITESPACE", "values": ["<"]}])"),
              (Issues{{"/cue/0", "overlap"}, {"/stageDirection/0", "overlap"}}));
    // The bracket already fails as a prefix value by itself, so its overlap with PAREN isn't
    // reported.
    EXPECT_EQ(cross(R"([{"kind": "delimiter", "delimiters": ["PAREN"], "customDelimiters": []}])", "cue",
                    R"([{"kind": "prefix", "separator": "WHITESPACE", "values": ["("]}])"),
              (Issues{{"/cue/0/values/0", "value"}}));
}

TEST_F(ProfileValidation, VersionTwelve) {
    using leafmill::v12::validate_profile_v12;
    const ValidationContext pdf{"pdf"};
    const auto issues12 = [&](const Json& v) {
        Issues out;
        for (const auto& i : validate_profile_v12(v, pdf).issues) out.emplace_back(i.path, i.reason);
        return out;
    };
    // The version is checked before the set of members: the document also lacks pdfUnits, yet only
    // the version is reported. Once the version is right, the missing member gives shape at the
    // root.
    EXPECT_EQ(issues12(base("pdf")), (Issues{{"/version", "version"}}));
    EXPECT_EQ(issues12(Json(3)), (Issues{{"", "shape"}}));
    Json v = base("pdf");
    v["version"] = "12";
    EXPECT_EQ(issues12(v), (Issues{{"", "shape"}}));
    v["pdfUnits"] = "Line";
    v["sourceFormat"] = "docx";
    v["speaker"] = 5;
    EXPECT_EQ(issues12(v), (Issues{{"/pdfUnits", "value"}, {"/sourceFormat", "source_format"}}));
    // An array has the wrong type and gives shape, whereas the unknown word Line gave value.
    // Likewise odt is an unknown format, while docx was known but not the context's.
    v["pdfUnits"] = Json::array();
    v["sourceFormat"] = "odt";
    EXPECT_EQ(issues12(v), (Issues{{"/pdfUnits", "shape"}, {"/sourceFormat", "value"}}));
    v["pdfUnits"] = "line";
    v["sourceFormat"] = "pdf";
    EXPECT_EQ(issues12(v), (Issues{{"/speaker", "shape"}}));
    v["speaker"] = {{"kind", "separate"}};
    const auto ok = validate_profile_v12(v, pdf);
    ASSERT_TRUE(ok.value);
    EXPECT_EQ(ok.value->to_dict().dump(),
              R"({"version":"12","sourceFormat":"pdf","speaker":{"kind":"separate"},"stageDirection":[],"sceneHeading":[],"cue":[],"pdfUnits":"line"})");
    Json numeric = v;
    // A numeric 12 gives shape at the root, unlike the numeric 11 in version 11, which gives a
    // version issue.
    numeric["version"] = 12;
    EXPECT_EQ(issues12(numeric), (Issues{{"", "shape"}}));
}

TEST_F(ProfileValidation, IllFormedTextIsAValueIssueNeverAnException) {
    // None of these byte strings is well-formed UTF-8. They go into Json values directly, not
    // through parse, so the validator itself meets them.
    const std::vector<std::string> bad = {"\xED\xA0\x80", "A\xED\xBF\xBF", "\xFF", "ab\xC3", "\xC0\x80"};
    struct Case {
        std::string member;
        std::function<Json(const std::string&)> make;
        std::string format;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"speaker", [](const std::string& s) { return Json{{"kind", "role_names"}, {"names", Json::array({Json{{"label", s}, {"boundaries", Json::array()}}})}}; },
         "docx", "/speaker/names/0/label"},
        {"stageDirection", [](const std::string& s) { return Json::array({Json{{"kind", "prefix"}, {"separator", "COLON"}, {"values", Json::array({s})}}}); },
         "pdf", "/stageDirection/0/values/0"},
        {"stageDirection", [](const std::string& s) { return Json::array({Json{{"kind", "delimiter"}, {"delimiters", Json::array()}, {"customDelimiters", Json::array({Json{{"open", s}, {"close", ">"}}})}}}); },
         "pdf", "/stageDirection/0/customDelimiters/0/open"},
        {"stageDirection", [](const std::string& s) { return Json::array({Json{{"kind", "word_style"}, {"styleIds", Json::array({s})}}}); },
         "docx", "/stageDirection/0/styleIds/0"},
        {"sourceFormat", [](const std::string& s) { return Json(s); }, "docx", "/sourceFormat"},
    };
    for (const auto& c : cases) {
        for (const auto& s : bad) {
            Issues got;
            ASSERT_NO_THROW(got = with(c.member, c.make(s), c.format)) << c.path;
            // Searches for the expected issue instead of comparing whole lists, because a case may
            // raise others too: the empty boundaries list in the first one is an issue of its own.
            EXPECT_NE(std::find(got.begin(), got.end(), std::make_pair(c.path, std::string("value"))), got.end())
                << c.path << " " << ::testing::PrintToString(got);
        }
    }
}
