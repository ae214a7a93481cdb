/*
 * Holds the findings about one page as plain values with no checks of their own: the constructors
 * move their arguments in and accept whatever they are given. A CertificatePage gathers the other
 * three kinds through shared pointers to const records, so several holders can use one record
 * without copying it. Through record_type() and fields(), generic code that knows just the Record
 * base can learn a record's type and read its values.
 */
#pragma once
// Records of the fragment certificates of one page: the line proofs, the
// fragments (certified or not) and the proven links between fragments.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/glyphyard/structure_records.h"

namespace glyphyard {

struct LineProof final : Record {
    LineProof(std::int64_t page, std::string line_id, std::string text, std::vector<std::int64_t> ordinals,
              Strings bases)
        : page(page), line_id(std::move(line_id)), text(std::move(text)), ordinals(std::move(ordinals)),
          bases(std::move(bases)) {}
    std::int64_t page;
    std::string line_id, text;
    std::vector<std::int64_t> ordinals;
    Strings bases;
    // Compares the ordinals and bases element by element, so two proofs with the same ordinals in
    // another order differ.
    bool operator==(const LineProof&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct Fragment final : Record {
    Fragment(std::int64_t page, std::string line_id, std::vector<std::int64_t> ordinals, std::string text,
             bool certified, Strings reasons)
        : page(page), line_id(std::move(line_id)), ordinals(std::move(ordinals)), text(std::move(text)),
          certified(certified), reasons(std::move(reasons)) {}
    std::int64_t page;
    std::string line_id;
    std::vector<std::int64_t> ordinals;
    std::string text;
    // Nothing here ties this flag to reasons: the constructor takes any combination.
    bool certified;
    Strings reasons;
    bool operator==(const Fragment&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct Link final : Record {
    Link(std::int64_t page, std::string left, std::string right, std::array<std::int64_t, 2> ordinals, double gap,
         std::optional<double> hull_gap, std::vector<std::int64_t> events, double width_bound, double height_bound,
         std::optional<double> word_spacing = std::nullopt)
        : page(page), left(std::move(left)), right(std::move(right)), ordinals(ordinals), gap(gap), hull_gap(hull_gap),
          events(std::move(events)), width_bound(width_bound), height_bound(height_bound), word_spacing(word_spacing) {}
    std::int64_t page;
    std::string left, right;
    // A fixed pair, unlike the ordinals of a proof or fragment, which may have any length.
    std::array<std::int64_t, 2> ordinals;
    double gap;
    // Empty means there is no value, which is distinct from 0.0 and compares unequal to it.
    std::optional<double> hull_gap;
    std::vector<std::int64_t> events;
    double width_bound, height_bound;
    std::optional<double> word_spacing;
    // Doubles are compared exactly, with no tolerance, and a NaN in gap makes a link unequal even
    // to itself.
    bool operator==(const Link&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// Unlike the records it holds, it has no equality operator; comparing its vectors would compare
// shared pointers, that is addresses, and not the records' contents.
struct CertificatePage final : Record {
    CertificatePage(std::int64_t page, std::string digest, std::string evidence_digest,
                    std::vector<std::shared_ptr<const LineProof>> proofs,
                    std::vector<std::shared_ptr<const Fragment>> fragments,
                    std::vector<std::shared_ptr<const Link>> links)
        : page(page), digest(std::move(digest)), evidence_digest(std::move(evidence_digest)), proofs(std::move(proofs)),
          fragments(std::move(fragments)), links(std::move(links)) {}
    std::int64_t page;
    std::string digest, evidence_digest;
    std::vector<std::shared_ptr<const LineProof>> proofs;
    std::vector<std::shared_ptr<const Fragment>> fragments;
    std::vector<std::shared_ptr<const Link>> links;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

}  // namespace glyphyard
