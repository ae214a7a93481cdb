/*
 * Cuts the text of a two-language recognition into source and target runs, and decides which
 * occurrence owns a run. The router's constructor prepares what later calls read: the languages
 * first, then the same-script model, then the splitter, which takes the model and the speaker
 * glosses as input. Routing only reads that state; it asks route_dialogue for labelled pieces,
 * finds each line of a piece again in the text, and hands positions instead of strings to
 * bilingual_runs.
 */
#include "app/leafmill/v11/bilingual.h"

#include "app/leafmill/bilingual/ir_session.h"
#include "app/leafmill/bilingual/label_split.h"
#include "app/leafmill/bilingual/routing.h"
#include "app/leafmill/docx/role_suggestion.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/unicode.h"

namespace leafmill::v11 {

namespace ls = bilingual::line_split;

std::vector<std::string> IntakeUnit::block_ids() const {
    if (!members.empty()) return members;
    return {block_id};
}

std::vector<IntakeUnit> BilingualIntake::side(std::string_view which) const {
    std::vector<IntakeUnit> out;
    for (const auto& unit : units)
        if (unit.side == which) out.push_back(unit);
    return out;
}

LanguageRouter::LanguageRouter(const Recognition& recognition, std::string_view source, std::string_view target,
                               bool script_split)
    : source_language(bilingual::session::iso639(source)),
      target_language(bilingual::session::iso639(target)) {
    const auto source_script = docx::role_suggestion::language_script(source_language);
    const auto target_script = docx::role_suggestion::language_script(target_language);
    const bool same_family = source_script == target_script;
    // With differing scripts nothing is learned and the model stays null; the splitter and
    // route_dialogue are then given that null.
    if (same_family) {
        std::vector<std::u32string> texts;
        for (const auto& block : recognition.blocks())
            if (!text::is_blank(block.text)) texts.push_back(block.text);
        model = ls::SameScriptModel::learn(texts, source_language, target_language);
    }
    std::vector<std::u32string> glosses;
    // Only a hint that split_label can divide yields glosses, and then each of its halves does;
    // missing and empty hints are passed over.
    for (const auto& identity : recognition.identities) {
        if (!identity.speaker_hint || identity.speaker_hint->empty()) continue;
        if (const auto halves = bilingual::label_split::split_label(*identity.speaker_hint))
            for (const auto& [script, name] : *halves) glosses.push_back(name);
    }
    std::vector<std::u32string> dialogue;
    for (const auto& block : recognition.blocks())
        if (block.type == "dialogue") dialogue.push_back(block.text);
    // line_splitter may return nothing, in which case the splitter stays empty and route passes a
    // null pointer on.
    if (ls::line_split_enabled() || (script_split && !same_family))
        if (auto made = ls::line_splitter(dialogue, source_language, target_language, model, glosses))
            splitter.emplace(*made);
}

bool LanguageRouter::cannot_separate() const {
    if (model) return false;
    if (ls::stop_word_data_available()) return false;
    return docx::role_suggestion::language_script(source_language) ==
           docx::role_suggestion::language_script(target_language);
}

namespace {

bool all_white(std::u32string_view text) {
    for (const char32_t c : text)
        if (!WHITE_SPACE.count(c)) return false;
    return true;
}

}  // namespace

std::vector<LanguageRun> LanguageRouter::route(std::u32string_view text) const {
    const auto parts = bilingual::routing::route_dialogue(text, source_language, target_language,
                                                          splitter ? &*splitter : nullptr, model.get());
    std::vector<LanguageRun> routes;
    // The end of the last line placed. Searching from here keeps repeated lines apart: in
    // "Oui\nOui" the cursor is 3 after the first line, so the second is found at 4 and not at 0
    // again.
    std::size_t cursor = 0;
    for (const auto& [label, piece] : parts) {
        if (label != "A" && label != "B") throw IntakeError("LANGUAGE_ROUTING_UNRESOLVED");
        const Side side = label == "A" ? "source" : "target";
        std::size_t from = 0;
        // The bound is inclusive because the final line ends at piece.size(), which sets from to
        // one more and stops the loop.
        while (from <= piece.size()) {
            auto stop = piece.find(U'\n', from);
            if (stop == std::u32string::npos) stop = piece.size();
            const std::u32string_view line(piece.data() + from, stop - from);
            from = stop + 1;
            if (all_white(line)) continue;
            const auto start = text.find(line, cursor);
            // Only white space may be skipped between two lines, so a piece that lost or changed
            // visible characters is refused instead of being given a wrong position.
            if (start == std::u32string_view::npos || !all_white(text.substr(cursor, start - cursor)))
                throw IntakeError("LANGUAGE_ROUTING_SOURCE_MISMATCH");
            const auto end = start + line.size();
            routes.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(end), side});
            cursor = end;
        }
    }
    return bilingual_runs(text, routes).runs;
}

OwnerKey run_owner(const BlockIdentity& identity, const std::optional<std::string>& side_script,
                   const std::map<std::string, std::u32string>& labels) {
    if (!identity.occurrence_id) throw std::logic_error("");
    const auto& partner = identity.partner_occurrence_id;
    // Without a side script the partner is not consulted, so its absence from `labels` does no
    // harm then.
    if (partner && side_script) {
        const auto found = labels.find(*partner);
        if (found == labels.end()) throw KeyError(*partner);
        if (letter_script(label_key(found->second)) == side_script)
            return {*partner, identity.partner_candidate_id};
    }
    return {*identity.occurrence_id, identity.candidate_id};
}

}  // namespace leafmill::v11
