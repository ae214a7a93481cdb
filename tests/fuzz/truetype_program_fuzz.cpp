// An embedded TrueType program through the outline reader's gate and its
// symbolic cmap. Only the reader's two failures may end a read; a reader
// that stands has offsets inside its glyf table.
#include "app/glyphyard/outline_evidence.h"
#include "fuzz/fuzz_support.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glyphyard::outline_evidence;
    auto program = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
    try {
        Reader reader(program);
        if (reader.offsets.empty() || reader.offsets.back() > reader.glyf.size()) __builtin_trap();
        try {
            if (reader.symbolic_map().size() != 256) __builtin_trap();
        } catch (const Unsupported&) {
        } catch (const MalformedData&) {
        }
    } catch (const Unsupported&) {
    } catch (const MalformedData&) {
    }
    return 0;
}
