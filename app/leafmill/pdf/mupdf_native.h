#pragma once
// The binding to the native observation library, a shared library of this
// system that walks a page's content with MuPDF and reports every glyph
// shown and image drawn through a callback, one fixed-size record each; and
// the MuPDF document handle the native reader opens PDF bytes with.
//
// The binding refuses any MuPDF other than the release the library is built
// for (NATIVE_VERSION), and any library whose ABI, version text or record
// size differs. The library is not part of this source tree: where it is not
// installed, constructing a NativeBridge fails with the loader's error.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/mupdf_limits.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::pdf {

// The MuPDF release the library is built for; MuPDF and the layer that
// drives it must both report it.
inline constexpr std::string_view NATIVE_VERSION = "1.28.2";
// What the library's own version function must answer.
inline constexpr std::string_view NATIVE_LIBRARY_VERSION = "1.28.2";
inline constexpr int NATIVE_ABI_VERSION = 4;
inline constexpr int NATIVE_ERROR_BUFFER_SIZE = 128;
inline constexpr std::string_view NATIVE_LIBRARY_FOLDER = "zyl_mupdf_native";
inline constexpr std::string_view NATIVE_LIBRARY_FILE = "zyl_mupdf_v3_font2.dylib";

// The folder of compiled platform packages of this installation: the "lib"
// folder beside the folder of the running program.
std::string platform_library_folder();
// The library's path under that folder; whether the file exists is not
// checked.
std::string library_path();

// The library's observation record, in the platform's natural C layout.
extern "C" struct Observation {
    int kind;  // 1 = image, anything else = glyph
    int ordinal, show, operand, start, end, code, cid, gid, mapping, count;
    int unicode[256];
    int depth;
    int path[33];
    int invocation[32];
    int font_depth;
    int font_path[33];
    int font_object, font_generation, wmode, render;
    float size;
    float matrix[6];
    float bbox[4];
    float ink_bbox[4];
    float advance;
    const char* font_resource;
    const char* font_name;
    const void* encoded;
    int width, height, image_object, operator_id, style_bold, style_italic, style_basis;
};
static_assert(sizeof(void*) != 8 || sizeof(Observation) == 1608, "the library's record layout");

// 0 = handled, continue; 1 = failed and recorded, stop.
extern "C" typedef int (*ObservationCallback)(const Observation* record, void* user_data);

// The coded error of the native reader: an invalid-value error whose text
// is its code.
class NativeExtractionError : public std::invalid_argument {
public:
    explicit NativeExtractionError(const std::string& code) : std::invalid_argument(code), code(code) {}
    std::string code;
};

// The platform loader's failure to load the library or find a function.
class NativeLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error MuPDF raised, with MuPDF's message.
class MuPdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NativeGlyph {
    std::int64_t ordinal = 0;
    std::vector<std::int64_t> invocation;
    std::int64_t show = 0, operand = 0, byte_start = 0, byte_end = 0;
    std::string encoded;  // the glyph's code bytes
    std::int64_t charcode = 0, cid = 0, gid = 0;
    std::u32string text;  // may hold surrogates
    std::string mapping;  // "to_unicode", "font_fallback", "unmapped"
    std::vector<std::int64_t> resource_path;
    std::u32string resource_name;
    std::int64_t font_object = 0, font_generation = 0;
    std::u32string font_name;
    double nominal_size = 0;
    Matrix matrix{1, 0, 0, 1, 0, 0};
    std::array<double, 4> bbox{0, 0, 0, 0};
    std::array<double, 4> ink_bbox{0, 0, 0, 0};
    double advance = 0;
    std::int64_t wmode = 0, render = 0;
    std::string op = "Tj";  // the showing operator: "Tj", "TJ", "'" or "\""
    std::shared_ptr<const FontStyleEvidence> style = unknown_font_style();
    bool operator==(const NativeGlyph& o) const;
};

struct NativeImage {
    std::array<double, 4> bbox{0, 0, 0, 0};
    std::int64_t width = 0, height = 0, object_number = 0;
    std::vector<std::int64_t> invocation;
    bool operator==(const NativeImage&) const = default;
};

// Bytes decoded as UTF-8 where they are strictly valid; every other byte
// becomes U+DC00 plus its value, so the bytes stay recoverable.
std::u32string lenient_utf8(std::string_view bytes);

// The evidence of a record's style codes (bold and italic -1 absent, 0
// false, 1 true; basis 0 "unknown", 1 "embedded_font_program", 2
// "standard14"), one shared value per triple; NativeExtractionError
// "FONT_STYLE_FACTS" for any other code.
std::shared_ptr<const FontStyleEvidence> _style_evidence(int bold, int italic, int basis);

// A PDF opened by MuPDF from bytes in memory, with its own MuPDF context.
// Every MuPDF failure raises MuPdfError. Not thread-safe.
class MuPdfDocument {
public:
    // `data` is copied. MuPdfError when MuPDF cannot open it as a PDF.
    explicit MuPdfDocument(std::string_view data);
    ~MuPdfDocument();
    MuPdfDocument(const MuPdfDocument&) = delete;
    MuPdfDocument& operator=(const MuPdfDocument&) = delete;

    bool has_encrypt_entry() const;  // the trailer's Encrypt entry
    bool was_repaired() const;
    bool has_unsaved_changes() const;
    int page_count() const;
    // The object number of the page dictionary of page `index`.
    int page_object_number(int index) const;
    void close();
    // MuPDF's context and PDF document structure (fz_context*, pdf_document*).
    void* context() const;
    void* pdf() const;
    // The page dictionary object of page `index` (pdf_obj*).
    void* page_object(int index) const;

private:
    struct State;
    std::unique_ptr<State> _s;
};

// The four functions of the library, looked up by name.
struct NativeLibrary {
    const char* (*version)() = nullptr;
    int (*abi_version)() = nullptr;
    int (*observation_size)() = nullptr;
    int (*extract_page)(void* document, void* page, const float* matrix, ObservationCallback callback,
                        void* user_data, char* error, int error_size) = nullptr;
};

// (version of the layer that drives MuPDF, MuPDF's own version). MuPDF is
// driven directly here, so both are the version of the linked MuPDF.
std::pair<std::string, std::string> mupdf_versions();
// Loads the library at `path` and resolves its functions; NativeLibraryError
// with the loader's text when the file or a function is missing.
NativeLibrary load_native_library(const std::string& path);

class NativeBridge {
public:
    using VersionSource = std::function<std::pair<std::string, std::string>()>;
    using Loader = std::function<NativeLibrary(const std::string& path)>;

    // Checks MuPDF's versions ("DEPENDENCY_VERSION", nothing loaded), loads
    // the library from library_path() and checks its ABI, version text and
    // record size ("NATIVE_ABI_VERSION").
    NativeBridge();
    NativeBridge(const VersionSource& versions, const Loader& loader);

    // The glyphs and images of page `index`, in the order reported. Errors
    // raised while a record is handled are kept and the first is raised once
    // the library has returned; a failing status with none kept raises the
    // library's code (or "NATIVE_FAILURE"). Budget errors pass unchanged.
    std::pair<std::vector<NativeGlyph>, std::vector<NativeImage>> page(const MuPdfDocument& doc, int index,
                                                                       const Matrix& transform,
                                                                       MuPdfBudget* budget = nullptr) const;

    const NativeLibrary& library() const { return _library; }

private:
    NativeLibrary _library;
};

// The code of a failing page call from the library's error buffer.
std::string native_error_code(const char* buffer, std::size_t size);

}  // namespace leafmill::pdf
