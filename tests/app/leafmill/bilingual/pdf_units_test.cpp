// The vocabulary of a unit-route comparison: identities and revisions, the
// offer switch, records and summaries, the deadline, the work budget and
// ticker, and the byte estimates.
#include "app/leafmill/bilingual/pdf_units.h"

#include <gtest/gtest.h>

#include "app/leafmill/bilingual/pdf_compare_guard.h"
#include "app/leafmill/digest.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>

namespace {

namespace pu = leafmill::bilingual::pdf_units;
namespace pc = leafmill::bilingual::pdf_compare;
namespace v11 = leafmill::v11;
using pu::Json;

std::string code_of(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const leafmill::bilingual::session::BilingualError& e) {
        return e.code;
    }
}

// Restores the variable as it was.
class ScopedEnv {
public:
    // A null value removes the variable while an empty string sets it to empty, so a test can tell
    // the two apart. The old value is copied before the change because the pointer from getenv
    // need not survive a later setenv.
    ScopedEnv(const char* name, const char* value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (_old)
            setenv(_name.c_str(), _old->c_str(), 1);
        else
            unsetenv(_name.c_str());
    }

private:
    std::string _name;
    std::optional<std::string> _old;
};

// The value is compared as a whole, with no trimming and no reading of "true" or "01" as one. Each
// case has its own guard, so the variable is restored before the next case starts.
TEST(PdfUnitsOffer, OnlyTheExactValueOneOffers) {
    const struct {
        const char* value;
        bool offered;
    } cases[] = {{nullptr, false}, {"", false}, {"1", true}, {"true", false}, {"01", false}, {" 1", false},
                 {"1 ", false}, {"0", false}};
    for (const auto& c : cases) {
        ScopedEnv env("ZYL_PDF_BILINGUAL_V12", c.value);
        EXPECT_EQ(pu::offered(), c.offered) << (c.value ? c.value : "(unset)");
    }
}

// Sorting reaches nested objects and puts "Z" before "a", since upper-case letters have lower
// codes. Text outside ASCII stays as it is and control characters are escaped. Without sorting,
// the input order remains and "b" comes first.
TEST(PdfUnitsCanonicalText, SeparatorsSortingAndEscapes) {
    const Json value = Json::parse(R"({"b": [1, true, null], "a": "é\"\\\n\u0001x", "Z": {"y": 1, "x": false}})");
    EXPECT_EQ(pu::canonical_text(value, true),
              "{\"Z\": {\"x\": false, \"y\": 1}, \"a\": \"é\\\"\\\\\\n\\u0001x\", \"b\": [1, true, null]}");
    EXPECT_EQ(pu::canonical_text(value, false).substr(0, 6), "{\"b\": ");
}

class PdfUnitsIdentity : public ::testing::Test {
protected:
    // The order of these members matters: analysis is built from built.document, so built has to
    // be initialised before it.
    leafmill::testing::HandOver hand_over;
    leafmill::testing::TaggedDocument built = leafmill::testing::tagged_document({{{{"MARIA: yes", 72, 140, 1}}}});
    leafmill::pdf::PdfSourceAnalysis analysis{built.document};
    v11::ImportProfile rules{"pdf", v11::Inline{"none"}};

    // The defaults describe one base identity, so a test can change a single input and leave the
    // others equal.
    pu::Identity of(const std::string& file = "source", std::pair<std::string, std::string> languages = {"fr", "zh"},
                    const std::string& data = "%PDF-1.7 bytes") {
        return pu::identity(file, data, rules, languages, analysis);
    }
};

// The source is the hash of the file's bytes, not its key. The generations are positional: the
// geometry revision comes first, the merge revision at index 5 and the comparison's own constant
// last, so a reordering would break these checks.
TEST_F(PdfUnitsIdentity, FieldsAndRevisionShape) {
    const auto id = of();
    EXPECT_EQ(id.source, leafmill::sha256_hex("%PDF-1.7 bytes"));
    ASSERT_EQ(id.generations.size(), 7u);
    EXPECT_EQ(id.generations[0], analysis.geometry_revision);
    EXPECT_EQ(id.generations[5], analysis.merge_revision);
    EXPECT_EQ(id.generations[6], pu::COMPARISON_GENERATION);
    // The rules read back give the profile's mapping form.
    EXPECT_EQ(nlohmann::json::parse(id.rules), nlohmann::json::parse(v11::to_dict(rules).dump()));
    const std::regex hex32("^[0-9a-f]{32}$"), hex64("^[0-9a-f]{64}$");
    EXPECT_TRUE(std::regex_match(id.revision("s-1"), hex32));
    EXPECT_TRUE(std::regex_match(id.source, hex64));
    EXPECT_EQ(of(), id) << "built twice from equal inputs";
    EXPECT_EQ(of().revision("s-1"), id.revision("s-1"));
}

// Each case differs from the base in one input, and both equality and the revision must notice it.
// The order of the languages counts as well.
TEST_F(PdfUnitsIdentity, EveryInputChangesTheIdentityAndTheRevision) {
    const auto base = of();
    // The last generation is a constant and not an argument of identity(), so a copy of the base
    // is edited instead.
    auto other_generation = base;
    other_generation.generations[6] = "another-generation";
    auto other_policy = base;
    other_policy.generations[2] += "+1";
    const struct {
        const char* what;
        pu::Identity identity;
    } cases[] = {
        {"another file key", of("translation")},
        {"the languages reversed", of("source", {"zh", "fr"})},
        {"other bytes", of("source", {"fr", "zh"}, "%PDF-1.7 other")},
        {"another comparison generation", other_generation},
        {"another analysis revision", other_policy},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.identity == base) << c.what;
        EXPECT_NE(c.identity.revision("s-1"), base.revision("s-1")) << c.what;
    }
    // The session is not part of the identity. It enters only when the revision is computed, so
    // one identity has different revisions in two sessions.
    EXPECT_NE(base.revision("s-1"), base.revision("s-2")) << "another session";
}

// The hashed array holds the session, file key, source hash, rules, languages and generations in
// that order, and the revision is the first 32 hex digits of its SHA-256.
TEST(PdfUnitsRevision, HashesTheCanonicalArrayOfItsFields) {
    const pu::Identity id{"fichier-é", "ab", "{\"k\": \"a\\u0001\"}", {"fr", "zh"}, {"g1", "g2"}};
    // Outside ASCII as UTF-8, the profile text as one JSON string.
    const std::string text =
        "[\"s\", \"fichier-é\", \"ab\", \"{\\\"k\\\": \\\"a\\\\u0001\\\"}\", [\"fr\", \"zh\"], [\"g1\", \"g2\"]]";
    EXPECT_EQ(id.revision("s"), leafmill::sha256_hex(text).substr(0, 32));
}

// The first record has a verdict with a state alone, and its summary must leave the optional
// fields unset rather than fill them. The summary is taken again after the verdict changes to see
// the values carried over.
TEST(PdfUnitsRecords, SummaryCarriesTheVerdictFields) {
    pu::Record record{pu::Identity{"source", "x", "{}", {"fr", "zh"}, {"g"}}, "rev", pc::Verdict{"divergent"}, nullptr,
                      0, {}, std::nullopt, {}, std::nullopt, {}, {}, {}};
    auto summary = record.summary();
    EXPECT_EQ(summary.identity, record.identity);
    EXPECT_EQ(summary.revision, "rev");
    EXPECT_EQ(summary.state, "divergent");
    EXPECT_FALSE(summary.reason || summary.selection || summary.paragraph_route);
    record.verdict = pc::Verdict{"clear_gain", "gain", "paragraph"};
    record.paragraph_route = "structure";
    summary = record.summary();
    EXPECT_EQ(summary.reason, "gain");
    EXPECT_EQ(summary.selection, "paragraph");
    EXPECT_EQ(summary.paragraph_route, "structure");
}

TEST(PdfUnitsDeadline, CancelledWinsAndTheLimitIsStrict) {
    // The check captures both variables by reference, so the test moves the clock and the flag
    // without building a new check.
    double now = 1000.0;
    bool superseded = false;
    const auto check = pu::deadline(
        1000.0, [&] { return superseded; }, [&] { return now; });
    // With a start of 1000, 1120 is exactly 120 seconds later and still passes; the smallest step
    // beyond it is a timeout.
    now = 1120.0;
    EXPECT_EQ(code_of(check), "ok") << "exactly 120 seconds";
    now = 1120.001;
    EXPECT_EQ(code_of(check), "IMPORT_TIMEOUT");
    superseded = true;
    EXPECT_EQ(code_of(check), "CANCELLED") << "superseded and late";
    // Back within the time limit, the superseded flag alone is enough to cancel.
    now = 1000.0;
    EXPECT_EQ(code_of(check), "CANCELLED");
}

// The default budget is 256 MiB, and using all of it is allowed; the first byte above it raises
// WorkLimit.
TEST(PdfCompareWork, ChargesReleasesAndTheLimit) {
    pc::Work fresh;
    EXPECT_EQ(fresh.budget, 268435456);
    EXPECT_EQ(fresh.used, 0);
    fresh.charge(268435456);
    try {
        fresh.charge(1);
        ADD_FAILURE() << "one byte past the budget";
    } catch (const pc::WorkLimit& e) {
        EXPECT_NE(std::string(e.what()).find("268435456"), std::string::npos);
    }
    pc::Work small{1000};
    small.charge(600);
    small.charge(400);
    EXPECT_THROW(small.charge(1), pc::WorkLimit);
    // The amount is added before the limit is tested, so a refused charge still counts: 600 + 400
    // + 1 leaves 1001.
    EXPECT_EQ(small.used, 1001);
    pc::Work low{1000, 20};
    // Releasing more than is held stops at zero, so 20 - 50 does not leave a negative balance that
    // would enlarge the budget.
    low.release(50);
    EXPECT_EQ(low.used, 0);
    pc::_charge(nullptr, 5);  // nothing to charge
}

// A guarded call charges 200 bytes per code point before the route runs and gives them back
// afterwards. Ten code points make 2000 while the route is active and 0 once it has returned.
TEST(PdfCompareWork, GuardedHoldsItsChargeOnlyWhileTheRouteRuns) {
    pc::Work work;
    std::int64_t seen = -1;
    const std::function<int(std::u32string_view)> route = [&](std::u32string_view) {
        seen = work.used;
        return 7;
    };
    const auto call = pc::guarded(&work, route);
    EXPECT_EQ(call(U"0123456789"), 7);
    EXPECT_EQ(seen, 2000);
    EXPECT_EQ(work.used, 0);
    call(U"");
    EXPECT_EQ(seen, 200) << "an empty text counts as one code point";
    // Starting from 30 shows that the guard gives back only its own charge, here 600 for three
    // code points, even when the route throws.
    work.used = 30;
    const std::function<int(std::u32string_view)> failing = [](std::u32string_view) -> int {
        throw std::runtime_error("route failed");
    };
    EXPECT_THROW(pc::guarded(&work, failing)(U"abc"), std::runtime_error);
    EXPECT_EQ(work.used, 30);
    // One code point needs 200 bytes, more than this budget of 100, so the charge fails first.
    pc::Work tight{100};
    seen = -1;
    EXPECT_THROW(pc::guarded(&tight, route)(U"a"), pc::WorkLimit);
    EXPECT_EQ(seen, -1) << "the route is not called";
    int calls = 0;
    const std::function<int(std::u32string_view)> counted = [&](std::u32string_view) { return ++calls; };
    EXPECT_EQ(pc::guarded(nullptr, counted)(U"x"), 1) << "no work: the route itself";
}

TEST(PdfCompareTicker, CheckpointsOnTheFirstTickEvery512thAndAtPageChanges) {
    int checks = 0;
    // Without a checkpoint the ticker keeps no state at all: neither the count nor the page moves.
    pc::Ticker none(nullptr);
    for (int i = 0; i < 600; ++i) none("a");
    EXPECT_EQ(none.count, 0);
    EXPECT_FALSE(none.page);

    pc::Ticker plain([&] { ++checks; });
    // Checkpoints fall on ticks 1, 513 and 1025, which makes three.
    for (int i = 0; i < 1025; ++i) plain();
    EXPECT_EQ(checks, 3);

    checks = 0;
    pc::Ticker paged([&] { ++checks; }, pc::PageMap{{"a", 1}, {"b", 1}, {"c", 2}});
    // The first "a" checks as the first tick, "b" shares its page, the first "c" moves to page 2
    // and the last "a" returns to page 1, so three of the five ticks check.
    for (const char* line : {"a", "b", "c", "c", "a"}) paged(line);
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(paged.page, 1);
    paged("unknown");
    paged();
    EXPECT_EQ(checks, 3) << "an unknown line and no line keep the page";
    EXPECT_EQ(paged.page, 1);

    // The checkpoint runs before count and page are updated, so a tick that was stopped leaves
    // both as they were.
    pc::Ticker failing([] { throw std::runtime_error("stop"); }, pc::PageMap{{"a", 4}});
    EXPECT_THROW(failing("a"), std::runtime_error);
    EXPECT_EQ(failing.count, 0) << "a raising checkpoint leaves the tick uncounted";
    EXPECT_FALSE(failing.page);
}

// A record costs 4096 as a base and each group adds 256, so three groups give 4864. An attached
// comparison without groups adds nothing.
TEST(PdfUnitsSizes, RecordEstimate) {
    pu::Record record{pu::Identity{}, "", pc::Verdict{"empty"}, nullptr, 0, {}, std::nullopt, {}, std::nullopt,
                      {},           {}, {}};
    EXPECT_EQ(pu::_record_size(record), 4096);
    auto comparison = std::make_shared<pc::Comparison>();
    comparison->groups.resize(3);
    record.comparison = comparison;
    EXPECT_EQ(pu::_record_size(record), 4864);
    record.comparison = std::make_shared<pc::Comparison>();
    EXPECT_EQ(pu::_record_size(record), 4096);
    record.examples = {{{"ab", "cde"}, {}}};
    record.labels = {{"ab", "漢字漢字"}};
    // The first entry counts 5 for its key and 48 for each of its two rectangles, together 101;
    // the second has only its 3-character key.
    record.rects = {{"pdl:1", Json::array({Json::object(), Json::object()})}, {"xyz", Json::array()}};
    EXPECT_EQ(pu::_record_size(record), 4096 + 5 + 6 + 101 + 3) << "lengths in code points";
}

}  // namespace

namespace {

// Running out of budget becomes a session refusal the caller can report, while a comparator fault
// becomes a plain runtime_error, so the two can be told apart by type.
TEST(PdfUnitsDriverErrors, TheComparatorsFailuresBecomeTheDriversOwn) {
    try {
        pu::_mapped([] { throw pc::WorkLimit("comparison data above 1 bytes"); });
        ADD_FAILURE() << "nothing raised";
    } catch (const leafmill::bilingual::session::BilingualError& e) {
        EXPECT_EQ(e.code, "RESOURCE_LIMIT");
        // An exception thrown with a nested cause also derives from std::nested_exception, so a
        // failed cast shows that none is attached.
        EXPECT_EQ(dynamic_cast<const std::nested_exception*>(&e), nullptr) << "no cause attached";
    }
    try {
        pu::_mapped([] { throw pc::ComparatorFault("block b7 does not map to its sources"); });
        ADD_FAILURE() << "nothing raised";
    } catch (const leafmill::bilingual::session::BilingualError&) {
        ADD_FAILURE() << "a fault is no session refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "PDF comparison fault: block b7 does not map to its sources");
        const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
        ASSERT_NE(nested, nullptr);
        // The original fault stays reachable through the nested exception, with its own type.
        EXPECT_THROW(nested->rethrow_nested(), pc::ComparatorFault);
    }
    // A refusal raised inside the action keeps its code, and an action that ends normally raises
    // nothing.
    EXPECT_EQ(code_of([] { pu::_mapped([] { throw leafmill::bilingual::session::BilingualError("CANCELLED"); }); }),
              "CANCELLED");
    EXPECT_EQ(code_of([] { pu::_mapped([] {}); }), "ok");
}

}  // namespace
