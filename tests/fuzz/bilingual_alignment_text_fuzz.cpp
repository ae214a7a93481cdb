// The fine aligner's text cutting and the model-folder settings reader over
// arbitrary text. The first byte picks the reader.
#include "app/leafmill/bilingual/fine_aligner.h"
#include "app/leafmill/bilingual/runtime.h"
#include "app/leafmill/text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// An even first byte sends the rest to the settings reader, an odd one to the text cutters. There
// the same byte also sets the numeric arguments: 91 gives 0 for fr_sentences, then 0 and 4 for
// zh_group_by_len.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    namespace fa = leafmill::bilingual::fine_aligner;
    if (data[0] % 2 == 0) {
        try {
            (void)leafmill::bilingual::runtime::settings_value(bytes);
        } catch (const leafmill::text::EncodingError&) {
        }
        return 0;
    }
    // The cutters get valid UTF-8 only, since nothing on this path catches an EncodingError as the
    // settings branch does.
    if (!leafmill::text::is_valid_utf8(bytes)) return 0;
    const std::u32string text = leafmill::text::to_u32(bytes);
    (void)fa::norm(text);
    (void)fa::strip_brackets(text);
    (void)fa::fr_sentences(text, data[0] % 7);
    const auto clauses = fa::zh_clauses(text);
    (void)fa::zh_group_by_len(clauses, data[0] % 13, data[0] % 29);
    return 0;
}
