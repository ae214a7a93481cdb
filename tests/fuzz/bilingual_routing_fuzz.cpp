// Block text of an untrusted two-language document routed into language
// runs: routing never fails but with its own errors, and the runs it returns
// are ordered, inside the text and leave only white space uncovered.
#include "app/leafmill/bilingual/routing.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/bilingual.h"
#include "app/leafmill/v11/unicode.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill;
    namespace ls = bilingual::line_split;
    if (size > 4096) return 0;
    auto decoded = text::to_u32_with_surrogates(fuzz_support::bytes_of(data, size));
    if (!decoded) return 0;
    // Lone surrogates become U+FFFD one for one, so the length stays the same and both routers
    // below see only Unicode scalar values.
    for (char32_t& c : *decoded)
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    const std::u32string& body = *decoded;

    // Built on the first input and kept for the whole process. The splitter `same` shares it, and
    // route_dialogue also gets it as a raw pointer, so it has to outlive every call.
    static const auto model = [] {
        ls::Lexicon lexicon;
        for (const auto* w : {U"le", U"la", U"est"}) lexicon.a[w] = 5;
        for (const auto* w : {U"the", U"is", U"of"}) lexicon.b[w] = 5;
        return std::make_shared<const ls::SameScriptModel>(lexicon);
    }();
    const ls::LineSplitter same(model);
    const ls::LineSplitter by_script(ls::ScriptSplitter{"alpha", "cjk", {}});
    // The same text is routed with no splitter, with the word model and with the script splitter.
    // Each piece must be non-empty and carry side A or B.
    for (const auto* splitter : {static_cast<const ls::LineSplitter*>(nullptr), &same, &by_script})
        for (const auto& [side, piece] : bilingual::routing::route_dialogue(body, "fr", "zh", splitter, model.get()))
            if ((side != "A" && side != "B") || piece.empty()) __builtin_trap();

    // A recognition without blocks or ledger entries, so the router has no recognized document to
    // draw on.
    const v11::Recognition empty{nullptr, std::make_shared<const v11::Projection>(std::vector<v11::RecognizedBlock>{},
                                                                                  std::vector<v11::LedgerEntry>{}),
                                 {}, {}};
    for (const char* target : {"zh", "en"}) {
        const v11::LanguageRouter router(empty, "fr", target);
        try {
            // `previous` is the end of the last accepted run, so a run that overlaps or goes
            // backwards traps. With runs [0,3) and [4,7), the second pass checks that the
            // character at index 3 is white space.
            std::int64_t previous = 0;
            for (const auto& run : router.route(body)) {
                if (run.start < previous || run.end <= run.start || run.end > static_cast<std::int64_t>(body.size()))
                    __builtin_trap();
                for (std::int64_t i = previous; i < run.start; ++i)
                    if (!v11::WHITE_SPACE.count(body[static_cast<std::size_t>(i)])) __builtin_trap();
                previous = run.end;
            }
        } catch (const std::invalid_argument&) {
            // IntakeError and the run checks are the router's own refusals.
        }
    }
    return 0;
}
