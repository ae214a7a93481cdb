/*
 * Turns a two-language dialogue into ordered (side, text) runs. A splitter that holds no script
 * splitter sends the whole job to model_route. One that does hold it just breaks lines into
 * smaller ones first. The text then goes by script when either language is CJK; otherwise its runs
 * are labelled by the model, and the labels pass through the context resolver.
 */
#include "app/leafmill/bilingual/routing.h"

#include "app/leafmill/bilingual/dialogue_extractor.h"
#include "app/leafmill/bilingual/ir_session.h"
#include "app/leafmill/text.h"

#include <stdexcept>

namespace leafmill::bilingual::routing {

namespace {

// Cut at every line feed; a carriage return stays with its line.
std::vector<std::u32string_view> lines_of(std::u32string_view text) {
    std::vector<std::u32string_view> out;
    std::size_t start = 0;
    // The loop runs one step past the end so that the last line is pushed too: "a\nb" gives two
    // lines, "a\n" gives "a" and an empty one.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != U'\n') continue;
        out.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

std::string opposite(const std::string& side) { return side == "A" ? "B" : "A"; }

}  // namespace

Route model_route(std::u32string_view text, const line_split::LineSplitter& splitter) {
    Route route;
    for (const auto line : lines_of(text)) {
        if (text::is_blank(line)) continue;
        const auto stripped = text::strip(line);
        auto parts = splitter.split_line(stripped);
        if (!parts) {
            // A line that does not split goes whole to one side: the splitter's verdict, else the
            // side of the run before it, else "A" at the start.
            auto side = splitter.side(line);
            if (!side) side = route.empty() ? std::string("A") : route.back().first;
            parts = line_split::LineParts{{*side, stripped}};
        }
        for (auto& [side, part] : *parts) {
            if (!route.empty() && route.back().first == side) {
                route.back().second += U'\n';
                route.back().second += part;
            } else {
                route.emplace_back(side, std::move(part));
            }
        }
    }
    return route;
}

Route route_dialogue(std::u32string_view given, std::string_view source_language, std::string_view target_language,
                     const line_split::LineSplitter* splitter, const line_split::SameScriptModel* model) {
    const auto a = session::iso639(source_language);
    const auto b = session::iso639(target_language);
    std::u32string text(given);
    if (splitter) {
        if (!splitter->holds_script_splitter()) return model_route(given, *splitter);
        std::u32string joined;
        bool first = true;
        for (const auto line : lines_of(given)) {
            if (!first) joined += U'\n';
            first = false;
            // Just the texts of the pieces are kept; their sides are dropped, because the script
            // or model step below decides the side again.
            if (const auto parts = splitter->split_line(text::strip(line))) {
                for (std::size_t k = 0; k < parts->size(); ++k) {
                    if (k) joined += U'\n';
                    joined += (*parts)[k].second;
                }
            } else {
                joined += line;
            }
        }
        text = std::move(joined);
    }
    const bool a_cjk = _is_cjk_lang(std::string_view(a));
    const bool b_cjk = _is_cjk_lang(std::string_view(b));
    Route route;
    if (a_cjk || b_cjk) {
        // When both languages are CJK, side A takes the "ZH" runs and B the rest.
        const std::string cjk_side = a_cjk ? "A" : "B";
        for (auto& [label, piece] : split_runs_by_script_legacy(text, 1, true))
            route.emplace_back(label == "ZH" ? cjk_side : opposite(cjk_side), std::move(piece));
        return route;
    }
    const auto runs = split_runs_by_script(text);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& run : runs) {
        std::optional<line_split::Side> side;
        if (model) side = model->side(run);
        entries.emplace_back(side ? *side : "UNKNOWN", side ? *side : "UNKNOWN");
    }
    const auto sides = DialogueExtractor::_resolve_unknown_by_context(entries);
    // Sides and runs are paired by index below, so a list of another length must not get through.
    if (sides.size() != runs.size()) throw std::logic_error("");
    for (std::size_t k = 0; k < runs.size(); ++k) route.emplace_back(sides[k], runs[k]);
    return route;
}

}  // namespace leafmill::bilingual::routing
