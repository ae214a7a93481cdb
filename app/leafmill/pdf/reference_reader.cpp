/*
 * Flattens a document's page tree into a list of pages with their inherited attributes, and holds
 * the checks for boxes and image sizes that the page reader and the document parse share. The tree
 * walk uses an explicit stack instead of recursion and charges the budget as it goes. Boxes from
 * the layout and from the file end in the same four-number check, so one set of rules applies to
 * both.
 */
#include "app/leafmill/pdf/reference_reader.h"

#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

namespace leafmill::pdf {

std::vector<PdfPageObject> _pages(Document& document, Budget& budget) {
    const DictPtr& catalog = document.catalog();
    if (!catalog || !dict_get(*catalog, "Type").is_name("Catalog")) fail(Code::MALFORMED_PDF);
    // Each entry pairs an unresolved node with the attributes of its parent; the root starts with
    // an empty set.
    std::vector<std::pair<Object, DictPtr>> stack;
    stack.emplace_back(dict_get(*catalog, "Pages"), std::make_shared<Dict>());
    std::set<std::int64_t> visited;
    std::vector<PdfPageObject> pages;
    while (!stack.empty()) {
        auto [node, inherited] = std::move(stack.back());
        stack.pop_back();
        budget.check();
        // Each object may be reached once, which stops cycles and also refuses a page shared by
        // two parents. A kid written directly instead of as a reference fails too.
        if (!node.is_ref() || visited.count(node.as_ref().objid)) fail(Code::MALFORMED_PDF);
        const std::int64_t objid = node.as_ref().objid;
        visited.insert(objid);
        const Object resolved = document.resolve(node);
        if (!resolved.is_dict()) fail(Code::MALFORMED_PDF);
        // Inherited values go into a copy, so the dictionary held by the document stays unchanged.
        auto attrs = std::make_shared<Dict>(*resolved.as_dict());
        // A node's own value wins. An inner node's attributes already include those of its
        // ancestors, so looking one level up covers any depth.
        for (const char* key : INHERITABLE_PAGE_ATTRIBUTES)
            if (!attrs->count(key) && inherited->count(key)) (*attrs)[key] = inherited->at(key);
        const Object& type = dict_get(*attrs, "Type");
        if (!type.is_name()) fail(Code::MALFORMED_PDF);
        if (type.is_name("Pages")) {
            const Object kids = document.resolve(dict_get(*attrs, "Kids"));
            if (!kids.is_array()) fail(Code::MALFORMED_PDF);
            const Array& list = *kids.as_array();
            // Checked before the kids are pushed: 3 visited, 2 waiting and 5 kids count as 10.
            budget.limit("max_object_visits",
                         static_cast<std::int64_t>(visited.size() + list.size() + stack.size()));
            // The stack pops the last entry first, so pushing in reverse makes the first kid come
            // out next and keeps document order.
            for (auto it = list.rbegin(); it != list.rend(); ++it) stack.emplace_back(*it, attrs);
        } else if (type.is_name("Page")) {
            budget.limit("max_pages", static_cast<std::int64_t>(pages.size()) + 1);
            const PdfSourceLocator here(static_cast<std::int64_t>(pages.size()), objid);
            const Object unit = document.resolve(dict_get(*attrs, "UserUnit"));
            if (!unit.is_null() && !(unit.is_number() && unit.as_number() == 1)) fail(Code::UNSUPPORTED_PDF, here);
            const Object rotate = document.resolve(dict_get(*attrs, "Rotate"));
            // Negative turns pass as well, since -90 % 90 is 0.
            if (!rotate.is_null() && !(rotate.is_int() && rotate.as_int() % 90 == 0))
                fail(Code::UNSUPPORTED_PDF, here);
            if (!attrs->count("MediaBox")) fail(Code::MALFORMED_PDF);
            PdfPageObject page;
            page.document = &document;
            page.pageid = objid;
            page.attrs = attrs;
            Object contents = document.resolve(dict_get(*attrs, "Contents"));
            // An array is spread into its members. A single entry is stored as the dictionary has
            // it, so a reference stays a reference, and null leaves the list empty.
            if (contents.is_array()) page.contents = *contents.as_array();
            else if (!contents.is_null()) page.contents.push_back(dict_get(*attrs, "Contents"));
            const Object& res = dict_get(*attrs, "Resources");
            page.resources = res.is_null() ? Object(std::make_shared<Dict>()) : document.resolve(res);
            pages.push_back(std::move(page));
        } else {
            fail(Code::MALFORMED_PDF);
        }
    }
    if (pages.empty()) fail(Code::MALFORMED_PDF);
    return pages;
}

// The count must be checked before the four values are indexed.
BBox _bbox(const std::vector<double>& values, const Budget& budget) {
    if (values.size() != 4) fail(Code::MALFORMED_PDF, budget.locator);
    for (double v : values)
        if (!std::isfinite(v)) fail(Code::MALFORMED_PDF, budget.locator);
    const BBox box(values[0], values[1], values[2], values[3]);
    if (box.x1 < box.x0 || box.y1 < box.y0) fail(Code::MALFORMED_PDF, budget.locator);
    return box;
}

BBox _bbox(const std::array<double, 4>& values, const Budget& budget) {
    return _bbox(std::vector<double>(values.begin(), values.end()), budget);
}

// Only type failures are raised here; count, finiteness and edge order are left to the vector
// overload.
BBox _bbox(Document& document, const Object& values, const Budget& budget) {
    const Object box = document.resolve(values);
    if (!box.is_array()) throw std::invalid_argument("a box is no sequence of numbers");
    std::vector<double> numbers;
    for (const Object& member : *box.as_array()) {
        const Object v = document.resolve(member);
        if (!v.is_number()) throw std::invalid_argument("a box member is no number");
        numbers.push_back(v.as_number());
    }
    return _bbox(numbers, budget);
}

bool image_size_passes(const Object& width, const Object& height) {
    return width.is_int() && width.as_int() > 0 && height.is_int() && height.as_int() > 0;
}

}  // namespace leafmill::pdf
