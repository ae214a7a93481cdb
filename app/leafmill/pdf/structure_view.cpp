/*
 * Decides blankness by scanning a unit's text for a character outside `v11::WHITE_SPACE`.
 */
#include "app/leafmill/pdf/structure_view.h"

#include "app/leafmill/v11/unicode.h"

#include <algorithm>

namespace leafmill::pdf {

bool ViewUnit::blank() const {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return v11::WHITE_SPACE.count(c) > 0; });
}

}  // namespace leafmill::pdf
