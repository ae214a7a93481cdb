/*
 * Builds Word sources from plain strings and rosters to go with them. Each string becomes one
 * paragraph, word_source() runs the document through prepare_source, and roster_for() extracts the
 * candidates and decides each of them. Tests depend on the ids made here: string i is paragraph
 * "irb:i", which then shows up in block and occurrence ids.
 */
#pragma once
// Word scripts of plain paragraphs prepared for recognition, and rosters over
// all their candidates.
#include "app/leafmill/text.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/roster.h"
#include "app/leafmill/v11/source.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace recognition_fixture {

using namespace leafmill;
using namespace leafmill::v11;
using Strings = std::vector<std::string>;

inline std::shared_ptr<const docx::DocumentIR> word_document(const Strings& texts,
                                                      std::vector<docx::IRDiagnostic> diagnostics = {}) {
    std::vector<docx::IRParagraph> blocks;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        docx::IRParagraph p{};
        p.id = "irb:" + std::to_string(i);
        p.ordinal = static_cast<std::int64_t>(i);
        p.text = texts[i];
        // An empty string is blank too, because the search finds nothing in it.
        p.is_blank = texts[i].find_first_not_of(" \t") == std::string::npos;
        // The path counts paragraphs from 1 while id and ordinal count from 0, so "irb:1" is
        // w:p[2].
        p.source_locator = docx::SourceLocator{"word/document.xml", "/w:body/w:p[" + std::to_string(i + 1) + "]"};
        blocks.push_back(std::move(p));
    }
    return std::make_shared<const docx::DocumentIR>(
        docx::DocumentIR{docx::IRSource{"play.docx", 10}, blocks, std::move(diagnostics)});
}

inline std::shared_ptr<const PreparedSource> word_source(const Strings& texts, Speaker speaker = Separate{},
                                                  std::vector<docx::IRDiagnostic> diagnostics = {}) {
    return prepare_source(word_document(texts, std::move(diagnostics)), ImportProfile{"docx", std::move(speaker)},
                          PrepareOptions{"tok"});
}

// A roster over every candidate of the source: a character per label unless
// `kinds` names the label "excluded" or "unresolved".
inline std::shared_ptr<const Roster> roster_for(const std::shared_ptr<const PreparedSource>& source,
                                         const std::map<std::string, std::string>& kinds = {},
                                         const std::vector<DraftCharacter>& manual = {}) {
    auto set = extract_candidates(source);
    std::vector<DraftCharacter> characters = manual;
    std::vector<DraftDisposition> dispositions;
    for (const auto& c : set->candidates) {
        const std::string key = text::to_utf8(c.label_key);
        const auto it = kinds.find(key);
        // `kinds` is looked up by the UTF-8 label key. A listed label gets a disposition without a
        // character; a name that fits no candidate has no effect.
        if (it != kinds.end()) {
            dispositions.push_back({c.id, it->second});
        } else {
            // The label serves as both key and display name, and the disposition below points to
            // the character by that same key.
            characters.push_back({key, c.label_key, {}, c.id});
            dispositions.push_back({c.id, "character", key});
        }
    }
    return build_roster(source, set, characters, dispositions);
}

}  // namespace recognition_fixture
