#pragma once
// The number of colour components of a colour space of a page's resources:
// 1, 3 or 4 for the device spaces and for ICC-based spaces whose embedded
// profile passes a structural check of its header and tag table, 0 for any
// other space and for anything that cannot be read.
#include <cstddef>
#include <functional>

#include "app/glyphyard/object_access.h"

namespace glyphyard::solid_color {

inline constexpr std::size_t MIN_PROFILE_BYTES = 132;
inline constexpr std::size_t MAX_PROFILE_BYTES = 4194304;
inline constexpr std::uint32_t MAX_PROFILE_TAGS = 128;

// `raw` as stored (direct or a reference). Malformed objects count 0; what
// `check` throws passes through unless it is itself a read error.
int components(const object_access::Object& raw, const object_access::Resolver& resolver,
               const std::function<void()>& check);

}  // namespace glyphyard::solid_color
