// The content scanner, seen through pages: object syntax, decoding and every
// limit and refusal.
#include <gtest/gtest.h>

#include "src/inkwalker_packets.h"

namespace inkwalker_test {
namespace {

// The bytes a string operand decodes to, read back from a one-byte font's glyph codes.
std::string shown(const std::string& string_operand) {
    // Goes through a full text-showing run, because the decoded bytes can only be seen as the
    // codes of the glyph events.
    Handle h;
    h.font(FontSpec{});
    // A failed scan comes back as "error:" plus the handle's error text, so one expected-value
    // column can hold both decoded bytes and failures.
    if (h.content("BT /F1 1 Tf " + string_operand + " Tj ET") < 0) return "error:" + h.error();
    std::string out;
    // Codes are narrowed to char, so code 255 compares equal to the byte written "\xFF" in the
    // table.
    for (const Event& e : h.events()) out.push_back(static_cast<char>(e.code));
    return out;
}

TEST(ContentReader, StringDecoding) {
    struct Case {
        const char* operand;
        std::string bytes;
    };
    // Octal escapes take at most three digits: \0053 is byte 5 followed by the character 3, and
    // \777 is 511, of which the low eight bits, 255, remain. An odd last hex digit is padded with
    // 0, so <41 4> gives 0x41 and 0x40, "A@". The expected "\x05" "3" is split in two because a
    // C++ hex escape would swallow the 3.
    const std::vector<Case> cases = {
        {"(a(b)c)", "a(b)c"},
        {"(\\101\\7)", std::string("A\x07", 2)},
        {"(\\q)", "q"},
        {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", "\n\r\t\b\f()\\"},
        {"(a\r\nb)", "a\nb"},
        {"(a\rb)", "a\nb"},
        {"(a\nb)", "a\nb"},
        {"(a\\\r\nb)", "ab"},
        {"(a\\\nb)", "ab"},
        {"(\\0053)", std::string("\x05" "3", 2)},
        {"(\\777)", "\xFF"},
        {"<41 4>", "A@"},
        {"<4a4A>", "JJ"},
        {"< 41\n42 >", "AB"},
        {"<>", ""},
        {"(a\\)", "error:unclosed_string"},
        {"(abc", "error:unclosed_string"},
        {"<4G>", "error:invalid_hex"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.operand), c.bytes) << c.operand;
    // These two call outcome directly, since the " Tj ET" that shown appends would follow the
    // unfinished token: the backslash would escape a space, and the T would be a bad hex digit.
    EXPECT_EQ(outcome("BT /F1 1 Tf (\\"), "truncated_escape");
    EXPECT_EQ(outcome("<41"), "unclosed_hex");
}

TEST(ContentReader, StringNestingLimit) {
    // The outer pair plus 31 inner pairs make 32 levels. Only the outer pair is syntax; the inner
    // ones come back as bytes of the string.
    const std::string deep32 = "(" + std::string(31, '(') + std::string(31, ')') + ")";
    EXPECT_EQ(shown(deep32), std::string(31, '(') + std::string(31, ')'));
    // One more inner pair makes 33 levels, the first depth refused.
    const std::string deep33 = "(" + std::string(32, '(') + std::string(32, ')') + ")";
    EXPECT_EQ(shown(deep33), "error:string_nesting_limit");
}

// A font binding named `name` makes `operand 1 Tf` succeed exactly when the
// operand decodes to that name.
std::string name_outcome(const std::string& operand, const std::string& name) {
    Handle h;
    h.font(FontSpec{});
    ScopeSpec s;
    // No text is shown, so the result depends on reading the name and finding the font.
    s.content = operand + " 1 Tf";
    s.fonts.push_back({name, 0, 1});
    return h.page({s}) >= 0 ? "ok" : h.error();
}

TEST(ContentReader, Names) {
    EXPECT_EQ(name_outcome("/A#20B", "A B"), "ok");
    EXPECT_EQ(name_outcome("/a#2Fb", "a/b"), "ok");
    // The same operand fails against a binding spelled like its raw text, which shows that the
    // lookup uses the decoded name.
    EXPECT_EQ(name_outcome("/A#20B", "A#20B"), "font_resource");
    EXPECT_EQ(name_outcome("/ ", ""), "ok");
    EXPECT_EQ(name_outcome("/A#G0", "A"), "invalid_hex");
    // Called without name_outcome, whose " 1 Tf" would follow the cut-off escape and keep it from
    // being at the end of the content.
    EXPECT_EQ(outcome("/A#2"), "truncated_name_escape");
    EXPECT_EQ(outcome("/A#"), "truncated_name_escape");
    // A name stops at a delimiter.
    EXPECT_EQ(name_outcome("/F1(x)Tj", "F1"), "arity:Tj:2");
}

TEST(ContentReader, SyntaxOutcomes) {
    struct Case {
        const char* content;
        const char* outcome;
    };
    // Where "pop" ends a row it is an operator the scanner does not know, so a different error
    // shows that reading stopped earlier, inside the object. The last row but four turns the two
    // bytes C3 A9 into a single replacement character in the error text.
    const std::vector<Case> cases = {
        {"", "ok"},
        {"  \r\n\t\f", "ok"},
        {"% only a comment", "ok"},
        {"q % comment\rQ", "ok"},
        {"<< /A 1 /B >> pop", "odd_dictionary"},
        {"<< 1 2 >> pop", "dictionary_key_not_name"},
        {"/Span << >> BDC EMC", "ok"},
        {"/Span << /A [1 (x) <41> << /B true >>] /C false >> BDC EMC", "ok"},
        {"/Span << /A > >> BDC", "unexpected_close"},
        {"+.5 Tc", "ok"},
        {"-3 Tc", "ok"},
        {"5. Tc", "ok"},
        {"- Tc", "invalid_number"},
        {". Tc", "invalid_number"},
        {"1.2.3 Tc", "invalid_number"},
        {"--1 Tc", "invalid_number"},
        {"1e5 Tc", "invalid_number"},
        {"12a Tc", "invalid_number"},
        {"1 0 obj", "object_stream_marker_in_content"},
        {"endobj", "object_stream_marker_in_content"},
        {"stream", "object_stream_marker_in_content"},
        {"endstream", "object_stream_marker_in_content"},
        {"]", "unexpected_close"},
        {">", "unexpected_close"},
        {"}", "unexpected_close"},
        {"{ 1 }", "postscript_procedure_unsupported"},
        {"[1 2", "truncated_object"},
        {"<< /A 1", "truncated_object"},
        {")", "unsupported_operator:)"},
        {"'", "arity:':0"},
        {"\"", "arity:\":0"},
        {"T*", "ok"},
        {"b*", "ok"},
        {"null", "unsupported_operator:null"},
        {"1 0 R", "unsupported_operator:R"},
        {"true false", "dangling_operands"},
        {"\xC3\xA9", "unsupported_operator:\xEF\xBF\xBD"},
        {"*", "unsupported_operator:*"},
        {"qQ", "unsupported_operator:qQ"},
        {"q[]pop", "unsupported_operator:pop"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.content), c.outcome) << c.content;
}

TEST(ContentReader, NestingLimit) {
    // Puts inner inside n arrays, so an inner object sits one level deeper than an empty innermost
    // array.
    auto nested = [](int n, const std::string& inner) {
        return std::string(n, '[') + inner + std::string(n, ']') + " pop";
    };
    // Nesting is fine up to depth 32; the trailing operator proves the read succeeded.
    EXPECT_EQ(outcome(nested(33, "")), "unsupported_operator:pop");
    // With 33 arrays the empty case above passes but a 1 inside fails: the limit is met by reading
    // an element at that depth, not by the bracket alone.
    EXPECT_EQ(outcome(nested(33, "1")), "nesting_limit");
    EXPECT_EQ(outcome(nested(32, "1")), "unsupported_operator:pop");
}

TEST(ContentReader, ObjectLimitCountsOneTopLevelObject) {
    // The array itself counts: 99999 numbers and the array make 100000 objects, the most allowed.
    std::string ok = "[";
    for (int i = 0; i < 99999; ++i) ok += "1 ";
    ok += "] pop";
    EXPECT_EQ(outcome(ok), "unsupported_operator:pop");
    // Here 100000 numbers and the array make 100001.
    std::string over = "[";
    for (int i = 0; i < 100000; ++i) over += "1 ";
    over += "] pop";
    EXPECT_EQ(outcome(over), "object_limit");
    // The count starts again for every top-level object.
    EXPECT_EQ(outcome(ok.substr(0, ok.size() - 4) + " " + ok), "unsupported_operator:pop");
}

TEST(ContentReader, SizeLimits) {
    // White space and comments: at most 1 MiB in one go.
    EXPECT_EQ(outcome(std::string(1048576, ' ') + "q Q"), "ok");
    EXPECT_EQ(outcome(std::string(1048577, ' ') + "q Q"), "scan_work_limit");
    // The percent sign, 1048574 characters and the newline add up to exactly 1048576 bytes.
    EXPECT_EQ(outcome("%" + std::string(1048574, 'x') + "\nq Q"), "ok");
    EXPECT_EQ(outcome("%" + std::string(1048575, 'x') + "\nq Q"), "scan_work_limit");
    // One object: at most 1 MiB from its first byte.
    EXPECT_EQ(outcome("(" + std::string(1048574, 'x') + ") pop"), "unsupported_operator:pop");
    // With its parentheses this string is 1048578 bytes long, while the one above is exactly
    // 1048576.
    EXPECT_EQ(outcome("(" + std::string(1048576, 'x') + ") pop"), "token_size_limit");
    EXPECT_EQ(outcome("/" + std::string(1048577, 'x')), "token_size_limit");
    EXPECT_EQ(outcome(std::string(1048577, 'x')), "token_size_limit");
    // White space inside an array has the same limit as outside, and here it is reported in place
    // of the object's size.
    EXPECT_EQ(outcome("[" + std::string(1048577, ' ') + "]"), "scan_work_limit");
    // Each run stays under the white space limit, but two of them in one array pass 1048576 bytes,
    // so only the object size can fail.
    const std::string half(600000, ' ');
    EXPECT_EQ(outcome("[" + half + "1" + half + "] pop"), "token_size_limit");
    EXPECT_EQ(outcome("[" + half + "[" + half + "]]"), "token_size_limit");
    EXPECT_EQ(outcome("<" + std::string(1048577, '0') + ">"), "token_size_limit");
    // A number keeps at most 128 bytes of text.
    EXPECT_EQ(outcome(std::string(128, '1') + " pop"), "unsupported_operator:pop");
    // The 128 digits above pass, so it is the length of the text that is refused here and not the
    // size of the value.
    EXPECT_EQ(outcome(std::string(129, '1') + " pop"), "invalid_number");
}

}  // namespace
}  // namespace inkwalker_test
