#pragma once
// Thresholds with which PDF speaker candidates are judged by their review
// evidence (page localisation, page furniture, body-only occurrences).
#include "app/leafmill/hash.h"

#include <cstdint>
#include <string>

namespace leafmill::pdf {

struct PdfReviewPolicy {
    std::string revision = "pdf-candidate-plausibility-2";
    std::int64_t min_localization_pages = 4;
    std::int64_t max_localized_pages = 1;
    std::int64_t min_localized_occurrences = 3;
    std::int64_t min_body_occurrences = 3;
    double min_body_fraction = 0.9;
    std::int64_t min_furniture_occurrences = 4;
    double min_furniture_fraction = 0.8;
    friend bool operator==(const PdfReviewPolicy&, const PdfReviewPolicy&) = default;
};

inline std::size_t hash_value(const PdfReviewPolicy& v) {
    return hash_fields(0x87112, v.revision, v.min_localization_pages, v.max_localized_pages,
                       v.min_localized_occurrences, v.min_body_occurrences, v.min_body_fraction,
                       v.min_furniture_occurrences, v.min_furniture_fraction);
}

// Inline so that it is initialised before any policy that reads its revision.
inline const PdfReviewPolicy PDF_REVIEW_POLICY{};

}  // namespace leafmill::pdf

LEAFMILL_STD_HASH(leafmill::pdf::PdfReviewPolicy)
