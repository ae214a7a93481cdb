// Stage-direction atoms, compilation of a candidate into a validated
// profile, and matching a fact against stage-direction rules.
#include "app/leafmill/docx/structure_search/engine.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"

#include <algorithm>
#include <map>
#include <set>

namespace leafmill::docx::structure_search {

namespace {

// Finds likely stage-direction rules, joins them with a speaker program into a validated profile,
// and tests paragraphs against a profile's rules. Candidate rules, called atoms, come from
// whole-paragraph delimiters and from consistently italic styles, and both need enough varied
// examples near speaker markers. Atoms are JSON objects in the form a profile's stageDirection
// list takes, so _compile can insert them as they are. The matcher then works on the parsed rules
// while a candidate is being scored.
const char* const DELIMITER_CLASSES[] = {"PAREN", "BRACKET", "BRACE"};

}  // namespace

std::pair<std::vector<Json>, bool> _stage_atoms(const std::vector<Fact>& facts, const SearchPolicy& policy) {
    const std::size_t n = facts.size();
    std::vector<bool> role(n, false);
    // Any kind of speaker marker counts here, since the program has not been chosen at this point.
    for (std::size_t i = 0; i < n; ++i) role[i] = facts[i].whole || facts[i].paragraph_marker || !facts[i].lines.empty();
    const auto adjacent = [&](std::size_t i) { return (i > 0 && role[i - 1]) || (i + 1 < n && role[i + 1]); };

    std::vector<Json> atoms;
    for (const char* cls : DELIMITER_CLASSES) {
        std::int64_t witnesses = 0;
        std::int64_t adjacent_witnesses = 0;
        std::set<std::u32string> payloads;
        for (std::size_t i = 0; i < n; ++i) {
            const auto m = match_whole_delimiter(facts[i].text, cls);
            if (!m) continue;
            ++witnesses;
            payloads.insert(span_text(facts[i].text, m->content));
            if (adjacent(i)) ++adjacent_witnesses;
        }
        // By default a delimiter needs 3 paragraphs, 2 different contents and 2 paragraphs next to
        // a marker. Three copies of one bracketed note fail on content.
        if (witnesses >= policy.minimum_stage_witnesses &&
            static_cast<std::int64_t>(payloads.size()) >= policy.minimum_stage_payloads &&
            adjacent_witnesses >= policy.minimum_adjacent_stage_witnesses) {
            Json atom = Json::object();
            atom["kind"] = "delimiter";
            atom["delimiters"] = Json::array({cls});
            atom["customDelimiters"] = Json::array();
            atoms.push_back(std::move(atom));
        }
    }

    // std::map orders the ids by UTF-8 bytes, that is by code point.
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < n; ++i) {
        const auto style = facts[i].style();
        if (style && !style->empty()) groups[*style].push_back(i);
    }
    std::vector<std::string> qualifying;
    for (const auto& [style, members] : groups) {
        std::int64_t witnesses = 0;
        std::int64_t adjacent_witnesses = 0;
        std::set<std::u32string> texts;
        for (const std::size_t i : members) {
            const Fact& f = facts[i];
            // Bold text, or a paragraph or line marker, speaks against a stage direction. Such
            // paragraphs still count among the style's members and so lower its share.
            if (!f.italic || f.bold || f.paragraph_marker || !f.lines.empty()) continue;
            ++witnesses;
            texts.insert(f.text);
            if (adjacent(i)) ++adjacent_witnesses;
        }
        // The style must be used this way almost throughout: by default 9 witnesses among 10
        // members pass (90 >= 90), while 8 fail (80 < 90).
        if (witnesses >= policy.minimum_stage_witnesses &&
            static_cast<std::int64_t>(texts.size()) >= policy.minimum_stage_payloads &&
            policy.style_agreement_denominator * witnesses >=
                policy.style_agreement_numerator * static_cast<std::int64_t>(members.size()) &&
            adjacent_witnesses >= policy.minimum_adjacent_stage_witnesses) {
            qualifying.push_back(style);
        }
    }
    const bool styles_limited = static_cast<std::int64_t>(qualifying.size()) > policy.max_stage_styles;
    // All qualifying styles go into a single atom, so they are tried together and not one by one.
    if (!qualifying.empty() && !styles_limited) {
        Json atom = Json::object();
        atom["kind"] = "word_style";
        atom["styleIds"] = qualifying;
        atoms.push_back(std::move(atom));
    }
    const bool cut = static_cast<std::int64_t>(atoms.size()) > policy.max_stage_atoms;
    // Atoms are cut from the end and the style atom is added last, so with three delimiter atoms
    // and the default limit of three it is the one dropped. The clamp keeps a negative limit from
    // turning into a huge size.
    if (cut) atoms.resize(static_cast<std::size_t>(std::max<std::int64_t>(policy.max_stage_atoms, 0)));
    return {std::move(atoms), styles_limited || cut};
}

// Builds the profile as JSON and runs it through the normal validation against this document. A
// rejected combination throws invalid_argument, which the search catches and takes to mean that
// there is no such candidate.
v11::ImportProfile _compile(const Program& program, const std::vector<Json>& stage, const DocumentIR& document) {
    Json speaker = Json::object();
    if (program.placement == "whole") {
        speaker["kind"] = "separate";
    } else if (program.placement == "head_line") {
        speaker["kind"] = "line_head";
    } else if (program.placement == "style") {
        speaker["kind"] = "word_style";
        speaker["speakerStyleIds"] = program.speaker_styles;
        speaker["dialogueStyleIds"] = program.body_styles;
    } else {
        // Paragraph and line placements share the inline kind; only the continuation tells them
        // apart, and _baseline_program relies on that when mapping back.
        speaker["kind"] = "inline";
        speaker["continuation"] = program.scope;
    }
    Json value = Json::object();
    value["version"] = "11";
    value["sourceFormat"] = "docx";
    value["speaker"] = std::move(speaker);
    value["stageDirection"] = Json(stage);
    value["sceneHeading"] = Json::array();
    value["cue"] = Json::array();
    auto result = v11::validate_profile(value, v11::validation_context(document));
    if (!result.profile) throw std::invalid_argument("unsupported native search program");
    return std::move(*result.profile);
}

// One matching rule is enough, and rule kinds not handled here are passed over. The atoms built
// above yield only style and delimiter rules without custom pairs; the other branches serve
// baseline profiles.
bool _stage_matches(const Fact& fact, const std::vector<v11::Rule>& rules) {
    for (const auto& rule : rules) {
        if (const auto* w = std::get_if<v11::WordStyle>(&rule)) {
            const auto style = fact.style();
            if (style && std::find(w->style_ids.begin(), w->style_ids.end(), *style) != w->style_ids.end()) return true;
        } else if (const auto* d = std::get_if<v11::Delimiter>(&rule)) {
            // The delimiters must enclose the whole paragraph, so a bracketed remark inside a
            // spoken line does not make it a stage direction.
            for (const auto& cls : d->delimiters) {
                if (match_whole_delimiter(fact.text, cls)) return true;
            }
            for (const auto& pair : d->custom_delimiters) {
                if (match_custom_delimiter(fact.text, text::to_u32(pair.open), text::to_u32(pair.close))) return true;
            }
        } else if (const auto* p = std::get_if<v11::Prefix>(&rule)) {
            std::vector<std::u32string> values;
            for (const auto& v : p->values) values.push_back(text::to_u32(v));
            if (match_prefix(fact.text, values, p->separator)) return true;
        } else if (const auto* s = std::get_if<v11::StyleRule>(&rule)) {
            // The rule's style name completes a format key, so a value of italic would look up
            // effective_italic.
            if (_whole_format(fact.paragraph, "effective_" + s->style)) return true;
        }
    }
    return false;
}

}  // namespace leafmill::docx::structure_search
