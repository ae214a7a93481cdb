#include "app/leafmill/bilingual/pdf_units.h"

#include "app/leafmill/canonical_json.h"
#include "app/leafmill/digest.h"

#include <algorithm>
#include <cstdlib>

namespace leafmill::bilingual::pdf_units {

const std::vector<std::string> COMPARABLE_STATES{"keep_line", "one_sided", "clear_gain", "divergent"};

const std::vector<std::pair<std::string, std::string>> SIDE_KEYS{
    {"conflict", "conflict"},     {"sideChangeLetters", "side"}, {"headerChange", "header_change"},
    {"turnUnion", "turn"},        {"unitMerge", "unit"},         {"hintDifference", "hint"},
};

namespace {

void write(const Json& value, bool sort_keys, std::string& out) {
    switch (value.type()) {
        case Json::value_t::object: {
            std::vector<std::pair<const std::string*, const Json*>> members;
            for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
            // UTF-8 byte order is code-point order.
            if (sort_keys)
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& x, const auto& y) { return *x.first < *y.first; });
            out += '{';
            bool first = true;
            for (const auto& [key, member] : members) {
                if (!first) out += ", ";
                first = false;
                out += json_string(*key);
                out += ": ";
                write(*member, sort_keys, out);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                write(item, sort_keys, out);
            }
            out += ']';
            return;
        }
        case Json::value_t::string:
            out += json_string(value.get_ref<const std::string&>());
            return;
        default:
            // null, booleans and numbers in nlohmann's own form.
            out += value.dump();
    }
}

}  // namespace

std::string canonical_text(const Json& value, bool sort_keys) {
    std::string out;
    write(value, sort_keys, out);
    return out;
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
    Json generation_list = Json::array();
    for (const auto& g : generations) generation_list.push_back(g);
    const Json hashed = Json::array({session_id, file, source, rules, Json::array({languages.first, languages.second}),
                                     std::move(generation_list)});
    return sha256_hex(canonical_text(hashed, false)).substr(0, 32);
}

bool offered() {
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
        if (clock() - start > DEADLINE_SECONDS) throw ir_session::BilingualError("IMPORT_TIMEOUT");
    };
}

}  // namespace leafmill::bilingual::pdf_units
