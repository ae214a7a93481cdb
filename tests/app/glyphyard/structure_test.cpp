/*
 * Feeds small in-memory PDF object graphs to StructureAudit and compares what it reports with
 * exact expectations. Most tests start from a sound tagged document, alter one thing in its store,
 * root or catalog, run the audit and check the issue codes, and where it matters also the nodes,
 * references, step count or tolerated limits. The root dictionary is held outside the store and
 * copied in as object 1 when the audit runs, so a change to it has to come before that call.
 * Limits are tested in pairs, with the largest accepted size next to the first refused one.
 */
#include "app/glyphyard/structure.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "pdf_object_fixtures.h"

namespace glyphyard::structure {
namespace {

using namespace glyphyard::testing;

// A tagged document: root 1, one P element (10) on page 3 holding MCIDs 0
// and 1, and a parent tree leaf with key 0.
struct Tagged {
    ObjectStore store;
    // Kept by value so that a case can edit single keys. The elements already point at it as
    // object 1, which does not exist in the store until audit() puts it there.
    Dict root;
    // Stays empty unless a case needs an unusual StructTreeRoot entry, because audit() fills in
    // the ordinary catalog only when it finds this one empty.
    Dict catalog;
    Tagged() {
        // The two integers in K are MCIDs on the page named by Pg. P names object 1, and a
        // different number there is reported as structure_parent_mismatch.
        store.put(10, dict({{"S", name("P")}, {"P", ref(1)}, {"Pg", ref(3)}, {"K", arr({0, 1})}}));
        store.put(3, dict({{"Type", name("Page")}}));
        // Nums alternates keys and values: key 0 is followed by an array with one slot per MCID,
        // and both slots name element 10 because it owns MCIDs 0 and 1.
        root = {{"Type", name("StructTreeRoot")},
                {"K", arr({ref(10)})},
                {"ParentTree", dict({{"Nums", arr({0, arr({ref(10), ref(10)})})}})}};
    }
    // Publishes a copy of the root, then audits. Later edits to `root` reach only a later call,
    // which replaces object 1 with a new copy.
    StructureAudit audit(Check check = {}) {
        store.objects[1] = std::make_shared<Dict>(root);
        // A catalog set by the case is left alone, which is how the null and the direct
        // StructTreeRoot entries reach the audit.
        if (catalog.empty()) catalog = {{"StructTreeRoot", ref(1)}};
        return StructureAudit(catalog, store.resolver(), std::move(check));
    }
    // Sets the root's K to `kids`.
    Tagged& kids(Object k) {
        root["K"] = std::move(k);
        return *this;
    }
};

// Copies through iterators, so the issues can be compared with a plain Strings list whatever
// container the audit keeps them in. The order is that container's own.
Strings codes(const StructureAudit& a) { return Strings(a.issues.begin(), a.issues.end()); }

TEST(StructureAudit, SoundTreeAndAbsence) {
    Tagged t;
    auto a = t.audit();
    EXPECT_EQ(a.status, "available");
    EXPECT_TRUE(a.issues.empty());
    ASSERT_EQ(a.nodes.size(), 1u);
    // The first 10 is the element, 1 its parent, and the second 10 the paragraph it belongs to. A
    // P element is its own paragraph, so both numbers agree here.
    EXPECT_EQ(*a.nodes[0], StructureNode(10, 1, "P", 10, {}));
    ASSERT_EQ(a.references.size(), 2u);
    // Page 3, MCID 1, owner 10, paragraph 10, and last the position in walk order. This is the
    // second reference found, hence 1.
    EXPECT_EQ(*a.references[1], StructureReference(3, std::nullopt, 1, 10, 10, 1));
    // One entry for each distinct pair of page and MCID: (3, 0) and (3, 1).
    EXPECT_EQ(a.by_key.size(), 2u);
    EXPECT_EQ(a.parents.count(0), 1u);

    const Dict untagged = {{"Type", name("Catalog")}};
    ObjectStore store;
    StructureAudit absent(untagged, store.resolver(), {});
    EXPECT_EQ(absent.status, "absent");
    EXPECT_TRUE(absent.issues.empty() && absent.nodes.empty());
    // Absence has to be decided from the catalog alone, without resolving a single object.
    EXPECT_EQ(store.resolutions, 0);
}

// One defect and the codes it must produce. `change` gets a fresh Tagged and runs before the
// audit, so cases cannot influence each other.
struct Case {
    const char* name;
    std::function<void(Tagged&)> change;
    // An empty list also means that the status must be "available", since run() derives the
    // expected status from it.
    Strings issues;
};

// Compares the full list of codes, so a defect that sets off a second issue fails its case as
// well.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tagged t;
        c.change(t);
        auto a = t.audit();
        EXPECT_EQ(codes(a), c.issues);
        EXPECT_EQ(a.status, c.issues.empty() ? "available" : "invalid");
    }
}

// Builds an element dictionary without storing it, so it can be put under a number or used
// directly as a kid. Without `page` there is no Pg entry, and the element's MCIDs then depend on
// the page inherited from its ancestors.
Object element(const char* tag, std::int64_t parent, Object kids, std::optional<std::int64_t> page = std::nullopt) {
    auto d = std::make_shared<Dict>(Dict{{"S", name(tag)}, {"P", ref(parent)}, {"K", std::move(kids)}});
    if (page) (*d)["Pg"] = ref(*page);
    return d;
}

TEST(StructureAudit, ElementWalkDefects) {
    // Most cases replace element 10 and keep the parent tree, whose key 0 still names it. A
    // StructTreeRoot that is present but null is a defect, not an untagged document, and a direct
    // dictionary is refused even with sound content. The MCID range is closed at both ends: 0 to
    // 16777214 pass, while -1 and 16777215 give mcid_address.
    run({
        {"root null", [](Tagged& t) { t.catalog = {{"StructTreeRoot", Object()}}; }, {"structure_root"}},
        {"root direct", [](Tagged& t) { t.catalog = {{"StructTreeRoot", std::make_shared<Dict>(t.root)}}; },
         {"structure_root"}},
        {"role map not a dictionary", [](Tagged& t) { t.root["RoleMap"] = arr(); }, {"role_map"}},
        {"largest MCID", [](Tagged& t) { t.store.put(10, element("P", 1, Object(16777214), 3)); }, {}},
        {"MCID past the largest", [](Tagged& t) { t.store.put(10, element("P", 1, Object(16777215), 3)); },
         {"mcid_address"}},
        {"negative MCID", [](Tagged& t) { t.store.put(10, element("P", 1, Object(-1), 3)); }, {"mcid_address"}},
        {"real MCID of a reference", [](Tagged& t) {
             // The dictionary is recognised as an MCR, so its real number is a bad address. The
             // same 3.0 standing directly in K is not recognised as a kid at all and gives
             // structure_child.
             t.store.put(10, element("P", 1, dict({{"Type", name("MCR")}, {"MCID", 3.0}}), 3));
         }, {"mcid_address"}},
        {"real kid", [](Tagged& t) { t.store.put(10, element("P", 1, Object(3.0), 3)); }, {"structure_child"}},
        {"integer kid of the root", [](Tagged& t) { t.kids(arr({0})); }, {"mcid_address"}},
        {"reference with its page under the root", [](Tagged& t) {
             // The page is given here, so the address is complete and what is lacking is an
             // element to own it. A bare integer under the root fails earlier, as it has no page.
             t.kids(arr({dict({{"Type", name("MCR")}, {"MCID", 0}, {"Pg", ref(3)}})}));
         }, {"missing_structure_node"}},
        {"boolean kid", [](Tagged& t) { t.kids(arr({true})); }, {"structure_child"}},
        {"kid pointing nowhere", [](Tagged& t) { t.kids(arr({ref(77)})); }, {"structure_child"}},
        {"direct element", [](Tagged& t) { t.kids(arr({element("P", 1, arr())})); }, {"repeated_structure_node"}},
        {"element reached twice", [](Tagged& t) { t.kids(arr({ref(10), ref(10)})); }, {"repeated_structure_node"}},
        {"parent missing", [](Tagged& t) {
             // No P entry at all counts as a mismatch, just like a P that names another object.
             t.store.put(10, dict({{"S", name("P")}, {"Pg", ref(3)}, {"K", Object(0)}}));
         }, {"structure_parent_mismatch"}},
        {"parent elsewhere", [](Tagged& t) { t.store.put(10, element("P", 2, Object(0), 3)); },
         {"structure_parent_mismatch"}},
        {"tag not a name", [](Tagged& t) {
             // S holds the right letters in a string object. The type decides, so it is refused.
             t.store.put(10, dict({{"S", str("P")}, {"P", ref(1)}}));
         }, {"structure_tag"}},
        {"role cycle", [](Tagged& t) {
             // A maps to B and B back to A, so following the map never reaches a final tag.
             t.root["RoleMap"] = dict({{"A", name("B")}, {"B", name("A")}});
             t.store.put(10, element("A", 1, arr()));
         }, {"role_map_cycle"}},
        {"role entry a string", [](Tagged& t) {
             // The string spells a standard tag, but a role map value must be a name. The code is
             // that of a bad map, not of a cycle.
             t.root["RoleMap"] = dict({{"A", str("P")}});
             t.store.put(10, element("A", 1, arr()));
         }, {"role_map"}},
        {"same page and MCID twice", [](Tagged& t) { t.store.put(10, element("P", 1, arr({0, 0}), 3)); },
         {"duplicate_mcid_owner"}},
        {"reference into a form", [](Tagged& t) {
             // Stm is a proper reference here, so the refusal concerns content owned by a form.
             // The next case, with a direct dictionary in Stm, fails on the kind of value instead.
             t.store.put(10, element("P", 1, dict({{"Type", name("MCR")}, {"MCID", 0}, {"Stm", ref(8)}}), 3));
         }, {"form_ownership_unsupported"}},
        {"stream not a reference", [](Tagged& t) {
             t.store.put(10, element("P", 1, dict({{"Type", name("MCR")}, {"MCID", 0}, {"Stm", dict()}}), 3));
         }, {"stream_reference"}},
        {"MCR type by reference", [](Tagged& t) {
             // Type leads to the name MCR only through object 9. It is not followed for this
             // choice, so the kid falls into the unsupported group together with OBJR.
             t.store.put(9, name("MCR"));
             t.store.put(10, element("P", 1, dict({{"Type", ref(9)}, {"MCID", 0}}), 3));
         }, {"unsupported_structure_child"}},
        {"object reference", [](Tagged& t) {
             t.store.put(10, element("P", 1, dict({{"Type", name("OBJR")}, {"Obj", ref(20)}}), 3));
         }, {"unsupported_structure_child"}},
        {"page not a reference", [](Tagged& t) {
             // Pg must be a reference because pages are identified by object number, and a direct
             // dictionary has none.
             t.store.put(10, dict({{"S", name("P")}, {"P", ref(1)}, {"Pg", dict()}, {"K", Object(0)}}));
         }, {"page_reference"}},
        {"reference cycle", [](Tagged& t) {
             // Object 5 is a reference to itself, so resolving it would never end. The chain cases
             // that follow are finite and bracket the depth limit: 31 passes and 32 gives
             // reference_depth.
             t.store.put(5, ref(5));
             t.kids(arr({ref(5)}));
         }, {"reference_cycle"}},
        {"chain of 31", [](Tagged& t) { t.kids(arr({t.store.chain(100, 30, ref(10))})); }, {}},
        {"chain of 32", [](Tagged& t) { t.kids(arr({t.store.chain(100, 31, ref(10))})); }, {"reference_depth"}},
        {"parser error", [](Tagged& t) { t.store.broken = {10}; }, {"unresolved_structure"}},
        {"malformed object", [](Tagged& t) { t.store.malformed = {10}; }, {"unresolved_structure"}},
    });
}

// Checks what is handed down the tree: the page, the paragraph and the replacement text flag all
// reach descendants that do not state them.
TEST(StructureAudit, RolesParagraphsAndReplacementText) {
    Tagged t;
    // Two steps, Heading to Title to H3. The node must carry the final tag, and it is H3 that
    // makes element 11 a paragraph.
    t.root["RoleMap"] = dict({{"Heading", name("Title")}, {"Title", name("H3")}});
    // Alt is present with a null value and still sets the flag. K mixes a child element, an MCR
    // with its own page 4 and a bare MCID, so that the last one shows whether page 3 survives its
    // siblings.
    t.store.put(10, dict({{"S", name("Sect")}, {"P", ref(1)}, {"Pg", ref(3)}, {"Alt", Object()},
                          {"K", arr({ref(11), dict({{"Type", name("MCR")}, {"MCID", 5}, {"Pg", ref(4)}}), 2})}}));
    t.store.put(11, element("Heading", 10, arr({ref(12)})));
    // No page here nor on element 11, so MCID 1 takes page 3 from element 10, two levels up.
    t.store.put(12, element("Span", 11, Object(1)));
    auto a = t.audit();
    EXPECT_TRUE(a.issues.empty()) << codes(a).size();
    ASSERT_EQ(a.nodes.size(), 3u);
    const Strings alt = {"replacement_or_alternate_text"};
    // Sect is not a paragraph, so the fourth value is empty, and its own MCIDs 5 and 2 have no
    // paragraph either.
    EXPECT_EQ(*a.nodes[0], StructureNode(10, 1, "Sect", std::nullopt, alt));
    EXPECT_EQ(*a.nodes[1], StructureNode(11, 10, "H3", 11, alt));
    EXPECT_EQ(*a.nodes[2], StructureNode(12, 11, "Span", 11, alt));
    ASSERT_EQ(a.references.size(), 3u);
    // The walk is depth first: MCID 1 lies below the first kid and therefore comes before the two
    // kids that 10 holds directly.
    EXPECT_EQ(*a.references[0], StructureReference(3, std::nullopt, 1, 12, 11, 0));
    EXPECT_EQ(*a.references[1], StructureReference(4, std::nullopt, 5, 10, std::nullopt, 1));
    EXPECT_EQ(*a.references[2], StructureReference(3, std::nullopt, 2, 10, std::nullopt, 2)) << "siblings keep the page";

    // 32 distinct mappings are followed, a 33rd is a cycle.
    for (int steps : {32, 33}) {
        Tagged r;
        auto roles = std::make_shared<Dict>();
        // Links T0 to T1, T1 to T2 and so on. With 32 steps the last entry maps T31 to T32, which
        // has no entry of its own and ends the chain.
        for (int i = 0; i < steps; ++i) (*roles)["T" + std::to_string(i)] = name("T" + std::to_string(i + 1));
        r.root["RoleMap"] = roles;
        r.store.put(10, element("T0", 1, arr()));
        auto audit = r.audit();
        EXPECT_EQ(codes(audit), steps == 32 ? Strings{} : Strings{"role_map_cycle"}) << steps;
        if (steps == 32) {
            EXPECT_EQ(audit.nodes[0]->tag, "T32");
        }
    }
}

// Builds a number tree leaf from alternating keys and values. Limits is left out entirely unless
// given, since a leaf without it is treated differently from one with a wrong value.
Object leaf(std::initializer_list<Object> nums, std::optional<Object> limits = std::nullopt) {
    auto d = std::make_shared<Dict>(Dict{{"Nums", arr(nums)}});
    if (limits) (*d)["Limits"] = *limits;
    return d;
}

TEST(StructureAudit, HostileTrees) {
    // The element sits at depth 1 and its K at 2: 62 arrays put the MCID at
    // depth 64, which is walked; one array more is over the budget.
    for (int depth : {62, 63}) {
        Tagged t;
        Object kids = Object(0);
        for (int i = 0; i < depth; ++i) kids = arr({kids});
        // The innermost kid is MCID 0 on page 3, a valid one, so only the nesting can cause an
        // issue.
        t.store.put(10, element("P", 1, kids, 3));
        EXPECT_EQ(codes(t.audit()), depth == 62 ? Strings{} : Strings{"structure_budget"}) << depth;
    }
    // A cycle of elements through their kids.
    {
        Tagged t;
        // 10 leads to 11 and 11 back to 10. Element 11 names its parent correctly, so the walk
        // descends and stops at the second sight of 10, which is reported as a repeat and not as a
        // parent mismatch.
        t.store.put(10, element("Div", 1, ref(11)));
        t.store.put(11, element("Div", 10, ref(10)));
        EXPECT_EQ(codes(t.audit()), Strings{"repeated_structure_node"});
    }
    // The step budget, spent in the parent tree after a long walk: records
    // before it stay, tolerated limits go.
    {
        Tagged t;
        // Element 10 comes first, followed by 40000 empty Span elements, which gives the 40001
        // nodes expected below.
        auto kids = std::make_shared<Array>(Array{ref(10)});
        for (std::int64_t i = 0; i < 40000; ++i) {
            t.store.put(1000 + i, element("Span", 1, arr()));
            kids->push_back(ref(1000 + i));
        }
        t.kids(Object(kids));
        auto mcids = std::make_shared<Array>();
        for (std::int64_t i = 0; i < 90000; ++i) mcids->push_back(Object(i));
        t.store.put(10, element("P", 1, Object(mcids), 3));
        auto nums = std::make_shared<Array>();
        // Keys start at 1 because leaf 30 already holds key 0; a repeated key would end the tree
        // with another code before the budget runs out.
        for (std::int64_t k = 1; k <= 100000; ++k) {
            nums->emplace_back(k);
            nums->emplace_back();
        }
        // A child leaf without Limits would normally leave a tolerated record. Standing before the
        // long leaf, it is read before the budget fails, so its record is there to be dropped.
        t.store.put(30, leaf({0, Object()}));
        t.store.put(31, dict({{"Nums", Object(nums)}}));
        t.root["ParentTree"] = dict({{"Kids", arr({ref(30), ref(31)})}});
        auto over = t.audit();
        EXPECT_EQ(codes(over), Strings{"structure_budget"});
        EXPECT_EQ(over.status, "invalid");
        // The step that breaks the budget is counted too, hence one more than the limit.
        EXPECT_EQ(over.steps, STEP_BUDGET + 1);
        EXPECT_EQ(over.nodes.size(), 40001u);
        EXPECT_EQ(over.references.size(), 90000u);
        EXPECT_TRUE(over.tolerated.empty());
        // Key 0 comes from leaf 30, so a size above 1 shows that keys of the unfinished leaf were
        // entered as well, even with null values.
        EXPECT_GT(over.parents.size(), 1u) << "keys entered before the failure stay";
    }
    // Cancellation during the walk leaves the constructor.
    {
        Tagged t;
        int calls = 0;
        // The callback throws on its fourth call, so the audit has to call it at least that often.
        // The error must pass through and not be turned into an issue code.
        EXPECT_THROW(t.audit([&] {
            if (++calls == 4) leafmill::pdf::fail(leafmill::pdf::Code::CANCELLED);
        }),
                     leafmill::pdf::PdfIngestionError);
    }
}

TEST(ParentTree, ShapesKeysAndLimits) {
    using Tol = std::vector<std::tuple<std::int64_t, int, std::string, std::string>>;
    // The tolerated tuples read: position of the tree node in the walk (0 is the root, 1 its first
    // child), index in Limits, address of the node, and entry name. Index 2 with "array" means
    // that Limits is absent altogether.
    struct TreeCase {
        const char* name;
        std::function<void(Tagged&)> change;
        Strings issues;
        Tol tolerated;
    };
    // Without a parent tree only its shape is reported, and the bad next key of -5 adds nothing.
    // Limits on the root are tolerated entry by entry if they match the keys: with [0 1] over the
    // single key 0 the lower one is recorded and the upper one is an issue.
    const std::vector<TreeCase> cases = {
        {"no parent tree", [](Tagged& t) { t.root.erase("ParentTree"); t.root["ParentTreeNextKey"] = Object(-5); },
         {"parent_tree_shape"}, {}},
        {"single leaf", [](Tagged&) {}, {}, {}},
        {"root limits right", [](Tagged& t) { t.root["ParentTree"] = leaf({0, ref(10)}, arr({0, 0})); }, {},
         {{0, 0, "root", "lower"}, {0, 1, "root", "upper"}}},
        {"root upper wrong", [](Tagged& t) { t.root["ParentTree"] = leaf({0, ref(10)}, arr({0, 1})); },
         {"parent_tree_limits"}, {{0, 0, "root", "lower"}}},
        {"leaf without limits", [](Tagged& t) {
             // Only a child is expected to carry Limits. The same leaf used as the root, in the
             // single leaf case, leaves no record.
             t.store.put(30, leaf({0, ref(10)}));
             t.root["ParentTree"] = dict({{"Kids", arr({ref(30)})}});
         }, {}, {{1, 2, "30", "array"}}},
        {"limits real and string", [](Tagged& t) {
             // A real or a string in Limits is tolerated for its type, and "z" is not compared
             // with the key 0. A name in the same place, as in the next case, is an issue.
             t.store.put(30, leaf({0, ref(10)}, arr({0.0, str("z")})));
             t.root["ParentTree"] = dict({{"Kids", arr({ref(30)})}});
         }, {}, {{1, 0, "30", "lower"}, {1, 1, "30", "upper"}}},
        {"limits name", [](Tagged& t) {
             t.store.put(30, leaf({0, ref(10)}, arr({name("a"), 0})));
             t.root["ParentTree"] = dict({{"Kids", arr({ref(30)})}});
         }, {"parent_tree_limits"}, {}},
        {"limits of three", [](Tagged& t) {
             // All three values equal the key, so it is the length alone that fails.
             t.store.put(30, leaf({0, ref(10)}, arr({0, 0, 0})));
             t.root["ParentTree"] = dict({{"Kids", arr({ref(30)})}});
         }, {"parent_tree_limits"}, {}},
        {"limits dangling", [](Tagged& t) { t.root["ParentTree"] = leaf({0, ref(10)}, ref(404)); },
         {"parent_tree_limits"}, {}},
        {"empty nums", [](Tagged& t) { t.root["ParentTree"] = leaf({}); }, {"parent_tree_order"}, {}},
        {"odd nums", [](Tagged& t) { t.root["ParentTree"] = leaf({0, ref(10), 1}); }, {"parent_tree_shape"}, {}},
        {"keys descending", [](Tagged& t) { t.root["ParentTree"] = leaf({3, ref(10), 1, ref(10)}); },
         {"parent_tree_order"}, {}},
        {"real key", [](Tagged& t) { t.root["ParentTree"] = leaf({2.0, ref(10)}); },
         {"parent_tree_duplicate_or_invalid_key"}, {}},
        {"negative key", [](Tagged& t) { t.root["ParentTree"] = leaf({-1, ref(10)}); },
         {"parent_tree_duplicate_or_invalid_key"}, {}},
        {"key in two leaves", [](Tagged& t) {
             // Each leaf is sound by itself. Keys must be unique over the whole tree, and the
             // repeat is reported as a duplicate, not as an ordering fault.
             t.store.put(30, leaf({0, ref(10)}, arr({0, 0})));
             t.store.put(31, leaf({0, ref(10)}, arr({0, 0})));
             t.root["ParentTree"] = dict({{"Kids", arr({ref(30), ref(31)})}});
         }, {"parent_tree_duplicate_or_invalid_key"}, {}},
        {"children out of order", [](Tagged& t) {
             // Both leaves are sorted and their Limits are right, but 0 follows 9 across the
             // boundary, so order has to be checked from leaf to leaf.
             t.store.put(30, leaf({5, ref(10), 9, ref(10)}, arr({5, 9})));
             t.store.put(31, leaf({0, ref(10), 4, ref(10)}, arr({0, 4})));
             t.root["ParentTree"] = dict({{"Kids", arr({ref(30), ref(31)})}});
         }, {"parent_tree_order"}, {}},
        {"same child twice", [](Tagged& t) {
             // This is no loop, yet it gets the same code, because a node may be visited only
             // once.
             t.store.put(30, leaf({0, ref(10)}, arr({0, 0})));
             t.root["ParentTree"] = dict({{"Kids", arr({ref(30), ref(30)})}});
         }, {"parent_tree_cycle"}, {}},
        {"child back to its ancestor", [](Tagged& t) {
             // The tree is entered through reference 30, so the root's own number must count as
             // visited when its kid names it again.
             t.store.put(30, dict({{"Kids", arr({ref(30)})}}));
             t.root["ParentTree"] = ref(30);
         }, {"parent_tree_cycle"}, {}},
        {"direct child", [](Tagged& t) { t.root["ParentTree"] = dict({{"Kids", arr({leaf({0, ref(10)})})}}); },
         {"parent_tree_child_reference"}, {}},
        {"no kids", [](Tagged& t) { t.root["ParentTree"] = dict({{"Kids", arr()}}); }, {"parent_tree_shape"}, {}},
        {"kids and nums", [](Tagged& t) { t.root["ParentTree"] = dict({{"Kids", arr()}, {"Nums", arr()}}); },
         {"parent_tree_shape"}, {}},
        {"next key equal", [](Tagged& t) { t.root["ParentTreeNextKey"] = Object(0); }, {"parent_tree_next_key"}, {}},
        {"next key above", [](Tagged& t) { t.root["ParentTreeNextKey"] = Object(1); }, {}, {}},
        {"next key real", [](Tagged& t) { t.root["ParentTreeNextKey"] = Object(1.0); }, {"parent_tree_next_key"}, {}},
        {"next key dangling", [](Tagged& t) { t.root["ParentTreeNextKey"] = ref(404); }, {"parent_tree_next_key"},
         {}},
        {"tolerated dropped on failure", [](Tagged& t) {
             // Leaf 30 alone would leave the record {1, 2, "30", "array"}. The bad key 0.5 in the
             // next leaf ends the tree and clears it, whereas a wrong limit on the root keeps the
             // records made.
             t.store.put(30, leaf({0, ref(10)}));
             t.store.put(31, leaf({0.5, ref(10)}));
             t.root["ParentTree"] = dict({{"Kids", arr({ref(30), ref(31)})}});
         }, {"parent_tree_duplicate_or_invalid_key"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tagged t;
        c.change(t);
        auto a = t.audit();
        EXPECT_EQ(codes(a), c.issues);
        Tol got;
        // The record is held through a pointer, so its fields are copied out to compare contents
        // instead of addresses.
        for (const auto& [position, index, record] : a.tolerated)
            got.emplace_back(position, index, record->address, record->entry);
        EXPECT_EQ(got, c.tolerated);
    }
}

TEST(ParentTree, DepthAndSizeLimits) {
    for (int depth : {32, 33}) {
        Tagged t;
        // Objects 500 to 500 + depth form a single line with the leaf at the end. Object 500 is at
        // depth 0, so the leaf sits exactly at 32 or 33.
        t.store.put(500 + depth, leaf({0, ref(10)}, arr({0, 0})));
        // Every inner node gets Limits [0 0], the true range of the only key. On the root they are
        // merely tolerated, so depth is the one thing that can fail.
        for (int d = depth - 1; d >= 0; --d)
            t.store.put(500 + d, dict({{"Kids", arr({ref(500 + d + 1)})}, {"Limits", arr({0, 0})}}));
        t.root["ParentTree"] = ref(500);
        EXPECT_EQ(codes(t.audit()), depth == 32 ? Strings{} : Strings{"parent_tree_depth"}) << depth;
    }
    // MAX_NUMS counts array entries, and each key takes two, hence the halving. One more pair goes
    // over the limit.
    for (std::size_t pairs : {MAX_NUMS / 2, MAX_NUMS / 2 + 1}) {
        Tagged t;
        auto nums = std::make_shared<Array>();
        for (std::size_t k = 0; k < pairs; ++k) {
            nums->push_back(Object(static_cast<std::int64_t>(k)));
            nums->push_back(Object());
        }
        t.root["ParentTree"] = dict({{"Nums", Object(nums)}});
        EXPECT_EQ(codes(t.audit()), pairs == MAX_NUMS / 2 ? Strings{} : Strings{"parent_tree_shape"});
    }
    for (std::size_t count : {MAX_KIDS, MAX_KIDS + 1}) {
        Tagged t;
        auto kids = std::make_shared<Array>();
        for (std::size_t k = 0; k < count; ++k) {
            const auto key = static_cast<std::int64_t>(k);
            // One ascending key per leaf with exact Limits keeps order and range correct, which
            // leaves the number of kids as the only possible cause of an issue.
            t.store.put(1000 + key, leaf({key, Object()}, arr({key, key})));
            kids->push_back(ref(1000 + key));
        }
        t.root["ParentTree"] = dict({{"Kids", Object(kids)}});
        EXPECT_EQ(codes(t.audit()), count == MAX_KIDS ? Strings{} : Strings{"parent_tree_shape"});
    }
}

}  // namespace
}  // namespace glyphyard::structure
