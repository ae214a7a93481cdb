#pragma once
// The property lists of a content scope's Properties dictionary, as the
// interpreter needs them before it runs the scope: the kind of each named
// list and the marked-content identity and flags it carries. Malformed
// objects never fail these calls; they come back as unusable lists. What
// `check` throws, and errors that are not about the objects, pass through.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "app/glyphyard/object_access.h"

namespace glyphyard::marked_content {

using object_access::Object;
using object_access::Resolver;
using Check = std::function<void()>;

inline constexpr int RESOLVE_PASSES = 64;
inline constexpr std::size_t MAX_LIST_KEYS = 64;
inline constexpr std::size_t MAX_PROPERTIES = 65536;
inline constexpr std::int64_t MAX_MCID = 16777214;

// Flags of structure_properties.
inline constexpr std::int64_t REPLACEMENT_TEXT = 1;  // ActualText or Alt present
inline constexpr std::int64_t INVALID_MCID = 4;      // not a dictionary, or an MCID outside 0..MAX_MCID

// 0 unusable, 1 plain property list, 2 artifact property list.
int property_kind(const Object& raw, const Resolver& resolver, const Check& check);

// (every list usable, name -> kind); (false, {}) when the dictionary itself
// or any object read on the way is malformed.
std::pair<bool, std::map<std::string, int>> properties(const Object& raw, const Resolver& resolver,
                                                        const Check& check);

// name -> (MCID + 1 or 0, flags); empty when anything read is malformed.
std::map<std::string, std::pair<std::int64_t, std::int64_t>> structure_properties(const Object& raw,
                                                                                  const Resolver& resolver,
                                                                                  const Check& check);

}  // namespace glyphyard::marked_content
