/*
 * Feeds hand-made marked-content events and small structure trees to StructureAudit::observe and
 * compares the runs and issue names it records. Document supplies the structure tree, page_object
 * the page's StructParents key and trace the events; observed passes them to the audit and returns
 * the page it appended last. An audit carries its run count, its step count and the parent keys
 * already used from page to page, so a test shares one audit between pages only where that is
 * wanted. Changes to the tree have to be made before Document::audit is called, while the counters
 * and the check callback are changed after it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/glyphyard/structure.h"
#include "app/leafmill/pdf/page_interpreter.h"
#include "pdf_object_fixtures.h"

namespace glyphyard::structure {
namespace {

using namespace glyphyard::testing;
using evidence::Position;

// The facts travel in params: kind (1 begins a sequence, 2 ends it), neutral, two zeros, the MCID
// plus one, and the flags. The shift by one keeps 0 free for "no MCID", so MCID 0 is packed as 1
// and MCID 5 as 6.
Position marked(double kind, std::optional<std::int64_t> mcid, std::int64_t flags = 0, double neutral = 1,
                std::int64_t scope = 0) {
    Position p;
    p.op = 43;
    p.scope = scope;
    p.params = {kind, neutral, 0, 0, mcid ? static_cast<double>(*mcid + 1) : 0.0, static_cast<double>(flags)};
    return p;
}
// Keeps neutral at 1. The "BMC inside BDC" case calls marked directly with neutral 0, which is
// what brings out the unresolved_or_optional_marked_content issue.
Position bdc(std::optional<std::int64_t> mcid, std::int64_t flags = 0, std::int64_t scope = 0) {
    return marked(1, mcid, flags, 1, scope);
}
Position emc(std::int64_t scope = 0) { return marked(2, std::nullopt, 0, 1, scope); }
// The glyphs form a half-open range: shown(5, 4) covers 5 up to but not including 9. The op can be
// varied to show that two shows merge although their operators differ.
Position shown(std::int64_t first, std::int64_t count, std::int64_t scope = 0, std::int64_t op = 7) {
    Position p;
    p.op = op;
    p.scope = scope;
    p.first_glyph = first;
    p.glyph_count = count;
    return p;
}

// Root 1 with P element 10 owning MCIDs 0 and 1 of page 3 (StructParents 0,
// parent-tree array [10 10]) and a second page 4 (StructParents 1, no references).
struct Document {
    ObjectStore store;
    Dict root;
    Object reverse = arr({ref(10), ref(10)});
    Object page_kids = arr({0, 1});
    Document() {
        root = {{"K", arr({ref(10)})}};
    }
    // Puts objects 10 and 1 in the store at the time of the call, so root and reverse must be
    // changed before it. A ParentTree already present in root is kept. The default one pairs key 0
    // with the reverse array and key 1 with an empty array.
    StructureAudit audit(Check check = {}) {
        store.put(10, dict({{"S", name("P")}, {"P", ref(1)}, {"Pg", ref(3)}, {"K", page_kids}}));
        if (!root.count("ParentTree")) root["ParentTree"] = dict({{"Nums", arr({0, reverse, 1, arr()})}});
        store.put(1, std::make_shared<Dict>(root));
        return StructureAudit({{"StructTreeRoot", ref(1)}}, store.resolver(), std::move(check));
    }
};

// Without a value StructParents is left out of the attributes; a value of the wrong type, such as
// true, is stored as it is. The issue table expects page_parent_tree_missing from both.
leafmill::pdf::PdfPageObject page_object(std::int64_t id, std::optional<Object> parents_key) {
    leafmill::pdf::PdfPageObject p;
    p.pageid = id;
    p.attrs = std::make_shared<Dict>();
    if (parents_key) (*p.attrs)["StructParents"] = *parents_key;
    return p;
}

// Numbers the events from 0 by position, overwriting whatever id they had. Expected runs refer to
// these ids, so inserting an event shifts them.
evidence::Page trace(std::vector<Position> events, std::int64_t index = 0) {
    evidence::Page page;
    page.index = index;
    for (std::size_t i = 0; i < events.size(); ++i) events[i].id = static_cast<std::int64_t>(i);
    page.positioning = std::move(events);
    return page;
}

// Scope 0 stands for the page's own content and scope 1 for a form. Scope 5 is left out on purpose
// of this map's keys, and a show in it is reported with content_stream_identity.
const std::map<std::int64_t, std::vector<std::int64_t>> SCOPES = {{0, {20}}, {1, {21}}};

// Reads pages.back() only after observe has returned; if the check callback throws, the exception
// passes through and no page is read.
std::shared_ptr<const StructurePage> observed(StructureAudit& audit, std::vector<Position> events,
                                              std::optional<Object> key = Object(0), std::int64_t page = 3) {
    audit.observe(page_object(page, key), trace(std::move(events)), SCOPES);
    return audit.pages.back();
}

TEST(StructureObserve, SoundPageMergesContiguousRuns) {
    Document d;
    auto audit = d.audit();
    ASSERT_EQ(audit.status, "available");
    auto p = observed(audit, {bdc(0), shown(0, 5), shown(5, 4, 0, 8), emc(), bdc(1), shown(10, 2), emc()});
    EXPECT_TRUE(p->issues.empty());
    ASSERT_EQ(p->runs.size(), 2u);
    EXPECT_EQ(*p->runs[0], StructureRun(0, {20}, 0, 0, 0, 9, 10, 10, {}));
    // The 4 is the id of bdc(1), the fifth event counted from 0, and 10 to 12 comes from shown(10,
    // 2). The run above joins 0 to 5 and 5 to 9 into 0 to 9, since the second show starts where
    // the first ends.
    EXPECT_EQ(*p->runs[1], StructureRun(0, {20}, 1, 4, 10, 12, 10, 10, {}));
    audit.bind_page("abc");
    // Fetches the page from the audit again, because p points at a const record obtained before
    // the digest was bound.
    EXPECT_EQ(audit.pages.back()->digest, "abc");
    EXPECT_EQ(audit.pages.back()->runs.size(), 2u);

    // A gap between the two shows keeps two runs.
    auto gap = observed(audit, {bdc(0), shown(0, 5), shown(6, 3), emc(), bdc(1), emc()}, Object(1), 4);
    // The first show ends at 5 and the next begins at 6, so glyph 5 belongs to neither and the
    // ranges 0 to 5 and 6 to 9 stay apart under the same MCID.
    EXPECT_EQ(gap->runs.size(), 2u);
}

TEST(StructureObserve, PageAndRunIssues) {
    using Runs = std::vector<Strings>;
    struct Case {
        const char* name;
        std::vector<Position> events;
        std::optional<Object> key;
        Strings page;
        // One issue list for each expected run, in order. An empty Runs therefore means that no
        // run is made, which differs from a run without issues.
        Runs runs;
    };
    // Element 10 declares MCIDs 0 and 1, so the rows begin both in scope 0 to keep
    // declared_mcid_not_executed out of the result. The one exception begins MCID 1 in scope 1,
    // which does not count for the page, and expects that issue. The names within each list are in
    // alphabetical order.
    const std::vector<Case> cases = {
        {"no StructParents", {bdc(0), shown(0, 1), emc(), bdc(1), emc()}, std::nullopt,
         {"page_parent_tree_missing"}, {{"parent_tree_forward_mismatch"}}},
        {"StructParents true", {bdc(0), shown(0, 1), emc(), bdc(1), emc()}, Object(true),
         {"page_parent_tree_missing"}, {{"parent_tree_forward_mismatch"}}},
        {"unknown key", {bdc(0), emc(), bdc(1), emc()}, Object(9), {"page_parent_tree_missing"}, {}},
        {"EMC without BDC", {emc(), bdc(0), emc(), bdc(1), emc()}, Object(0), {"marked_content_balance"}, {}},
        {"BDC left open", {bdc(0), emc(), bdc(1)}, Object(0), {"marked_content_balance"}, {}},
        {"BMC inside BDC", {bdc(0, 1), marked(1, std::nullopt, 0, 0), shown(0, 1), emc(), emc(), bdc(1), emc()},
         Object(0), {}, {{"replacement_or_alternate_text", "unresolved_or_optional_marked_content"}}},
        {"nested MCIDs", {bdc(1), bdc(0), shown(0, 1), emc(), emc()}, Object(0), {}, {{"nested_mcid"}}},
        {"untagged", {shown(0, 1), bdc(0), emc(), bdc(1), emc()}, Object(0), {},
         {{"missing_structure_owner", "untagged"}}},
        {"artifact and invalid MCID flags", {bdc(std::nullopt, 6), shown(0, 1), emc(), bdc(0), emc(), bdc(1), emc()},
         Object(0), {}, {{"artifact", "invalid_mcid_property", "missing_structure_owner", "untagged"}}},
        {"MCID open in the form", {bdc(0), emc(), bdc(1), emc(), bdc(0, 0, 1), shown(0, 1, 1), emc(1)}, Object(0),
         {}, {{"form_ownership_unsupported", "missing_structure_owner"}}},
        {"MCID open in the page only", {bdc(0), shown(0, 1, 1), emc(), bdc(1), emc()}, Object(0), {},
         {{"form_ownership_unsupported", "missing_structure_owner", "untagged"}}},
        {"unlisted scope", {bdc(0), emc(), bdc(1), emc(), shown(0, 1, 5)}, Object(0), {},
         {{"content_stream_identity", "form_ownership_unsupported", "missing_structure_owner", "untagged"}}},
        {"MCID begun twice", {bdc(0), shown(0, 1), emc(), bdc(0), shown(1, 1), emc(), bdc(1), emc()}, Object(0),
         {"repeated_mcid_occurrence"}, {{"repeated_mcid_occurrence"}, {"repeated_mcid_occurrence"}}},
        {"declared MCID not executed", {bdc(0), emc(), bdc(1, 0, 1), emc(1)}, Object(0),
         {"declared_mcid_not_executed"}, {}},
        {"unknown MCID", {bdc(0), emc(), bdc(1), emc(), bdc(5), shown(0, 1), emc()}, Object(0), {},
         {{"missing_structure_owner"}}},
        {"show without glyphs", {bdc(0), shown(0, 0), emc(), bdc(1), emc()}, Object(0), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh audit for each row keeps used parent keys and run counts from leaking into the
        // next one.
        Document d;
        auto audit = d.audit();
        auto p = observed(audit, c.events, c.key);
        EXPECT_EQ(p->issues, c.page);
        Runs runs;
        for (const auto& r : p->runs) runs.push_back(r->issues);
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(StructureObserve, ParentTreeArrayAndOwners) {
    {
        // The array names another owner: both directions disagree.
        Document d;
        // Object 11 exists, so the mismatch comes from the two directions disagreeing and not from
        // a reference that leads nowhere.
        d.store.put(11, dict({{"S", name("Span")}, {"P", ref(1)}}));
        d.reverse = arr({ref(11), Object()});
        auto audit = d.audit();
        auto p = observed(audit, {bdc(0), shown(0, 1), emc(), bdc(1), shown(1, 1), emc()});
        EXPECT_EQ(p->issues, Strings{"parent_tree_reverse_mismatch"});
        ASSERT_EQ(p->runs.size(), 2u);
        EXPECT_EQ(p->runs[0]->issues, Strings{"parent_tree_forward_mismatch"});
        EXPECT_EQ(p->runs[1]->issues, Strings{"parent_tree_forward_mismatch"}) << "a null entry names nobody";
    }
    // Tests both sides of the limit: an array of exactly MAX_PAGE_PARENTS entries is accepted, one
    // entry more is refused. A refused array also leaves the run without a matching entry, hence
    // its forward mismatch.
    for (std::size_t size : {MAX_PAGE_PARENTS, MAX_PAGE_PARENTS + 1}) {
        Document d;
        // All entries start as null and only the first two name element 10, so the length is the
        // one thing that differs between the two rounds.
        auto big = std::make_shared<Array>(size, Object());
        (*big)[0] = ref(10);
        (*big)[1] = ref(10);
        d.reverse = Object(big);
        auto audit = d.audit();
        auto p = observed(audit, {bdc(0), shown(0, 1), emc(), bdc(1), emc()});
        EXPECT_EQ(p->issues, size == MAX_PAGE_PARENTS ? Strings{} : Strings{"page_parent_tree_shape"});
        EXPECT_EQ(p->runs[0]->issues,
                  size == MAX_PAGE_PARENTS ? Strings{} : Strings{"parent_tree_forward_mismatch"});
    }
    {
        // A reused key is an audit issue; the page goes on.
        Document d;
        auto audit = d.audit();
        observed(audit, {bdc(0), emc(), bdc(1), emc()});
        auto again = observed(audit, {bdc(0), emc(), bdc(1), emc()});
        EXPECT_TRUE(again->issues.empty());
        EXPECT_EQ(audit.issues, std::set<std::string>{"reused_page_parent_key"});
    }
    {
        // A parser error during the lookup is a page issue.
        Document d;
        // With ParentTree already set, audit() does not add its default, and key 0 leads to object
        // 60, which the store is told to fail on.
        d.root["ParentTree"] = dict({{"Nums", arr({0, ref(60)})}});
        d.store.broken = {60};
        auto audit = d.audit();
        auto p = observed(audit, {bdc(0), emc(), bdc(1), emc()});
        EXPECT_EQ(p->issues, Strings{"unresolved_parent_tree"});
    }
}

TEST(StructureObserve, AbsentStructureAndBudgets) {
    ObjectStore store;
    StructureAudit absent({}, store.resolver(), {});
    int checks = 0;
    // Installed after construction, so only calls made by observe are counted.
    absent.check = [&] { ++checks; };
    // Object 99 was never put in the store and the sequence is left open, yet neither is reported:
    // without a structure tree the page is recorded without resolving or replaying anything.
    absent.observe(page_object(3, Object(ref(99))), trace({bdc(0), shown(0, 3)}), SCOPES);
    ASSERT_EQ(absent.pages.size(), 1u);
    EXPECT_TRUE(absent.pages[0]->runs.empty());
    EXPECT_TRUE(absent.pages[0]->issues.empty());
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(store.resolutions, 0);
    absent.bind_page("d");
    EXPECT_EQ(absent.pages[0]->digest, "d");

    // The run budget: the page that passes it keeps no runs, later pages are not observed.
    Document d;
    auto audit = d.audit();
    // One short of the limit, so the single run of the next page brings the count to exactly
    // MAX_RUNS and is kept. The page after it would go one over. All three pages reuse key 0,
    // which shows in the audit's issues and not in the page lists compared here.
    audit.run_count = MAX_RUNS - 1;
    auto fits = observed(audit, {bdc(0), shown(0, 1), emc(), bdc(1), emc()});
    EXPECT_EQ(fits->runs.size(), 1u);
    auto over = observed(audit, {bdc(0), shown(0, 1), emc(), bdc(1), emc()});
    EXPECT_TRUE(over->runs.empty());
    EXPECT_EQ(over->issues, Strings{"structure_budget"});
    auto later = observed(audit, {bdc(0), shown(0, 1), emc(), bdc(1), emc()});
    EXPECT_EQ(later->issues, Strings{"structure_budget"});
    EXPECT_TRUE(later->runs.empty());

    // The step budget spent during the lookup: a page issue only, runs still made.
    Document s;
    auto spent = s.audit();
    // Set after construction, so the tree has been read in full and the page's parent lookup is
    // the first work to pass the budget.
    spent.steps = STEP_BUDGET;
    auto p = observed(spent, {bdc(0), shown(0, 1), emc(), bdc(1), emc()});
    EXPECT_EQ(p->issues, Strings{"structure_budget"});
    EXPECT_EQ(p->runs.size(), 1u);
    EXPECT_FALSE(spent.issues.count("structure_budget"));

    // Cancellation in the replay passes out and records no page.
    Document c;
    auto cancelled = c.audit();
    // Replaced after audit() has returned; otherwise the constructor could be the one that gets
    // cancelled.
    cancelled.check = [] { leafmill::pdf::fail(leafmill::pdf::Code::CANCELLED); };
    EXPECT_THROW(observed(cancelled, {bdc(0)}), leafmill::pdf::PdfIngestionError);
    EXPECT_TRUE(cancelled.pages.empty());
}

}  // namespace
}  // namespace glyphyard::structure
