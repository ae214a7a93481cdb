// Interleaved two-language script text from an untrusted document, cut into
// speaker cues: splitting, bracket removal and extraction must never fail on
// any text, and the scorer's lexical fallbacks stay within [0, 1].
#include "app/leafmill/bilingual/dialogue_extractor.h"
#include "app/leafmill/bilingual/embedder.h"
#include "app/leafmill/log.h"
#include "app/leafmill/text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill;
    using namespace leafmill::bilingual;
    // A static initializer runs once per process, so the silent sink is installed on the first
    // input only.
    static const bool quiet = [] {
        log::set_sink([](log::Level, std::string_view, std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size > 4096) return 0;
    // The last piece is the script body. With more than one piece, the first also serves as a
    // speaker name: "Bob", NUL, "Bob: hi" looks for Bob in "Bob: hi". A single piece falls back to
    // Anna.
    const auto pieces = fuzz_support::split_at_nul(fuzz_support::bytes_of(data, size), 3);
    std::vector<std::u32string> texts;
    for (const auto& p : pieces) {
        auto t = text::to_u32_with_surrogates(p);
        if (!t) return 0;
        for (char32_t& c : *t)
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        texts.push_back(*t);
    }
    const std::u32string& body = texts.back();
    (void)split_runs_by_script(body);
    (void)split_runs_by_script_legacy(body, 1, true);
    (void)_strip_brackets(body);
    std::vector<RoleMapping> roles{RoleMapping(U"a", texts.size() > 1 ? texts[0] : U"Anna", U"b", U"安娜")};
    const DialogueExtractor extractor(true);
    const BilingualCue fr = extractor.extract(body, roles, "fr", "zh");
    const BilingualCue en = extractor.extract(body, roles, "fr", "en");
    // Cue numbers must run from 0 without gaps in each list, and no cue may have empty text.
    for (const auto* cues : {&fr.lang_a_cues, &fr.lang_b_cues, &en.lang_a_cues})
        for (std::size_t i = 0; i < cues->size(); ++i)
            if ((*cues)[i].seq_idx != static_cast<std::int64_t>(i) || (*cues)[i].text.empty()) __builtin_trap();
    const Matrix j = OnnxEmbedder::_jaccard_matrix(texts, {body});
    // The negated test also traps on NaN, which `v < 0 || v > 1` would let through.
    for (float v : j.data)
        if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
    // The result is optional, and its absence is accepted; only a matrix that was returned has its
    // range checked.
    if (const auto t = OnnxEmbedder::_tfidf_matrix(texts, {body}))
        for (float v : t->data)
            if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
    return 0;
}
