#pragma once
// Fine alignment of the older cue pipeline: one aligned pair of cues is cut
// into shards of Chinese clause groups (side B) and French sentences (side A).
// Everything here is a pure function of its arguments except the partition,
// which scores with the process-wide embedder.
#include "app/leafmill/bilingual/data_types.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace leafmill::bilingual::fine_aligner {

inline const std::set<char32_t> ZH_P_STRONG{U'\u3002', U'\uFF01', U'\uFF1F', U'\uFF1B', U'\uFF1A',
                                            U'\u2026', U'!',      U'?',      U';',      U':'};
inline const std::set<char32_t> ZH_P_WEAK{U'\uFF0C', U'\u3001', U'\uFF09', U')',     U']',
                                          U'\u300D', U'\u300F', U'\u300B', U'\u00BB'};
inline const std::set<char32_t> ZH_QUOTES_CLOSE{U'\u201D', U'\u300D', U'\u300F', U'\u300B', U'\u00BB'};
inline const std::set<char32_t> FR_P_STRONG{U'.', U'!', U'?', U';', U':', U'\u2026'};
inline const std::set<char32_t> FR_P_WEAK{U',', U')', U']', U'\u00BB'};
inline const std::set<char32_t> FR_QUOTES_CLOSE{U'\u00BB', U'\u201D'};
inline const std::set<char32_t> NL_SET{U'\n', U'\r'};

// Whether the partition can score with its own TF-IDF vectors when the
// embedder works without its model.
extern const bool TFIDF_OK;

// NFKC, zero-width characters removed, special spaces made plain, white-space
// runs folded to one space, trimmed.
std::u32string norm(const std::u32string& s);
// Parenthesised asides removed (innermost first), white space collapsed.
std::u32string strip_brackets(const std::u32string& s);
std::vector<std::u32string> fr_sentences(const std::u32string& text, std::int64_t fr_min_len = 3);
std::vector<std::u32string> zh_clauses(const std::u32string& text);
std::vector<std::u32string> zh_group_by_len(const std::vector<std::u32string>& clauses, std::int64_t min_len,
                                            std::int64_t max_len);
// One shard per group, the sentences cut into consecutive runs that
// maximise the summed similarity of run and group.
std::vector<Shard> dp_partition_a_to_match_b(const std::vector<std::u32string>& b_groups,
                                             const std::vector<std::u32string>& a_sents);

class FineAligner {
public:
    // b_is_cjk is accepted for callers that pass it; side B is always cut as
    // Chinese.
    explicit FineAligner(std::int64_t zh_min_len = 10, std::int64_t zh_max_len = 22,
                         std::int64_t skip_b_threshold = 30, std::int64_t fr_min_len = 3, bool b_is_cjk = true);

    std::int64_t zh_min_len;
    std::int64_t zh_max_len;
    std::int64_t skip_b_threshold;
    std::int64_t fr_min_len;

    std::vector<ShardedPair> align(const std::vector<AlignedPair>& coarse_pairs) const;
    ShardedPair align_one(const AlignedPair& pair) const;
};

}  // namespace leafmill::bilingual::fine_aligner
