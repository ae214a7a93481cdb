/*
 * Opens a PDF with MuPDF and runs a separately loaded native library over its pages, turning the
 * raw records it reports into glyphs and images that own their data. A bridge can only be built
 * once the versions, the ABI number and the record size agree. For a page it hands the library the
 * document's raw pointers and a callback, which charges the budget and collects results. C++
 * errors raised in the callback are stored and rethrown after the C call has returned, and MuPDF's
 * own errors are turned into C++ exceptions outside its try blocks.
 */
#include "app/leafmill/pdf/mupdf_native.h"

#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace leafmill::pdf {

// ---- library location ----

std::string platform_library_folder() {
    // The library folder is a sibling of the executable's folder: /opt/app/bin/tool gives
    // /opt/app/lib. If the link cannot be read, the working directory stands in for the
    // executable's folder, and its parent is used in the same way.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto base = ec ? std::filesystem::current_path() : exe.parent_path();
    return (base.parent_path() / "lib").lexically_normal().string();
}

std::string library_path() {
    return (std::filesystem::path(platform_library_folder()) / NATIVE_LIBRARY_FOLDER / NATIVE_LIBRARY_FILE).string();
}

// ---- records ----

bool NativeGlyph::operator==(const NativeGlyph& o) const {
    // Styles are compared by value through their pointers, so both glyphs must hold one when the
    // other fields are equal.
    return std::tie(ordinal, invocation, show, operand, byte_start, byte_end, encoded, charcode, cid, gid, text, mapping,
                    resource_path, resource_name, font_object, font_generation, font_name, nominal_size, matrix, bbox,
                    ink_bbox, advance, wmode, render, op) ==
               std::tie(o.ordinal, o.invocation, o.show, o.operand, o.byte_start, o.byte_end, o.encoded, o.charcode,
                        o.cid, o.gid, o.text, o.mapping, o.resource_path, o.resource_name, o.font_object,
                        o.font_generation, o.font_name, o.nominal_size, o.matrix, o.bbox, o.ink_bbox, o.advance,
                        o.wmode, o.render, o.op) &&
           *style == *o.style;
}

// Decodes UTF-8 without ever failing: a byte that starts no valid sequence becomes 0xDC00 plus its
// value, so 0xFF gives 0xDCFF. Since real surrogates are refused, such escapes stay distinct from
// decoded text and the input bytes can be recovered.
std::u32string lenient_utf8(std::string_view bytes) {
    std::u32string out;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        const unsigned char b0 = byte(i);
        std::size_t n = 0;
        char32_t cp = 0, min = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            // `n` is the number of continuation bytes and `min` the smallest code point that needs
            // this length. It exposes overlong forms: C0 80 decodes to 0, below 0x80, and is
            // escaped as two single bytes.
            n = 1, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            n = 2, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            n = 3, cp = b0 & 0x07, min = 0x10000;
        }
        bool ok = n > 0;
        if (ok) {
            for (std::size_t k = 1; k <= n; ++k) {
                if (i + k >= bytes.size() || (byte(i + k) & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
                cp = (cp << 6) | (byte(i + k) & 0x3F);
            }
        }
        // Encoded surrogates must fail here: ED B2 80 would otherwise decode to 0xDC80, the escape
        // for a lone byte 0x80.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.push_back(cp);
            i += n + 1;
        } else {
            out.push_back(0xDC00 + b0);
            // Only one byte is consumed, so the next one is tried as a fresh start: E2 41 gives
            // 0xDCE2 and then "A".
            ++i;
        }
    }
    return out;
}

// Returns one shared object per combination of facts, so glyphs of the same style do not each
// allocate their own. The range check comes first: it bounds the memo to 27 entries and keeps
// `basis` a valid index into BASES. A fact of -1 becomes an empty optional, meaning not known.
std::shared_ptr<const FontStyleEvidence> _style_evidence(int bold, int italic, int basis) {
    const auto tri = [](int v) { return v == -1 || v == 0 || v == 1; };
    if (!tri(bold) || !tri(italic) || basis < 0 || basis > 2) throw NativeExtractionError("FONT_STYLE_FACTS");
    static std::mutex lock;
    static std::map<std::tuple<int, int, int>, std::shared_ptr<const FontStyleEvidence>> memo;
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = memo[{bold, italic, basis}];
    if (!slot) {
        const auto value = [](int v) -> std::optional<bool> {
            if (v == -1) return std::nullopt;
            return v == 1;
        };
        static const char* const BASES[] = {"unknown", "embedded_font_program", "standard14"};
        slot = std::make_shared<const FontStyleEvidence>(value(bold), value(italic), BASES[basis]);
    }
    return slot;
}

// ---- MuPDF document ----

struct MuPdfDocument::State {
    // `doc` points at the base part of `pdf`, so the two are one object and only one of them may
    // be dropped. The context must outlive the document, and `data` must outlive the stream
    // reading from it.
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    pdf_document* pdf = nullptr;
    std::string data;
};

namespace {

// Call this only from an fz_catch block. There the message is still held by the context and MuPDF
// has already left its try frame; a C++ throw inside fz_try would skip that bookkeeping.
[[noreturn]] void raise_mupdf(fz_context* ctx) { throw MuPdfError(fz_caught_message(ctx)); }

// MuPDF would print its warnings and errors to the standard error stream;
// its errors reach the caller as MuPdfError instead.
void quiet(void*, const char*) {}

}  // namespace

MuPdfDocument::MuPdfDocument(std::string_view data) : _s(std::make_unique<State>()) {
    // MuPDF's memory stream does not copy its buffer and the document reads from it lazily, so the
    // bytes are kept here for the document's lifetime.
    _s->data.assign(data);
    _s->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!_s->ctx) throw MuPdfError("cannot create a MuPDF context");
    fz_context* ctx = _s->ctx;
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_stream* stream = nullptr;
    // MuPDF reports errors by longjmp, after which a plain local changed inside fz_try has no
    // dependable value. Hence volatile here and fz_var for the stream; the query methods below
    // follow the same rule.
    volatile bool failed = false;
    fz_var(stream);
    fz_try(ctx) {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(_s->data.data()), _s->data.size());
        _s->pdf = pdf_open_document_with_stream(ctx, stream);
        _s->doc = &_s->pdf->super;
    }
    // This gives up only the local reference; an opened document holds its own.
    fz_always(ctx) { fz_drop_stream(ctx, stream); }
    fz_catch(ctx) { failed = true; }
    if (failed) {
        // The message belongs to the context, so it is copied before the context is dropped. The
        // cleanup is done by hand because a destructor does not run for an object whose
        // constructor throws.
        const std::string message = fz_caught_message(ctx);
        fz_drop_context(ctx);
        _s->ctx = nullptr;
        throw MuPdfError(message);
    }
}

MuPdfDocument::~MuPdfDocument() { close(); }

void MuPdfDocument::close() {
    // Clearing the context makes a second close, or the destructor after a close, do nothing. The
    // query methods use the context unchecked, so they must not be called once the document is
    // closed.
    if (!_s || !_s->ctx) return;
    if (_s->doc) fz_drop_document(_s->ctx, _s->doc);
    fz_drop_context(_s->ctx);
    _s->ctx = nullptr;
    _s->doc = nullptr;
    _s->pdf = nullptr;
}

void* MuPdfDocument::context() const { return _s->ctx; }
void* MuPdfDocument::pdf() const { return _s->pdf; }

bool MuPdfDocument::has_encrypt_entry() const {
    fz_context* ctx = _s->ctx;
    volatile bool present = false;
    fz_try(ctx) {
        pdf_obj* entry = pdf_dict_get(ctx, pdf_trailer(ctx, _s->pdf), PDF_NAME(Encrypt));
        // An Encrypt key whose value is null counts as absent.
        present = entry != nullptr && !pdf_is_null(ctx, entry);
    }
    fz_catch(ctx) { raise_mupdf(ctx); }
    return present;
}

bool MuPdfDocument::was_repaired() const {
    fz_context* ctx = _s->ctx;
    volatile int repaired = 0;
    fz_try(ctx) { repaired = pdf_was_repaired(ctx, _s->pdf); }
    fz_catch(ctx) { raise_mupdf(ctx); }
    return repaired != 0;
}

bool MuPdfDocument::has_unsaved_changes() const {
    fz_context* ctx = _s->ctx;
    volatile int changed = 0;
    fz_try(ctx) { changed = pdf_has_unsaved_changes(ctx, _s->pdf); }
    fz_catch(ctx) { raise_mupdf(ctx); }
    return changed != 0;
}

int MuPdfDocument::page_count() const {
    fz_context* ctx = _s->ctx;
    volatile int count = 0;
    fz_try(ctx) { count = pdf_count_pages(ctx, _s->pdf); }
    fz_catch(ctx) { raise_mupdf(ctx); }
    return count;
}

void* MuPdfDocument::page_object(int index) const {
    fz_context* ctx = _s->ctx;
    // The pointer itself is volatile, not the object behind it. The reference is borrowed from the
    // document: the caller must not drop it or use it after close().
    pdf_obj* volatile page = nullptr;
    fz_try(ctx) { page = pdf_lookup_page_obj(ctx, _s->pdf, index); }
    fz_catch(ctx) { raise_mupdf(ctx); }
    return page;
}

int MuPdfDocument::page_object_number(int index) const {
    fz_context* ctx = _s->ctx;
    volatile int number = 0;
    fz_try(ctx) { number = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, _s->pdf, index)); }
    fz_catch(ctx) { raise_mupdf(ctx); }
    return number;
}

// ---- bridge ----

std::pair<std::string, std::string> mupdf_versions() { return {FZ_VERSION, FZ_VERSION}; }

NativeLibrary load_native_library(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw NativeLibraryError(dlerror());
    const auto symbol = [handle](const char* name) {
        // Clears any older error, so the message read after a failed lookup belongs to this
        // symbol.
        dlerror();
        void* found = dlsym(handle, name);
        if (!found) {
            const char* why = dlerror();
            throw NativeLibraryError(why ? why : std::string("undefined symbol: ") + name);
        }
        return found;
    };
    NativeLibrary lib;
    lib.version = reinterpret_cast<decltype(lib.version)>(symbol("zyl_version"));
    lib.abi_version = reinterpret_cast<decltype(lib.abi_version)>(symbol("zyl_abi_version"));
    lib.observation_size = reinterpret_cast<decltype(lib.observation_size)>(symbol("zyl_observation_size"));
    lib.extract_page = reinterpret_cast<decltype(lib.extract_page)>(symbol("zyl_extract_page"));
    // The library is left loaded because these four pointers lead into it.
    return lib;
}

NativeBridge::NativeBridge() : NativeBridge(mupdf_versions, load_native_library) {}

NativeBridge::NativeBridge(const VersionSource& versions, const Loader& loader) {
    const auto [layer, own] = versions();
    // Checked before the loader runs, so a MuPDF version mismatch never loads the native library.
    if (layer != NATIVE_VERSION || own != NATIVE_VERSION) throw NativeExtractionError("DEPENDENCY_VERSION");
    _library = loader(library_path());
    if (!_library.version || !_library.abi_version || !_library.observation_size || !_library.extract_page)
        throw NativeLibraryError("the native library lacks a function");
    if (_library.abi_version() != NATIVE_ABI_VERSION) throw NativeExtractionError("NATIVE_ABI_VERSION");
    const char* text = _library.version();
    if (!text || std::string_view(text) != NATIVE_LIBRARY_VERSION) throw NativeExtractionError("NATIVE_ABI_VERSION");
    // Records cross the boundary as raw memory, so a different size would mean that fields are
    // read from the wrong offsets.
    if (_library.observation_size() != static_cast<int>(sizeof(Observation)))
        throw NativeExtractionError("NATIVE_ABI_VERSION");
}

// Lets a message through only if it looks like a code: at least one capital, no lower-case letter
// and no space. "PAGE_TREE" is kept, while "Bad page" and an empty buffer give "NATIVE_FAILURE".
// Reading stops at the first NUL or at `size`, and a byte above 0x7F comes out as the UTF-8
// replacement character.
std::string native_error_code(const char* buffer, std::size_t size) {
    std::u32string text;
    for (std::size_t i = 0; i < size && buffer[i] != '\0'; ++i) {
        const auto b = static_cast<unsigned char>(buffer[i]);
        text.push_back(b > 0x7F ? U'\uFFFD' : static_cast<char32_t>(b));
    }
    bool upper = false, lower = false, space = false;
    for (char32_t c : text) {
        upper = upper || (c >= U'A' && c <= U'Z');
        lower = lower || (c >= U'a' && c <= U'z');
        space = space || c == U' ';
    }
    if (!upper || lower || space) return "NATIVE_FAILURE";
    std::string code;
    for (char32_t c : text) {
        if (c == U'\uFFFD')
            code += "\xEF\xBF\xBD";
        else
            code.push_back(static_cast<char>(c));
    }
    return code;
}

namespace {

// State of a single page() call, reached by the callback through its user data. A null budget
// means nothing is charged.
struct PageCall {
    MuPdfBudget* budget;
    std::vector<NativeGlyph> glyphs;
    std::vector<NativeImage> images;
    std::vector<std::exception_ptr> failures;
};

std::vector<std::int64_t> ints(const int* values, int count, int capacity) {
    // The reported count is clamped to the array's real size: 40 with a capacity of 32 reads 32
    // values, and -1 reads none.
    const int n = std::max(0, std::min(count, capacity));
    return std::vector<std::int64_t>(values, values + n);
}

NativeGlyph glyph_of(const Observation& r) {
    static const char* const MAPPINGS[] = {"to_unicode", "font_fallback", "unmapped"};
    static const char* const OPERATORS[] = {"Tj", "TJ", "'", "\""};
    NativeGlyph g;
    g.ordinal = r.ordinal;
    g.invocation = ints(r.invocation, r.depth, 32);
    g.show = r.show;
    g.operand = r.operand;
    g.byte_start = r.start;
    g.byte_end = r.end;
    if (r.end < r.start) throw std::invalid_argument("glyph bytes end before they start");
    // An empty range leaves `encoded` empty and needs no pointer; a range from 3 to 5 copies two
    // bytes.
    if (r.end > r.start) {
        if (!r.encoded) throw std::invalid_argument("glyph bytes missing");
        g.encoded.assign(static_cast<const char*>(r.encoded), static_cast<std::size_t>(r.end - r.start));
    }
    g.charcode = r.code;
    g.cid = r.cid;
    g.gid = r.gid;
    const int count = std::max(0, std::min(r.count, 256));
    for (int i = 0; i < count; ++i) {
        if (r.unicode[i] < 0 || r.unicode[i] > 0x10FFFF) throw std::out_of_range("code point out of range");
        g.text.push_back(static_cast<char32_t>(r.unicode[i]));
    }
    // The code indexes MAPPINGS, so it must be in range first; the operator code below is tested
    // for the same reason.
    if (r.mapping < 0 || r.mapping > 2) throw std::out_of_range("unknown mapping code");
    g.mapping = MAPPINGS[r.mapping];
    // The path has one more entry than its depth: depth 0 gives one number, and at most 33 are
    // read.
    g.resource_path = ints(r.font_path, r.font_depth + 1, 33);
    if (!r.font_resource || !r.font_name) throw std::invalid_argument("font text missing");
    g.resource_name = lenient_utf8(r.font_resource);
    g.font_object = r.font_object;
    g.font_generation = r.font_generation;
    g.font_name = lenient_utf8(r.font_name);
    g.nominal_size = r.size;
    for (int i = 0; i < 6; ++i) g.matrix[i] = r.matrix[i];
    for (int i = 0; i < 4; ++i) g.bbox[i] = r.bbox[i], g.ink_bbox[i] = r.ink_bbox[i];
    g.advance = r.advance;
    g.wmode = r.wmode;
    g.render = r.render;
    if (r.operator_id < 0 || r.operator_id > 3) throw std::out_of_range("unknown operator code");
    g.op = OPERATORS[r.operator_id];
    g.style = _style_evidence(r.style_bold, r.style_italic, r.style_basis);
    return g;
}

extern "C" int observe(const Observation* record, void* user_data) {
    auto* call = static_cast<PageCall*>(user_data);
    // No error may cross the library's frames: each is kept for the caller.
    try {
        if (!record) throw std::invalid_argument("no observation record");
        // Kind 1 is an image; any other value is handled as a glyph. In both branches the budget
        // is charged before the record is copied, so the record that breaches a cap is not stored.
        if (record->kind == 1) {
            if (call->budget) call->budget->image();
            NativeImage image;
            for (int i = 0; i < 4; ++i) image.bbox[i] = record->bbox[i];
            image.width = record->width;
            image.height = record->height;
            image.object_number = record->image_object;
            image.invocation = ints(record->invocation, record->depth, 32);
            call->images.push_back(std::move(image));
        } else {
            if (call->budget) call->budget->glyph(record->count);
            call->glyphs.push_back(glyph_of(*record));
        }
        return 0;
    } catch (...) {
        call->failures.push_back(std::current_exception());
        return 1;
    }
}

}  // namespace

// Does not reset the per-page counters of the budget, so MuPdfBudget::page() has to be called
// before each new page. `call` lives on this stack frame, and its address is valid for the library
// only during the call.
std::pair<std::vector<NativeGlyph>, std::vector<NativeImage>> NativeBridge::page(const MuPdfDocument& doc, int index,
                                                                                 const Matrix& transform,
                                                                                 MuPdfBudget* budget) const {
    PageCall call{budget, {}, {}, {}};
    void* pdf = doc.pdf();
    void* page = doc.page_object(index);
    char error[NATIVE_ERROR_BUFFER_SIZE];
    // With the buffer zeroed, a failure that writes no text reads as an empty message and becomes
    // "NATIVE_FAILURE".
    std::memset(error, 0, sizeof error);
    float matrix[6];
    for (int i = 0; i < 6; ++i) matrix[i] = static_cast<float>(transform[i]);
    // The per-call state travels as the user data: a C callback has no
    // closure.
    const int status = _library.extract_page(pdf, page, matrix, observe, &call, error, NATIVE_ERROR_BUFFER_SIZE);
    // Stored errors come before the status, so a budget error such as RESOURCE_LIMIT keeps its
    // type instead of turning into a native error code. The first one is rethrown, as later ones
    // may only follow from it.
    if (!call.failures.empty()) std::rethrow_exception(call.failures.front());
    if (status != 0) throw NativeExtractionError(native_error_code(error, sizeof error));
    return {std::move(call.glyphs), std::move(call.images)};
}

}  // namespace leafmill::pdf
