/*
 * Names a comparison and bounds its run. identity() gathers the file's digest, the profile's
 * canonical text, the languages and the analysis revisions, and Identity::revision() hashes them
 * with the session id into a short key. A change in one of these inputs therefore leads to another
 * key. The checkpoint from deadline() stops a run by throwing.
 */
#include "app/leafmill/bilingual/pdf_units.h"

#include "app/leafmill/canonical_json.h"
#include "app/leafmill/digest.h"

#include <cstdlib>

namespace leafmill::bilingual::pdf_units {

const std::vector<std::string> COMPARABLE_STATES{"keep_line", "one_sided", "clear_gain", "divergent"};

const std::vector<std::pair<std::string, std::string>> SIDE_KEYS{
    {"conflict", "conflict"},     {"sideChangeLetters", "side"}, {"headerChange", "header_change"},
    {"turnUnion", "turn"},        {"unitMerge", "unit"},         {"hintDifference", "hint"},
};

std::string canonical_text(const Json& value, bool sort_keys) {
    return spaced_json(value, {sort_keys, SpacedJsonForm::Floats::library});
}

Identity identity(const std::string& file, std::string_view data, const v11::ImportProfile& rules,
                  const std::pair<std::string, std::string>& languages, const pdf::PdfSourceAnalysis& analysis) {
    std::vector<std::string> generations{analysis.geometry_revision, analysis.detector_revision,
                                         analysis.synthetic_revision, analysis.format_revision,
                                         analysis.geometric_revision, analysis.merge_revision,
                                         std::string(COMPARISON_GENERATION)};
    return Identity{file, sha256_hex(data), canonical_text(v11::to_dict(rules), true), languages,
                    std::move(generations)};
}

std::string Identity::revision(const std::string& session_id) const {
    // Generations and languages enter as nested arrays, so the borders between their elements
    // count: ["a", "bc"] and ["ab", "c"] give different texts and hence different hashes. The
    // element order is part of the key too.
    Json generation_list = Json::array();
    for (const auto& g : generations) generation_list.push_back(g);
    const Json hashed = Json::array({session_id, file, source, rules, Json::array({languages.first, languages.second}),
                                     std::move(generation_list)});
    return sha256_hex(canonical_text(hashed, false)).substr(0, 32);
}

bool offered() {
    // An unset variable gives null and must be tested before the view is built; values such as
    // "true" or "01" do not count as an offer.
    const char* value = std::getenv(std::string(OFFER).c_str());
    return value != nullptr && std::string_view(value) == "1";
}

Summary Record::summary() const {
    const pdf_compare::Verdict& taken = verdict;
    return Summary{identity, revision, taken.state, taken.reason, taken.selection, paragraph_route};
}

Checkpoint deadline(double start, std::function<bool()> superseded, Clock clock) {
    return [start, superseded = std::move(superseded), clock = std::move(clock)] {
        // Asked first: a superseded comparison is cancelled even when late as well.
        if (superseded()) throw ir_session::BilingualError("CANCELLED");
        // `start` has to come from the same clock. The bound itself still passes: with a start of
        // 10, a reading of 130 goes on and 130.5 throws.
        if (clock() - start > DEADLINE_SECONDS) throw ir_session::BilingualError("IMPORT_TIMEOUT");
    };
}

}  // namespace leafmill::bilingual::pdf_units
