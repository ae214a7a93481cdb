#pragma once
// Inline images: the dictionary up to ID, the exact extent of the data and
// the EI that closes it, so scanning resumes after the image without ever
// reading image bytes as operators.
#include <cstdint>
#include <vector>

#include "src/scanner/content_reader.h"

namespace inkwalker {

// Bound on every step: Flate input and output, the ASCII85 search window,
// unfiltered data and the white space before EI.
inline constexpr std::uint64_t INLINE_BYTES_LIMIT = 1048576;
inline constexpr std::size_t INLINE_DICTIONARY_LIMIT = 128;

// Called right after BI; leaves the reader just after EI and returns the
// dictionary objects (keys and values alternating).
std::vector<Object> read_inline_image(ContentReader& reader);

}  // namespace inkwalker
