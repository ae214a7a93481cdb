// Page boxes, rotation and the page transform of a page opened with MuPDF.
#include "app/leafmill/pdf/mupdf_adapter.h"

#include <cmath>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace leafmill::pdf {
namespace {

// Reads a page's boxes, unit and rotation from its dictionary or the nodes above it, and derives
// the matrix that moves the media box to the origin, turned upright. _page_coordinates drives the
// work, and each lookup goes through inheritable, which turns MuPDF's errors into C++ exceptions.
struct RawBox {
    bool present = false;
    int length = 0;
    double v[4] = {0, 0, 0, 0};
};

// The entry under `key`, read inside MuPDF's error frame; MuPDF's own errors
// become MuPdfError.
pdf_obj* inheritable(fz_context* ctx, pdf_obj* page, const char* key) {
    // fz_try is built on setjmp, so locals changed inside it must be volatile to keep their values
    // after an error. The C++ throw waits until the frame is closed, because leaving it by an
    // exception would unbalance MuPDF's error stack.
    pdf_obj* volatile value = nullptr;
    pdf_obj* volatile name = nullptr;
    volatile bool failed = false;
    fz_try(ctx) {
        name = pdf_new_name(ctx, key);
        value = pdf_dict_get_inheritable(ctx, page, name);
    }
    fz_always(ctx) { pdf_drop_obj(ctx, name); }
    fz_catch(ctx) { failed = true; }
    if (failed) throw MuPdfError(fz_caught_message(ctx));
    return value;
}

}  // namespace

BBox _raw_box(const MuPdfDocument& doc, void* native, const char* key, const std::optional<BBox>& fallback) {
    auto* ctx = static_cast<fz_context*>(doc.context());
    pdf_obj* value = inheritable(ctx, static_cast<pdf_obj*>(native), key);
    if (!value) {
        if (fallback) return *fallback;
        throw NativeExtractionError("MISSING_PAGE_BOX");
    }
    volatile int length = 0;
    double v[4] = {0, 0, 0, 0};
    volatile bool failed = false;
    fz_try(ctx) {
        length = pdf_array_len(ctx, value);
        if (length == 4)
            for (int i = 0; i < 4; ++i) v[i] = pdf_to_real(ctx, pdf_array_get(ctx, value, i));
    }
    fz_catch(ctx) { failed = true; }
    if (failed) throw MuPdfError(fz_caught_message(ctx));
    // A value that is no array has length 0 and fails here too.
    if (length != 4) throw NativeExtractionError("INVALID_PAGE_BOX");
    for (double x : v)
        if (!std::isfinite(x)) throw NativeExtractionError("INVALID_PAGE_BOX");
    if (!(v[2] > v[0]) || !(v[3] > v[1])) throw NativeExtractionError("INVALID_PAGE_BOX");
    return BBox(v[0], v[1], v[2], v[3]);
}

PageCoordinates _page_coordinates(const MuPdfDocument& doc, int index) {
    auto* ctx = static_cast<fz_context*>(doc.context());
    auto* page = static_cast<pdf_obj*>(doc.page_object(index));
    const BBox media = _raw_box(doc, page, "MediaBox");
    // The media box is the fallback, so a page without a crop box gets both boxes equal.
    const BBox crop = _raw_box(doc, page, "CropBox", media);
    pdf_obj* unit = inheritable(ctx, page, "UserUnit");
    if (unit && pdf_to_real(ctx, unit) != 1.0f) throw NativeExtractionError("USER_UNIT_UNSUPPORTED");
    pdf_obj* rotate = inheritable(ctx, page, "Rotate");
    if (rotate && !pdf_is_int(ctx, rotate)) throw NativeExtractionError("PAGE_ROTATION_UNSUPPORTED");
    const std::int64_t rotation = rotate ? pdf_to_int(ctx, rotate) : 0;
    if (rotation % 90 != 0) throw NativeExtractionError("PAGE_ROTATION_UNSUPPORTED");
    const double x0 = media.x0, y0 = media.y0, x1 = media.x1, y1 = media.y1;
    // Brings negative and large turns into 0 to 270: -90 becomes 270 and 450 becomes 90. The
    // returned rotation keeps the value as read.
    const std::int64_t quarter = ((rotation % 360) + 360) % 360;
    Matrix transform{1, 0, 0, 1, -x0, -y0};
    // For a media box 0 0 612 792 turned by 90, x' = y and y' = 612 - x, so (0, 0) lands on (0,
    // 612) and (612, 792) on (792, 0).
    if (quarter == 90) transform = {0, -1, 1, 0, -y0, x1};
    if (quarter == 180) transform = {-1, 0, 0, -1, x1, y1};
    if (quarter == 270) transform = {0, 1, -1, 0, y1, -x0};
    double width = x1 - x0, height = y1 - y0;
    // A quarter turn exchanges the sides, so that example has a page box of 792 by 612.
    if (rotation % 180 != 0) std::swap(width, height);
    return {media, crop, rotation, BBox(0, 0, width, height), transform};
}

}  // namespace leafmill::pdf
