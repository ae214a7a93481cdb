#include "app/glyphyard/marked_content.h"

#include <optional>
#include <stdexcept>
#include <variant>

#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/pdf_objects.h"

namespace glyphyard::marked_content {

using namespace leafmill::pdf;

namespace {

inline constexpr int MAX_REFERENCES = 64;
inline constexpr std::size_t MAX_ENTRIES = 65536, MAX_LIST_ENTRIES = 64;

// The value behind at most 64 references, or none.
std::optional<Object> follow(Document& doc, Object value, const std::function<void()>* check) {
    for (int steps = 0; value.is_ref(); ++steps) {
        if (steps >= MAX_REFERENCES) return std::nullopt;
        if (check) (*check)();
        value = doc.getobj(value.as_ref().objid);
    }
    return value;
}

std::int64_t kind_of(Document& doc, const Object& value) {
    const auto v = follow(doc, value, nullptr);
    if (!v || !v->is_dict()) return 0;
    const Dict& d = *v->as_dict();
    if (d.size() > MAX_LIST_ENTRIES) return 0;
    if (d.count("VE") || d.count("OCGs") || d.count("OC")) return 0;
    if (!d.count("Type")) return 1;
    const auto type = follow(doc, dict_get(d, "Type"), nullptr);
    if (!type || !type->is_name()) return 0;
    const std::string& t = type->as_name().text;
    return t == "Pagination" || t == "Layout" || t == "Page" || t == "Background" ? 2 : 0;
}

template <class F, class R>
R guarded(F&& body, R empty) {
    try {
        return body();
    } catch (const PdfIngestionError& e) {
        if (e.code() == Code::MALFORMED_PDF || e.code() == Code::UNSUPPORTED_PDF) return empty;
        throw;
    } catch (const PdfParserError&) {
        return empty;
    } catch (const FlateError&) {
        return empty;
    } catch (const std::logic_error&) {
        return empty;
    } catch (const std::bad_variant_access&) {
        return empty;
    }
}

}  // namespace

std::pair<bool, std::vector<std::pair<std::string, std::int64_t>>> properties(Document& doc, const Object& raw,
                                                                            const std::function<void()>& check) {
    using Result = std::pair<bool, std::vector<std::pair<std::string, std::int64_t>>>;
    return guarded(
        [&]() -> Result {
            check();
            const auto v = follow(doc, raw, &check);
            if (!v || !v->is_dict() || v->as_dict()->size() > MAX_ENTRIES) return {false, {}};
            Result out{true, {}};
            for (const auto& [name, value] : *v->as_dict()) {
                const std::int64_t kind = kind_of(doc, value);
                out.first = out.first && kind != 0;
                out.second.emplace_back(name, kind);
            }
            return out;
        },
        Result{false, {}});
}

std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> structure_properties(
    Document& doc, const Object& raw, const std::function<void()>& check) {
    using Result = std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>>;
    return guarded(
        [&]() -> Result {
            check();
            const auto v = follow(doc, raw, &check);
            if (!v || !v->is_dict() || v->as_dict()->size() > MAX_ENTRIES) return {};
            Result out;
            for (const auto& [name, value] : *v->as_dict()) {
                check();
                const auto entry = follow(doc, value, nullptr);
                if (!entry || !entry->is_dict()) {
                    out.emplace_back(name, std::make_pair(std::int64_t{0}, std::int64_t{4}));
                    continue;
                }
                const Dict& d = *entry->as_dict();
                std::int64_t flags = d.count("ActualText") || d.count("Alt") ? 1 : 0, id = 0;
                const auto mcid = d.count("MCID") ? follow(doc, dict_get(d, "MCID"), nullptr) : std::nullopt;
                if (mcid && mcid->is_int() && mcid->as_int() >= 0 && mcid->as_int() <= 16777214)
                    id = mcid->as_int() + 1;
                else
                    flags |= 4;
                out.emplace_back(name, std::make_pair(id, flags));
            }
            return out;
        },
        Result{});
}

}  // namespace glyphyard::marked_content
