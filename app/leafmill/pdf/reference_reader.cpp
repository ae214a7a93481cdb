#include "app/leafmill/pdf/reference_reader.h"

#include <set>
#include <utility>

namespace leafmill::pdf {

std::vector<PdfPageObject> _pages(Document& document, Budget& budget) {
    const DictPtr& catalog = document.catalog();
    if (!catalog || !dict_get(*catalog, "Type").is_name("Catalog")) fail(Code::MALFORMED_PDF);
    std::vector<std::pair<Object, DictPtr>> stack;
    stack.emplace_back(dict_get(*catalog, "Pages"), std::make_shared<Dict>());
    std::set<std::int64_t> visited;
    std::vector<PdfPageObject> pages;
    while (!stack.empty()) {
        auto [node, inherited] = std::move(stack.back());
        stack.pop_back();
        budget.check();
        if (!node.is_ref() || visited.count(node.as_ref().objid)) fail(Code::MALFORMED_PDF);
        const std::int64_t objid = node.as_ref().objid;
        visited.insert(objid);
        const Object resolved = document.resolve(node);
        if (!resolved.is_dict()) fail(Code::MALFORMED_PDF);
        auto attrs = std::make_shared<Dict>(*resolved.as_dict());
        for (const char* key : INHERITABLE_PAGE_ATTRIBUTES)
            if (!attrs->count(key) && inherited->count(key)) (*attrs)[key] = inherited->at(key);
        const Object& type = dict_get(*attrs, "Type");
        if (!type.is_name()) fail(Code::MALFORMED_PDF);
        if (type.is_name("Pages")) {
            const Object kids = document.resolve(dict_get(*attrs, "Kids"));
            if (!kids.is_array()) fail(Code::MALFORMED_PDF);
            const Array& list = *kids.as_array();
            budget.limit("max_object_visits",
                         static_cast<std::int64_t>(visited.size() + list.size() + stack.size()));
            for (auto it = list.rbegin(); it != list.rend(); ++it) stack.emplace_back(*it, attrs);
        } else if (type.is_name("Page")) {
            budget.limit("max_pages", static_cast<std::int64_t>(pages.size()) + 1);
            const PdfSourceLocator here(static_cast<std::int64_t>(pages.size()), objid);
            const Object unit = document.resolve(dict_get(*attrs, "UserUnit"));
            if (!unit.is_null() && !(unit.is_number() && unit.as_number() == 1)) fail(Code::UNSUPPORTED_PDF, here);
            const Object rotate = document.resolve(dict_get(*attrs, "Rotate"));
            if (!rotate.is_null() && !(rotate.is_int() && rotate.as_int() % 90 == 0))
                fail(Code::UNSUPPORTED_PDF, here);
            if (!attrs->count("MediaBox")) fail(Code::MALFORMED_PDF);
            PdfPageObject page;
            page.document = &document;
            page.pageid = objid;
            page.attrs = attrs;
            Object contents = document.resolve(dict_get(*attrs, "Contents"));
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

}  // namespace leafmill::pdf
