#pragma once
// Speaker candidates: every speaker header that the confirmed profile finds
// in a prepared source, with its exact Word or PDF provenance, grouped by
// label key under identifiers derived from their content.
#include "app/leafmill/docx/source_locator.h"
#include "app/leafmill/hash.h"
#include "app/leafmill/source_provenance.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/source.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace leafmill::v11 {

using Json = nlohmann::ordered_json;

// `prefix` and the 64 lower-case hex digits of the SHA-256 of the tokens,
// framed as "<byte count>:<bytes>" each, the token count framed first. The
// prefix is not hashed. text::EncodingError for a token that is not UTF-8.
std::string identity(std::string_view prefix, const std::vector<std::string>& tokens);
// The framed stream that `identity` hashes.
std::string identity_stream(const std::vector<std::string>& tokens);

// Where a header stands in a Word source: its paragraph and offsets in the unit text.
struct DocxProvenance {
    std::string block_id;
    std::int64_t ordinal;
    docx::SourceLocator locator;
    std::int64_t start;
    std::int64_t end;
    std::vector<std::pair<std::int64_t, std::int64_t>> base_segments;
    std::string source_format = "docx";

    std::vector<std::string> tokens() const;
    Json to_dict() const;
    friend bool operator==(const DocxProvenance&, const DocxProvenance&) = default;
};

// Where a header stands in a PDF source: addressed source segments.
struct PdfProvenance {
    std::pair<std::int64_t, std::int64_t> visual_order;
    std::vector<PdfSourceSegment> header_segments;
    std::vector<PdfSourceSegment> base_segments;
    std::string source_format = "pdf";

    std::vector<std::string> tokens() const;
    Json to_dict() const;
    friend bool operator==(const PdfProvenance&, const PdfProvenance&) = default;
};

using Provenance = std::variant<DocxProvenance, PdfProvenance>;

std::vector<std::string> provenance_tokens(const Provenance& provenance);
Json to_dict(const Provenance& provenance);

// Sort key of an occurrence. Word: (ordinal, start, end, id). PDF: (page of
// the first header segment, visual order, header-segment addresses, id).
struct DocxOrderKey {
    std::int64_t ordinal, start, end;
    std::string id;
    auto operator<=>(const DocxOrderKey&) const = default;
};
struct PdfOrderKey {
    std::int64_t page_index;
    std::pair<std::int64_t, std::int64_t> visual_order;
    std::vector<PdfSourceSegment::Address> addresses;
    std::string id;
    auto operator<=>(const PdfOrderKey&) const = default;
};
using OrderKey = std::variant<DocxOrderKey, PdfOrderKey>;

struct Occurrence {
    std::string id;  // "occl3:" and 64 hex digits
    std::u32string observed_label;
    std::u32string base_label;
    bool trailing;
    Provenance provenance;
    std::string unit_id;
    Header header;  // never written to JSON

    // std::out_of_range for a PDF occurrence without header segments.
    OrderKey order_key() const;
    Json to_dict() const;
    friend bool operator==(const Occurrence&, const Occurrence&) = default;
};

struct Candidate {
    std::string id;  // "cand3:" and 64 hex digits
    std::u32string label_key;
    std::u32string base_key;
    std::vector<Occurrence> occurrences;  // by order key; at least one
    Json to_dict() const;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// Held through std::shared_ptr so that verdict registries can observe it weakly.
struct CandidateSet {
    SourceContext context;
    std::vector<Candidate> candidates;  // by (label key, id)
    Json to_dict() const;
    friend bool operator==(const CandidateSet&, const CandidateSet&) = default;
};

// A broken internal invariant (a unit of an unexpected kind); carries no message.
class InvariantError : public std::logic_error {
public:
    InvariantError() : std::logic_error("") {}
};

// ---- header matching and occurrences ----------------------------------------------------

// The speaker headers that the profile's layout finds in one unit, or the
// heads of a mixed-segment plan issued for it.
std::vector<Header> _header_matches(const PreparedSource& source, const Unit& unit);
// Just past the first colon at or after the header's end; InvariantError when none follows.
std::int64_t _separator_end(std::u32string_view text, const Header& head);

// The occurrence of one header of one unit, with its provenance and identifier.
Occurrence occurrence(const PreparedSource& source, const Unit& unit, const Header& header, bool trailing = false);

// ---- extraction and validation -------------------------------------------------------

// Every header the layout finds in the ordinary units and its selection rule
// keeps, grouped by label key; the set is validated against the source before
// it is returned. A Separate-layout source that carries nomination evidence
// takes its selection from that evidence.
std::shared_ptr<const CandidateSet> extract_candidates(const std::shared_ptr<const PreparedSource>& source);

// Proves the set consistent with the source, or fails with a fixed message at
// the first fault. A set once proven with these very source and context
// objects is accepted again at once when both are deeply immutable.
void validate_candidates(const std::shared_ptr<const CandidateSet>& candidates,
                         const std::shared_ptr<const PreparedSource>& source,
                         const std::shared_ptr<const SourceContext>& expected_context);

std::size_t hash_value(const DocxProvenance&);
std::size_t hash_value(const PdfProvenance&);
std::size_t hash_value(const Occurrence&);
std::size_t hash_value(const Candidate&);
std::size_t hash_value(const CandidateSet&);

}  // namespace leafmill::v11

LEAFMILL_STD_HASH(leafmill::v11::DocxProvenance)
LEAFMILL_STD_HASH(leafmill::v11::PdfProvenance)
LEAFMILL_STD_HASH(leafmill::v11::Occurrence)
LEAFMILL_STD_HASH(leafmill::v11::Candidate)
LEAFMILL_STD_HASH(leafmill::v11::CandidateSet)
