// Locators of PDF elements: child paths, identity texts, value equality.
#include "app/leafmill/pdf/source_locator.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace leafmill::pdf {
namespace {

// Passes the locator's own hash to std::unordered_set, which wants a function object. The set also
// relies on operator==, so equal locators must give equal hashes.
struct LocatorHash {
    std::size_t operator()(const PdfSourceLocator& l) const { return l.hash(); }
};

TEST(PdfSourceLocator, IdentitiesOfEveryElementKind) {
    const PdfSourceLocator page(2, 17);
    struct Case {
        PdfSourceLocator locator;
        const char* kind;
        const char* expected;
    } cases[] = {
        {page, "page", "pdf:page:2:root"},
        {page.child(0), "block", "pdf:block:2:0"},
        {page.child(0).child(3), "line", "pdf:line:2:0.3"},
        {page.child(0).child(3).child(1), "span", "pdf:span:2:0.3.1"},
        {page.child(4), "image", "pdf:image:2:4"},
        {PdfSourceLocator(0, 5), "page", "pdf:page:0:root"},
        {page.child(5).child(0), "line", "pdf:line:2:5.0"},
        {page, "", "pdf::2:root"},
        {PdfSourceLocator(1, 1, {10, 2}), "x", "pdf:x:1:10.2"},
        {PdfSourceLocator(1, 1, {1, 2}), "x", "pdf:x:1:1.2"},
        {PdfSourceLocator(1, 1, {1, 0, 2}), "x", "pdf:x:1:1.0.2"},
    };
    // The kind is inserted unchecked, so an empty one gives "pdf::2:root". Dots keep the path
    // steps apart: {10, 2} and {1, 0, 2} would otherwise both read "102".
    for (const auto& c : cases) EXPECT_EQ(c.locator.identity(c.kind), c.expected);
}

TEST(PdfSourceLocator, ChildLeavesTheReceiverAndLocatorsCompareByValue) {
    const PdfSourceLocator page(2, 17);
    const auto child = page.child(0);
    // child() returns a new locator with one more step and the same page object id; the page's own
    // path stays empty.
    EXPECT_TRUE(page.layout_path.empty());
    EXPECT_EQ(child.page_object_id, 17);
    EXPECT_EQ(PdfSourceLocator(2, 17, {0}), child);
    EXPECT_EQ(PdfSourceLocator(2, 17, {0}).hash(), child.hash());
    EXPECT_FALSE(child == child.child(0));
    EXPECT_FALSE(page == child);
    const PdfSourceLocator other_object(2, 18);
    EXPECT_FALSE(page == other_object);
    // The object id counts for equality but is not part of the identity text, so unequal locators
    // can share an identity.
    EXPECT_EQ(page.identity("page"), other_object.identity("page"));
    std::unordered_set<PdfSourceLocator, LocatorHash> set{page, child, child.child(0)};
    EXPECT_EQ(set.size(), 3u);
    // A locator built separately finds the stored grandchild, so lookup goes by value.
    EXPECT_TRUE(set.count(PdfSourceLocator(2, 17, {0, 0})));
}

}  // namespace
}  // namespace leafmill::pdf
