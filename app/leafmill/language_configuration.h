#pragma once
// Which language tags an import accepts, and which script context a
// language implies for the plausibility analysis.
#include "app/leafmill/regex.h"

#include <optional>
#include <string>

namespace leafmill {

// Tested by a full match of the whole tag.
extern const Regex LANGUAGE_TAG;
bool is_language_tag(const std::string& tag);

// "HAN", "LATIN" or absent, from the primary subtag alone.
std::optional<std::string> language_script_context(const std::string& language);

}  // namespace leafmill
