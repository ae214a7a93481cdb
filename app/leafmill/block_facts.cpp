/*
 * Builds a JSON record per document block with a fingerprint for each non-blank side, and spreads
 * monolingual location lists into source and translation index lists. Text passes the blank test
 * before it is hashed, so a blank side yields no entry and a block without facts is left out. Bad
 * input ends in BlockFactsError or a JSON exception, never in a partial result.
 */
#include "app/leafmill/block_facts.h"

#include <openssl/sha.h>

#include <set>

#include "app/leafmill/text.h"

namespace leafmill {

bool default_blank_test(std::string_view t) { return text::is_blank(t); }

std::string fingerprint(std::string_view t) {
    // Refuses instead of normalising, so the hash always describes exactly the bytes the caller
    // holds.
    if (text::canonical_text(t) != t) throw BlockFactsError("Authoring text is not canonical NFC/LF");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(t.data()), t.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        // High nibble first: byte 0xAF becomes "af", and 32 bytes give 64 digits.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

Json block_facts(const Json& document, const std::vector<std::string>& recognized_stage_directions,
                 const BlankTest& is_blank) {
    const std::set<std::string> recognized(recognized_stage_directions.begin(), recognized_stage_directions.end());
    std::set<std::string> found;
    Json entries = Json::object();
    for (const Json& block : document.at("blocks")) {
        if (!block.contains("source_text")) continue;
        const Json& translation = block.at("translation");
        const std::string translation_text = translation.is_null() ? std::string() : translation.at("text").get<std::string>();
        const std::string id = block.at("id").get<std::string>();
        const bool dialogue = block.at("type") == "dialogue";
        const bool stage_direction = recognized.count(id) > 0;
        struct Side {
            const char* name;
            std::string text;
            const char* hint_field;
        };
        const Side sides[] = {{"source", block.at("source_text").get<std::string>(), "speaker_hint"},
                              {"translation", translation_text, "translation_speaker_hint"}};
        Json facts = Json::object();
        for (const Side& side : sides) {
            if (is_blank(side.text)) continue;
            Json entry = Json::object();
            entry["fingerprint"] = fingerprint(side.text);
            if (dialogue) {
                auto hint = block.find(side.hint_field);
                // A missing, non-string or blank hint is dropped silently; the block itself stays
                // valid.
                if (hint != block.end() && hint->is_string() && !is_blank(hint->get_ref<const std::string&>()))
                    entry["speakerHint"] = *hint;
            }
            if (stage_direction) entry["recognizedStageDirection"] = true;
            facts[side.name] = std::move(entry);
        }
        if (stage_direction) {
            if (block.at("type") != "text") throw BlockFactsError("a recognized stage direction must be a text block");
            found.insert(id);
        }
        if (!facts.empty()) entries[id] = std::move(facts);
    }
    // Only recognized ids enter found, so a difference means some id was not met, or its block has
    // no source_text. Repeated ids in the argument collapse in the set and do no harm.
    if (found != recognized) throw BlockFactsError("a recognized stage direction is not a block of the document");
    Json out = Json::object();
    out["schemaVersion"] = BLOCK_FACTS_SCHEMA_VERSION;
    out["documentId"] = document.at("document_id");
    out["blocks"] = std::move(entries);
    return out;
}

Json monolingual_sides(const Json& locations) {
    Json out = Json::object();
    for (const auto& [id, list] : locations.items()) {
        Json source = Json::array();
        // Three locations give source [0,1,2] with an empty translation list.
        for (std::size_t i = 0; i < list.size(); ++i) source.push_back(i);
        out[id] = Json{{"source", source}, {"translation", Json::array()}};
    }
    return out;
}

}  // namespace leafmill
