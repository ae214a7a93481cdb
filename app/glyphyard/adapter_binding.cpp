// The interpreter's binding, the module-level state and the packet primitives.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/text.h"

namespace glyphyard::adapter {

namespace {

// Fn must match the exported function's real signature, since the cast from a bare address checks
// nothing. The type and the name string are therefore changed together.
template <class Fn>
Fn resolve(void* library, const char* name) {
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) throw std::runtime_error(std::string("native function missing: ") + name);
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

// Any throw leaves the caller without a Binding, so a partly filled one never escapes.
Binding bind(const std::filesystem::path& path) {
    Binding b;
    // RTLD_NOW makes an unresolved function symbol fail here and not in the middle of a parse;
    // RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded later.
    b.library = dlopen(path.string().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!b.library) {
        // dlerror clears its message when read, so it is called once and kept; it may also give
        // null, hence the fallback text.
        const char* why = dlerror();
        throw native_loader::OsError(why ? why : ("cannot load " + path.string()).c_str());
    }
    b.engine_new = resolve<inkwalker::engine_new_fn>(b.library, "engine_new");
    b.engine_free = resolve<inkwalker::engine_free_fn>(b.library, "engine_free");
    b.engine_font = resolve<inkwalker::engine_font_fn>(b.library, "engine_font");
    b.engine_page = resolve<inkwalker::engine_page_fn>(b.library, "engine_page");
    b.engine_error = resolve<inkwalker::engine_error_fn>(b.library, "engine_error");
    b.engine_events = resolve<inkwalker::engine_events_fn>(b.library, "engine_events");
    b.event_size = resolve<inkwalker::event_size_fn>(b.library, "event_size");
    // Tested before the trace functions are looked up, so a library with another Event size
    // reports the mismatch even if it lacks those functions too.
    if (b.event_size() != sizeof(Event)) throw std::runtime_error("native event ABI mismatch");
    b.engine_trace_config = resolve<inkwalker::engine_trace_config_fn>(b.library, "engine_trace_config");
    b.engine_positions = resolve<inkwalker::engine_positions_fn>(b.library, "engine_positions");
    b.position_event_size = resolve<inkwalker::position_event_size_fn>(b.library, "position_event_size");
    b.position_trace_version = resolve<inkwalker::position_trace_version_fn>(b.library, "position_trace_version");
    // Size alone would miss fields that were reordered or given a new meaning within the same
    // number of bytes; the version number covers that case.
    if (b.position_event_size() != sizeof(PositionEvent) || b.position_trace_version() != 5)
        throw std::runtime_error("position event ABI mismatch");
    return b;
}

// The mutex makes concurrent first callers wait for one binding. The returned reference stays
// valid afterwards because a filled optional is not assigned again.
const Binding& lib() {
    static std::mutex mutex;
    static std::optional<Binding> bound;
    std::lock_guard lock(mutex);
    if (!bound) {
        // Runs before the interpreter is bound; if either step throws, bound stays empty and the
        // next call repeats both.
        resource_base::cff_checker();
        bound = bind(native_loader::library("interpreter"));
    }
    return *bound;
}

const leafmill::pdf::ParserDescriptor& IDENTITY() { return leafmill::pdf::mupdf_parser(); }

std::filesystem::path HERE() { return native_loader::backend_root() / "app" / "glyphyard"; }

std::map<std::string, double> STATS;
std::function<void(const PdfPageObject&, const std::vector<Glyph>&, const std::vector<ImageObservation>&)> CAPTURE;

// ---- primitives ----

std::string u(std::int64_t n) {
    // Tested on the 64-bit value, because the cast below would wrap: -1 would become 4294967295.
    if (n < 0 || n > 4294967295LL) throw std::out_of_range("u32 out of range");
    const auto v = static_cast<std::uint32_t>(n);
    std::string out(4, '\0');
    // Shifts fix the byte order whatever the host's: 258 gives 02 01 00 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string f(double n) {
    // A finite 1e39 becomes infinite as a float and is refused, while an infinity or NaN passed in
    // goes through unchanged.
    if (std::isfinite(n) && std::isinf(static_cast<float>(n))) throw std::overflow_error("binary32 overflow");
    const float v = static_cast<float>(n);
    std::uint32_t bits;
    // Copies the bit pattern without breaking aliasing rules: 1.0 has the bits 3F800000 and is
    // written 00 00 80 3F.
    std::memcpy(&bits, &v, 4);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return out;
}

// The length prefix counts bytes, not characters: "abc" gives 03 00 00 00 and then the three
// letters, and an empty input gives four zero bytes.
std::string blob(std::string_view bytes) { return u(static_cast<std::int64_t>(bytes.size())) + std::string(bytes); }

std::string namebytes(std::string_view bytes) { return std::string(bytes); }

std::string namebytes(std::u32string_view text) {
    // Surrogates and values above U+10FFFF are refused before conversion, so no replacement
    // character can silently turn one name into another.
    for (char32_t c : text)
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) throw std::domain_error("name has no UTF-8 form");
    return leafmill::text::to_utf8(std::u32string(text));
}

std::string mat(const std::vector<double>& m) {
    // With the count fixed at six the result is 24 bytes, which is why no length is written in
    // front.
    if (m.size() != 6) throw std::invalid_argument("matrix needs six values");
    std::string out;
    for (double v : m) out += f(v);
    return out;
}

}  // namespace glyphyard::adapter
