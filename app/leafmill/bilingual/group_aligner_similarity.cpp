/*
 * Scores the strings of two lists against each other through the embedder, which takes UTF-32, and
 * returns the matrix in double precision with a flag that says whether the "onnx" backend produced
 * it.
 */
#include "app/leafmill/bilingual/group_aligner.h"

#include "app/leafmill/bilingual/embedder.h"
#include "app/leafmill/text.h"

namespace leafmill::bilingual::group_aligner {

ScorerResult local_similarities(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The embedder is fetched at scoring time, so building an aligner never
    // loads a model.
    auto embedder = get_embedder();
    std::vector<std::u32string> left, right;
    left.reserve(a.size());
    right.reserve(b.size());
    for (const auto& t : a) left.push_back(text::to_u32(t));
    for (const auto& t : b) right.push_back(text::to_u32(t));
    auto [scores, backend] = embedder->similarity_with_backend(left, right);
    Matrix out(scores.rows, scores.cols);
    // Copies by flat index, so both matrices must lay out their cells in the same order.
    for (std::size_t k = 0; k < scores.data.size(); ++k) out.values[k] = static_cast<double>(scores.data[k]);
    return {std::move(out), backend == "onnx"};
}

}  // namespace leafmill::bilingual::group_aligner
