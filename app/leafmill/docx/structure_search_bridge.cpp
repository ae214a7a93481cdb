/*
 * Runs the baseline detection, then lets the structure search overrule its result when the
 * environment switch is on. A baseline match seeds the search, and the outcome is folded back into
 * the baseline's pair of result and context. detect_docx_profile takes the same path and drops the
 * context.
 */
#include "app/leafmill/docx/structure_search_bridge.h"

#include "app/leafmill/docx/structure_search/engine.h"

#include <cstdlib>
#include <cstring>

namespace leafmill::docx::structure_search_bridge {

std::pair<DocxProfileDetectionResult, DocxProfileContext> detect_docx_profile_with_context(
    const DocumentIR& document, const std::optional<DetectorOptions>& options) {
    auto [baseline, context] = docx::detect_docx_profile_with_context(document, options);
    const char* flag = std::getenv(STRUCTURE_SEARCH_SWITCH);
    if (!flag || std::strcmp(flag, "1") != 0) return {std::move(baseline), std::move(context)};

    const DetectorOptions active = options ? *options : DetectorOptions{};
    std::optional<v11::ImportProfile> seed;
    // Copied, not moved, because the baseline may still be returned below. Without a match the
    // search starts with no seed.
    if (const auto* matched = std::get_if<DocxMatchedProfile>(&baseline)) seed = matched->proposal;
    structure_search::SearchResult result;
    try {
        result = structure_search::search(document, seed, {active.include_tables, nullptr, active.is_cancelled});
    } catch (const structure_search::SearchCancelled&) {
        throw DocxProfileDetectorError("DOCX structure search cancelled");
    }
    // Tested first: a search that hit its limit leaves the baseline standing, even if it also
    // reports ambiguity or a proposal. Ambiguity, in contrast, discards a baseline match.
    if (result.limit_reached) return {std::move(baseline), std::move(context)};
    if (result.ambiguous) return {NoSupportedMatch{}, std::move(context)};
    if (!result.proposal) return {std::move(baseline), std::move(context)};
    return {DocxMatchedProfile{std::move(*result.proposal)}, std::move(context)};
}

DocxProfileDetectionResult detect_docx_profile(const DocumentIR& document,
                                               const std::optional<DetectorOptions>& options) {
    return structure_search_bridge::detect_docx_profile_with_context(document, options).first;
}

}  // namespace leafmill::docx::structure_search_bridge
