#pragma once
// Routing of a two-language dialogue text into ordered runs of side "A"
// (source language) and side "B" (target language): line by line through a
// same-script splitter, by script runs when one language is CJK, else by the
// side the same-script model gives each line. Pure functions; they only read
// the splitter and the model.
#include "app/leafmill/bilingual/line_split.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::bilingual::routing {

// (side, text) in text order; texts are non-empty and stripped.
using Route = std::vector<std::pair<std::string, std::u32string>>;

// `splitter` and `model` may be null.
Route route_dialogue(std::u32string_view text, std::string_view source_language, std::string_view target_language,
                     const line_split::LineSplitter* splitter, const line_split::SameScriptModel* model);

// Every line through a splitter over a same-script model; neighbouring pieces
// of one side joined with a line feed.
Route model_route(std::u32string_view text, const line_split::LineSplitter& splitter);

}  // namespace leafmill::bilingual::routing
