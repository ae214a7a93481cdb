// Header shapes and the incremental head.
#include "app/leafmill/pdf/geometric_units.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/labels.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf::geometric_units {
namespace {

// An empty base means that the text must not be read as a header at all.
struct BaseCase {
    std::u32string text;
    std::optional<std::u32string> base;
};

TEST(GeometricUnitsHeads, HeaderBaseCases) {
    // Bracketed parts are masked first, then the first colon left outside them is the only
    // candidate. Brackets must balance over the whole text, so "ROMEO: Hello (unclosed" fails even
    // though the name before the colon is complete. Wide and narrow forms of one bracket kind may
    // pair up, different kinds may not. A base of "12", "-" or nothing is refused.
    const std::vector<BaseCase> cases = {
        {U"ROMEO: Hello", U"ROMEO"},
        {U"ROMEO：Hello", U"ROMEO"},
        {U"\u3000ROMEO\u00A0: Hello", U"ROMEO"},
        {U"\u2003ROMEO: Hello", U"\u2003ROMEO"},  // an em space is not trimmed
        {U"\nROMEO: Hello", std::nullopt},        // a line feed spoils the base
        {U"(aside) ROMEO: Hello", U"ROMEO"},
        {U"ROMEO (aside): Hello", U"ROMEO"},
        {U"ROMEO (at 10:30) speaks", std::nullopt},  // a colon inside brackets does not count
        {U"ROMEO: Hello (unclosed", std::nullopt},
        {U"ROMEO: Hello)", std::nullopt},
        {U"（aside) ROMEO: x", U"ROMEO"},
        {U"【aside] ROMEO: x", U"ROMEO"},
        {U"(aside] ROMEO: x", std::nullopt},
        {U"12:30 the clock", std::nullopt},
        {U"-: nothing", std::nullopt},
        {U": speech", std::nullopt},
        {U"no colon at all", std::nullopt},
        {U"A\nB: x", std::nullopt},
        {U"12: x, ROMEO: y", std::nullopt},  // a later colon is never tried
        {U"ROMEO: one: two", U"ROMEO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::to_utf8(c.text));
        EXPECT_EQ(header_base(c.text), c.base);
        // The yes-or-no test must give the same verdict as the full extraction for each case.
        EXPECT_EQ(masked_header_shape(c.text), c.base.has_value());
    }
}

TEST(GeometricUnitsHeads, HeaderCause) {
    EXPECT_EQ(header_cause(U"ROMEO: Hello"), "header");
    EXPECT_EQ(header_cause(U"no colon here"), std::nullopt);
    EXPECT_EQ(header_cause(U"12:30"), std::nullopt);
    // The inline matcher wants speech after the colon; the shape does not.
    EXPECT_EQ(header_cause(U"ROMEO:"), "header_shape");
}

// The head agrees with header_base of everything fed so far.
TEST(GeometricUnitsHeads, HeadAgreesWithWholeText) {
    // The cuts fall inside a name, inside an open bracket and just before the colon, where the
    // head has to carry its state from one piece to the next.
    const std::vector<std::vector<std::u32string>> feeds = {
        {U"FIRST ", U"WATCH: speech"},
        {U"FIRST", U"WATCH: speech"},
        {U"ROMEO: (", U"aside)"},
        {U"(aside) ROM", U"EO: x"},
        {U"ROMEO: Hello"},
        {U"12", U":30"},
    };
    for (const auto& pieces : feeds) {
        Head head;
        std::u32string whole;
        for (const auto& piece : pieces) {
            head.feed(piece);
            whole += piece;
        }
        SCOPED_TRACE(text::to_utf8(whole));
        const auto base = header_base(whole);
        // The head yields the label key of the base, not the raw base, so the whole-text result is
        // converted before comparing.
        EXPECT_EQ(head.header_key(), base ? std::optional(v11::label_key(*base)) : std::nullopt);
    }
}

TEST(GeometricUnitsHeads, HeadStates) {
    Head two;
    two.feed(U"FIRST ");
    two.feed(U"WATCH: go");
    EXPECT_EQ(two.header_key(), U"FIRST WATCH");
    Head run;
    run.feed(U"FIRST");
    run.feed(U"WATCH: go");
    // Pieces are joined with nothing between them. A caller that wants two words must feed the
    // space itself, as the head above does.
    EXPECT_EQ(run.header_key(), U"FIRSTWATCH");

    Head open;
    open.feed(U"ROMEO: (");
    // The colon has been seen, but an open bracket holds the key back because the text is not yet
    // balanced. Closing it releases the key.
    EXPECT_EQ(open.header_key(), std::nullopt);
    open.feed(U"aside)");
    EXPECT_EQ(open.header_key(), U"ROMEO");
    EXPECT_EQ(open.key, U"ROMEO");

    Head broken;
    broken.feed(U"ROMEO: )");
    EXPECT_TRUE(broken.broken);
    // A closing bracket without an opening one breaks the head for good: a balanced pair fed
    // afterwards does not repair it.
    broken.feed(U"(");
    broken.feed(U")");
    EXPECT_EQ(broken.header_key(), std::nullopt);

    Head name;
    name.feed(U"ROMEO");
    EXPECT_EQ(name.header_key(), std::nullopt);
    name.feed(U"(at: ten)");
    // The colon sits inside brackets, so it does not end the name. The later colon outside does,
    // and the bracketed part is left out of the key.
    EXPECT_EQ(name.base, std::nullopt);
    EXPECT_EQ(name.header_key(), std::nullopt);
    name.feed(U": now");
    EXPECT_EQ(name.header_key(), U"ROMEO");
}

}  // namespace
}  // namespace leafmill::pdf::geometric_units
