/*
 * Sorts the entries of a Properties dictionary into kinds and extracts the marked-content identity
 * and flags of each. properties and structure_properties are independent readings: the first hands
 * each entry to property_kind, the second inspects the entries itself. Both reach objects through
 * resolved, which follows references and calls check on each pass, so that a long read can be
 * interrupted. When an exception arises, both ask malformed_read whether to answer with an empty
 * result or to rethrow it.
 */
#include "app/glyphyard/marked_content.h"

#include <algorithm>

namespace glyphyard::marked_content {

namespace {

using leafmill::pdf::Dict;

// The direct object behind at most 63 references; null beyond.
Object resolved(Object raw, const Resolver& resolver, const Check& check) {
    // The bound also ends a chain of references that leads back to itself.
    for (int pass = 0; pass < RESOLVE_PASSES; ++pass) {
        if (check) check();
        if (!raw.is_ref()) return raw;
        raw = resolver(raw.as_ref()).value_or(Object());
    }
    return Object();
}

bool has(const Dict& d, const char* key) { return d.find(key) != d.end(); }

bool artifact_type(const std::string& name) {
    return name == "Pagination" || name == "Layout" || name == "Page" || name == "Background";
}

}  // namespace

// Catches nothing itself; when called from properties, a failed read reaches the handler there.
int property_kind(const Object& raw, const Resolver& resolver, const Check& check) {
    const Object value = resolved(raw, resolver, check);
    if (!value.is_dict() || !value.as_dict() || value.as_dict()->size() > MAX_LIST_KEYS) return 0;
    const Dict& d = *value.as_dict();
    // Keys that PDF uses for optional content; their presence alone disqualifies the list,
    // whatever their values.
    if (has(d, "VE") || has(d, "OCGs") || has(d, "OC")) return 0;
    const auto type = d.find("Type");
    if (type == d.end()) return 1;
    const Object name = resolved(type->second, resolver, check);
    if (!name.is_name()) return 0;
    // A Type of Layout gives 2, and a name outside the four artifact types, such as OCG, gives 0;
    // only a missing Type means a plain list.
    return artifact_type(name.as_name().text) ? 2 : 0;
}

std::pair<bool, std::map<std::string, int>> properties(const Object& raw, const Resolver& resolver,
                                                        const Check& check) {
    try {
        if (check) check();
        const Object value = resolved(raw, resolver, check);
        if (!value.is_dict() || !value.as_dict() || value.as_dict()->size() > MAX_PROPERTIES) return {false, {}};
        std::map<std::string, int> kinds;
        for (const auto& [name, list] : *value.as_dict()) kinds[name] = property_kind(list, resolver, check);
        // An unusable list leaves the other kinds in the answer, while a malformed read loses them
        // all. An empty dictionary counts as usable.
        const bool usable = std::all_of(kinds.begin(), kinds.end(), [](const auto& k) { return k.second != 0; });
        return {usable, std::move(kinds)};
    } catch (...) {
        if (object_access::malformed_read()) return {false, {}};
        throw;
    }
}

std::map<std::string, std::pair<std::int64_t, std::int64_t>> structure_properties(const Object& raw,
                                                                                  const Resolver& resolver,
                                                                                  const Check& check) {
    try {
        const Object value = resolved(raw, resolver, check);
        if (!value.is_dict() || !value.as_dict() || value.as_dict()->size() > MAX_PROPERTIES) return {};
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> result;
        for (const auto& [name, ref] : *value.as_dict()) {
            if (check) check();
            const Object item = resolved(ref, resolver, check);
            // An identity of 0 means no valid MCID, hence the shift by one below: MCID 0 is stored
            // as 1 and MCID 5 as 6.
            std::int64_t identity = 0, flags = 0;
            if (item.is_dict() && item.as_dict()) {
                const Dict& d = *item.as_dict();
                // Set before the MCID is read so that both flags can combine: Alt with an MCID of
                // -1 gives 1 | 4 = 5.
                if (has(d, "ActualText") || has(d, "Alt")) flags = REPLACEMENT_TEXT;
                const auto mcid_entry = d.find("MCID");
                if (mcid_entry != d.end()) {
                    const Object mcid = resolved(mcid_entry->second, resolver, check);
                    if (mcid.is_int() && mcid.as_int() >= 0 && mcid.as_int() <= MAX_MCID)
                        identity = mcid.as_int() + 1;
                    else
                        flags |= INVALID_MCID;
                }
            } else {
                flags = INVALID_MCID;
            }
            result[name] = {identity, flags};
        }
        return result;
    } catch (...) {
        if (object_access::malformed_read()) return {};
        throw;
    }
}

}  // namespace glyphyard::marked_content
