#pragma once
// Format previews of a candidate import profile, and the index that tells
// where a piece of recognised text lies in its source document: Word
// paragraph ids, or "pdu:" runs of recognition-unit location indexes and
// "pdl:" native lines with their page rectangles.
#include "app/leafmill/candidate_plausibility.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/ledger.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/roster.h"
#include "app/leafmill/v11/source.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace leafmill::v11 {

using Json = nlohmann::ordered_json;

class Locations {
public:
    using Tick = std::function<void(const std::optional<std::string>&)>;
    using Addressable = std::tuple<std::int64_t, const Unit*, SourceRange>;
    using NativeLine = std::tuple<const pdf::PdfPageV4*, const pdf::PdfTextBlock*, const pdf::PdfLine*>;

    // `source` must outlive the index; a tick that throws stops the build.
    explicit Locations(const PreparedSource& source, Tick tick = nullptr);

    // Word: the distinct paragraph ids in order. PDF: one identifier, whose
    // rectangles then stand in `locations`. std::invalid_argument with a
    // fixed message when a PDF request names no certified unit or crosses an
    // uncertified line.
    std::vector<std::string> ranges(const std::vector<SourceRange>& parts);
    std::string occurrence(const Occurrence& item);
    std::vector<std::string> block(const RecognizedBlock& block);

    const PreparedSource& source;
    std::map<std::string, Json> locations;  // identifier -> array of {"pageIndex", "bbox"}
    std::map<std::string, const Unit*> by_id;
    std::map<std::string, std::vector<Addressable>> by_source;
    std::map<std::string, NativeLine> native_lines;
};

// What a candidate profile makes of a script: counts, a few spread examples
// of turns and blocks, and for a PDF the locations those examples name.
// std::invalid_argument "preview requires a source-bound valid recognition
// ledger" for a recognition of another source.
Json render_preview(const PreparedSource& source, const CandidateSet& candidates, const Recognition& recognition,
                    const std::set<std::string>& suspicious = {});
// The candidates of a source and its recognition under a roster that leaves
// every candidate unresolved, as every preview run makes them. Candidates
// already extracted from this very source may be given to spare a second
// extraction.
struct PreviewRecognition {
    std::shared_ptr<const CandidateSet> candidates;
    Recognition recognition;
};
PreviewRecognition _preview_recognition(const std::shared_ptr<const PreparedSource>& source,
                                        std::shared_ptr<const CandidateSet> candidates = nullptr);

// The profile's JSON, then the format preview of the source prepared under it,
// with the candidates that the plausibility analysis finds suspicious kept out
// of the dialogue turns. A failing analysis only leaves none suspicious.
// `candidates`, when given, are those extracted from `source`.
Json preview_profile(const std::shared_ptr<const PreparedSource>& source,
                     const std::optional<ScriptContext>& script = std::nullopt,
                     const std::optional<CandidatePlausibilityContext>& context = std::nullopt,
                     std::shared_ptr<const CandidateSet> candidates = nullptr);

// At most three items: the first, the middle (half to even) and the last.
template <class T>
std::vector<T> _spread(const std::vector<T>& items);
// Line feeds become spaces; the first 80 code points.
std::u32string _excerpt(std::u32string_view text);

// "pdu:" and the distinct indexes as ascending runs ("3-5,7,10").
std::string _unit_id(const std::vector<std::int64_t>& indexes);
std::optional<std::int64_t> _structure_index(const Unit& unit);

template <class T>
std::vector<T> _spread(const std::vector<T>& items) {
    if (items.size() <= 3) return items;
    const double last = static_cast<double>(items.size() - 1);
    std::vector<T> out;
    std::int64_t previous = -1;
    for (int k = 0; k < 3; ++k) {
        const auto position = static_cast<std::int64_t>(std::nearbyint(k * last / 2));
        if (position != previous) out.push_back(items[static_cast<std::size_t>(position)]);
        previous = position;
    }
    return out;
}

}  // namespace leafmill::v11
