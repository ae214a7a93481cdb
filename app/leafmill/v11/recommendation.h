#pragma once
// Judging format choices before a profile is confirmed: the facets of a
// profile whose speakers are a known list of names.
#include "app/leafmill/v11/preview.h"

#include <memory>
#include <set>
#include <string>

namespace leafmill::v11 {

// The "facets" of the preview in which only the turns of labels whose key is
// in `known` count as dialogue.
Json known_label_facets(const std::shared_ptr<const PreparedSource>& source, const std::set<std::u32string>& known);

}  // namespace leafmill::v11
