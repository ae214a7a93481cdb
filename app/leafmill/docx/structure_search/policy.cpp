/*
 * Defines the shared default policy, with the header's initial values throughout.
 */
#include "app/leafmill/docx/structure_search/policy.h"

namespace leafmill::docx::structure_search {

const SearchPolicy POLICY{};

}  // namespace leafmill::docx::structure_search
