#pragma once
// Parsed PDF objects built by hand, with an in-memory store that resolves
// references one level as the document does.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/glyphyard/object_access.h"
#include "app/leafmill/pdf/diagnostics.h"

namespace glyphyard::testing {

using leafmill::pdf::Array;
using leafmill::pdf::Dict;
using leafmill::pdf::Object;

inline Object ref(std::int64_t n) { return leafmill::pdf::Ref{n, 0}; }
inline Object name(std::string text) { return leafmill::pdf::Name{std::move(text)}; }
inline Object str(std::string bytes) { return leafmill::pdf::String{std::move(bytes)}; }
inline Object dict(std::initializer_list<std::pair<const std::string, Object>> entries = {}) {
    return std::make_shared<Dict>(entries);
}
inline Object arr(std::initializer_list<Object> items = {}) { return std::make_shared<Array>(items); }

struct ObjectStore {
    std::map<std::int64_t, Object> objects;
    std::set<std::int64_t> broken;     // resolving these throws a parser error
    std::set<std::int64_t> malformed;  // ... a PdfIngestionError coded MALFORMED_PDF
    int resolutions = 0;

    Object put(std::int64_t n, Object value) {
        objects[n] = std::move(value);
        return ref(n);
    }
    object_access::Resolver resolver() {
        return [this](const leafmill::pdf::Ref& r) -> std::optional<Object> {
            ++resolutions;
            if (broken.count(r.objid)) throw leafmill::pdf::PdfSyntaxError("broken object");
            if (malformed.count(r.objid)) leafmill::pdf::fail(leafmill::pdf::Code::MALFORMED_PDF);
            const auto it = objects.find(r.objid);
            if (it == objects.end()) return std::nullopt;
            return it->second;
        };
    }
    // A chain of `levels` references ending at `value`, numbered from `first`.
    Object chain(std::int64_t first, int levels, Object value) {
        Object next = std::move(value);
        for (int i = levels - 1; i >= 0; --i) next = put(first + i, next);
        return next;
    }
};

}  // namespace glyphyard::testing
