#pragma once
// Application of the aligned groups of a bilingual import into one bilingual
// authoring document: a dialogue block per group carrying both texts, a
// block per stage direction and plain text of every file on the side its
// text belongs to, and for every written block the recognised blocks it
// came from, so that source locations can be asked for later.
#include "app/leafmill/v11/application.h"
#include "app/leafmill/v11/bilingual.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::v11 {

using Json = nlohmann::ordered_json;

// One character that is neither white space nor U+FEFF.
bool nonblank(std::u32string_view text);

struct BilingualCharacter {
    std::string key;  // the character_id that intake units carry
    std::u32string display_name;
    std::vector<std::u32string> aliases = {};
    friend bool operator==(const BilingualCharacter&, const BilingualCharacter&) = default;
};

struct OutputOrigin {
    IntakePtr intake;
    // The very block that the intake's recognition holds; lives with the intake.
    const RecognizedBlock* block;
    std::pair<std::int64_t, std::int64_t> source_position;
    bool translation_file = false;
    Side side = "source";

    const std::string& block_id() const { return block->id; }
    std::pair<std::int64_t, std::int64_t> position() const { return source_position; }
    friend bool operator==(const OutputOrigin&, const OutputOrigin&) = default;
};

// (per output block id its location records, per output block id the
// record positions serving "source" and "translation"); both in output order.
using SideIndexes = std::map<std::string, std::vector<std::int64_t>>;
using Located = std::pair<nlohmann::ordered_map<std::string, std::vector<Json>>,
                          nlohmann::ordered_map<std::string, SideIndexes>>;

// "source": indices whose set holds "source"; "translation": those holding "target".
SideIndexes _sides_of(const std::vector<std::set<Side>>& supports);

struct AppliedBilingualDocument {
    Json document;
    std::vector<ApplicationIssue> issues;  // ascending sort_key
    std::vector<std::vector<OutputOrigin>> origins;  // one entry per document block
    BilingualGroups groups;

    // The lookups pair blocks and origins strictly: differing lengths throw
    // std::invalid_argument.
    nlohmann::ordered_map<std::string, std::vector<Json>> source_locations() const;
    std::set<std::string> recognized_stage_directions() const;
    Located located_sources() const;
    Located _pdf_locations() const;
};

using OutputItem = std::pair<Json, std::vector<OutputOrigin>>;
// Stable output order of the written blocks: source positions for one file;
// for two files, translation-only blocks slotted after the source block
// they precede through the linked blocks.
// std::invalid_argument for an item without origins.
std::vector<OutputItem> _ordered(std::vector<OutputItem> items, const BilingualGroups& groups);

// EditorDocumentApplicationError "invalid bilingual language", "bilingual
// intake ledger or source mismatch", "invalid bilingual character metadata",
// "pairing does not cover every intake unit exactly once", "pairing
// constituents are not in source order", "pairing violates character/hint
// admissibility", "pairing names an unconfirmed character", or the message
// of the document validation.
AppliedBilingualDocument apply_bilingual(const BilingualGroups& groups, const std::vector<BilingualCharacter>& characters,
                                         const std::string& source_language, const std::string& target_language);

}  // namespace leafmill::v11
