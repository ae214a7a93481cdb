#include "app/leafmill/v11/source.h"

#include "app/leafmill/v11/unicode.h"

#include <algorithm>

namespace leafmill::v11 {

bool Unit::blank() const {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return WHITE_SPACE.count(c) > 0; });
}

}  // namespace leafmill::v11
