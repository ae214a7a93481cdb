// The stop-word file reader and the line and label splitters over arbitrary
// bytes. The first byte picks the reader.
#include "app/leafmill/bilingual/label_split.h"
#include "app/leafmill/bilingual/line_split.h"
#include "app/leafmill/text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte, and data[0] and size - 1 below both need one.
    if (size == 0 || size > 4096) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    namespace ls = leafmill::bilingual::line_split;
    // An even first byte picks the stop-word reader, an odd one the splitters: '0' (0x30) goes
    // here, '1' (0x31) goes on below.
    if (data[0] % 2 == 0) {
        const auto lists = ls::parse_stop_word_lists(bytes);
        // The codes come from the parsed lists themselves, so each lookup asks for one that is
        // present.
        for (const auto& [code, words] : lists) (void)ls::stop_words_of(lists, code);
        return 0;
    }
    // The splitters take decoded text, so bytes that are not valid UTF-8 end the run before the
    // conversion.
    if (!leafmill::text::is_valid_utf8(bytes)) return 0;
    const std::u32string text = leafmill::text::to_u32(bytes);
    ls::Lexicon lexicon;
    lexicon.a[U"le"] = 3;
    lexicon.b[U"the"] = 3;
    const ls::SameScriptModel model(lexicon);
    (void)model.split_line(text);
    (void)model.split_label(text);
    (void)model.side(text);
    (void)ls::ScriptSplitter{"cjk", "alpha", {}}.split_line(text);
    (void)leafmill::bilingual::label_split::split_label(text);
    (void)ls::SameScriptModel::learn_from(ls::split_lines(text), {U"le", U"et"}, {U"the", U"and"});
    return 0;
}
