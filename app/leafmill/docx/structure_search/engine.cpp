/*
 * Reads a document into facts and answers which speaker markers a given program sees in them.
 * _facts makes one fact per usable paragraph, holding every marker reading side by side, and then
 * adds the line-head readings, which need a whole segment at once. _markers later picks the
 * reading that fits a program's placement without parsing the text again. Evaluation::rank and
 * SearchResult::summary order and report the outcome.
 */
#include "app/leafmill/docx/structure_search/engine.h"

#include "app/leafmill/docx/inline_turns.h"
#include "app/leafmill/docx/line_heads.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <map>

namespace leafmill::docx::structure_search {

namespace {

constexpr std::u32string_view SHAPE_TERMINALS = U".!?;\u3002\uFF01\uFF1F\uFF1B";

Marker whole_marker(const SpeakerLabelMatch& m) { return Marker{m.base_label, m.raw_header, std::nullopt, 0}; }

}  // namespace

std::optional<std::string> Fact::style() const {
    if (!paragraph.paragraph_style) return std::nullopt;
    return paragraph.paragraph_style->id;
}

// Arrays compare from the first element on, so with equal support and body mass, 2 stage witnesses
// beat 1 whatever the contradictions. Costs are negated so that fewer rank higher.
std::array<std::int64_t, 5> Evaluation::rank() const {
    return {static_cast<std::int64_t>(support.size()), body_mass, stage_witnesses, -contradictions, -complexity};
}

Json SearchResult::summary() const {
    Json out = Json::object();
    out["policy"] = POLICY.revision;
    out["candidateCount"] = candidate_count;
    out["supportedCount"] = supported_count;
    out["factCount"] = fact_count;
    Json pairs = Json::array();
    for (const auto& [placement, scope] : programs) pairs.push_back(Json::array({placement, scope}));
    out["programs"] = std::move(pairs);
    out["ambiguous"] = ambiguous;
    out["limitReached"] = limit_reached;
    out["proposal"] = proposal ? v11::to_dict(*proposal) : Json(nullptr);
    return out;
}

// Filters out labels that read like sentences: "ANNA" can pass, "Wait!" fails on its last
// character. Length is in code points, and the test for at least 1 must come first because back()
// is undefined on an empty string.
bool _shape(const std::u32string& label, const SearchPolicy& policy) {
    const auto length = static_cast<std::int64_t>(label.size());
    if (length < 1 || length > policy.max_label_length) return false;
    if (label.find(U'\n') != std::u32string::npos) return false;
    if (label.find_first_of(U":\uFF1A") != std::u32string::npos) return false;
    if (std::none_of(label.begin(), label.end(), [](char32_t c) { return text::is_letter(c); })) return false;
    return SHAPE_TERMINALS.find(label.back()) == std::u32string_view::npos;
}

// Runs of only spaces and line breaks are ignored, and a paragraph without visible text answers
// false. An unset flag counts as not formatted. An unknown attribute name throws only once a
// visible run is reached.
bool _whole_format(const IRParagraph& paragraph, const std::string& attribute) {
    bool any = false;
    for (const auto& run : paragraph.runs) {
        const std::u32string t = text::to_u32(run.text);
        const bool visible =
            std::any_of(t.begin(), t.end(), [](char32_t c) { return c != U'\n' && !is_horizontal_whitespace(c); });
        if (!visible) continue;
        any = true;
        std::optional<bool> flag;
        if (attribute == "effective_bold") {
            flag = run.effective_bold;
        } else if (attribute == "effective_italic") {
            flag = run.effective_italic;
        } else if (attribute == "effective_underline") {
            flag = run.effective_underline;
        } else {
            throw std::invalid_argument("unknown effective format attribute");
        }
        if (flag != true) return false;
    }
    return any;
}

std::vector<Fact> _facts(const DocumentIR& document, bool include_tables, const SearchPolicy& policy) {
    std::vector<Fact> facts;
    std::int64_t segment = 0;
    bool blank = false;
    bool previous_section = false;
    std::optional<IRTableContext> previous_table;
    for (std::size_t i = 0; i < document.blocks.size(); ++i) {
        const IRParagraph& p = document.blocks[i];
        // A segment ends where the table context changes or after a paragraph carrying section
        // properties. Paragraphs of skipped tables still take part: text, a one-cell table and
        // text again get segments 0, 1 and 2, so nothing joins across the table even when it
        // yields no facts. A blank line before the border is forgotten too.
        if (i > 0 && (p.table_context != previous_table || previous_section)) {
            ++segment;
            blank = false;
        }
        previous_table = p.table_context;
        previous_section = p.section.has_value();
        if (p.table_context && !include_tables) continue;
        if (p.is_blank) {
            blank = true;
            continue;
        }
        std::u32string t = text::to_u32(p.text);
        const bool numbered = p.numbering.has_value();
        std::optional<Marker> whole;
        if (!numbered) {
            const auto m = match_speaker_label(t);
            if (m && _shape(m->base_label, policy)) whole = whole_marker(*m);
        }
        std::optional<Marker> paragraph_marker;
        if (!numbered) {
            const auto m = match_speaker_inline_colon(t);
            if (m && _shape(m->base_label, policy) && !m->body_text.starts_with(U"//")) {
                paragraph_marker = Marker{m->base_label, m->raw_header, m->body, 0};
            }
        }
        std::vector<Marker> lines;
        for (const auto& turn : inline_turn_markers(p)) {
            lines.push_back(Marker{turn.match.base_label, turn.match.raw_header, turn.match.body, turn.line_start});
        }
        facts.push_back(Fact{p, segment, blank, std::move(whole), std::move(paragraph_marker), std::move(lines),
                             _whole_format(p, "effective_italic"), _whole_format(p, "effective_bold"), std::nullopt,
                             std::move(t)});
        blank = false;
    }

    // Line-head markers are judged per run of paragraphs that made facts.
    std::map<std::string, Marker> heads;
    // Groups facts of one segment. The group holds pointers into facts, which is sound because the
    // vector no longer grows here. The first fact always matches itself, so each round advances.
    for (std::size_t from = 0; from < facts.size();) {
        std::size_t to = from;
        std::vector<const IRParagraph*> group;
        while (to < facts.size() && facts[to].segment == facts[from].segment) group.push_back(&facts[to++].paragraph);
        for (const auto& [id, marker] : line_head_markers(group)) {
            if (_shape(marker.match.base_label, policy)) {
                heads.emplace(id, Marker{marker.match.base_label, marker.match.raw_header, marker.body, 0});
            }
        }
        from = to;
    }
    for (auto& fact : facts) {
        if (auto it = heads.find(fact.paragraph.id); it != heads.end()) fact.head = it->second;
    }
    return facts;
}

// "style" only adds a condition, that the paragraph's style is among the program's speaker styles,
// and then shares the whole-paragraph marker with "whole". Scope and body styles play no part
// here.
std::vector<Marker> _markers(const Fact& fact, const Program& program) {
    const auto one = [](const std::optional<Marker>& m) {
        return m ? std::vector<Marker>{*m} : std::vector<Marker>{};
    };
    if (program.placement == "head_line") return one(fact.head);
    if (program.placement == "line") return fact.lines;
    if (program.placement == "paragraph") return one(fact.paragraph_marker);
    if (program.placement == "style") {
        const auto style = fact.style();
        if (!style || std::find(program.speaker_styles.begin(), program.speaker_styles.end(), *style) ==
                          program.speaker_styles.end()) {
            return {};
        }
    }
    return one(fact.whole);
}

// Both hashes cover exactly the fields that operator== compares; a field left out of the
// comparison must stay out of the hash, or equal values could hash differently.
std::size_t hash_value(const Marker& m) { return hash_fields(0x4d4bULL, m.label, m.header, m.body, m.line_start); }
std::size_t hash_value(const Program& p) {
    return hash_fields(0x5047ULL, p.placement, p.scope, p.speaker_styles, p.body_styles);
}

}  // namespace leafmill::docx::structure_search
