// A whole PDF file opened with MuPDF as the native reader opens it, with
// its encryption and repair questions and every page's boxes, rotation and
// transform. Only MuPDF's error and the reader's coded error may end it.
#include "app/leafmill/pdf/mupdf_adapter.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace leafmill::pdf;
    if (size == 0 || size > (1u << 20)) return 0;
    try {
        MuPdfDocument doc(std::string_view(reinterpret_cast<const char*>(data), size));
        doc.has_encrypt_entry();
        doc.was_repaired();
        const int count = doc.page_count();
        for (int i = 0; i < count && i < 50; ++i) {
            try {
                const PageCoordinates pc = _page_coordinates(doc, i);
                if (!(pc.page_box.x1 > 0) || !(pc.page_box.y1 > 0)) __builtin_trap();
                doc.page_object_number(i);
            } catch (const NativeExtractionError&) {
            }
        }
        doc.has_unsaved_changes();
    } catch (const MuPdfError&) {
    }
    return 0;
}
