/*
 * Works out the metrics and text of a simple font from its PDF dictionary, using metric files in
 * the font-metrics folder. The SimpleFace constructor drives it: canonical_face maps the font's
 * name and flags to one face, face_data loads that face's AFM file or takes it from a shared
 * cache, and encodings supplies the base tables. The font's own Differences are laid over the
 * table, and then each code from 0 to 255 gets a width and a Unicode text. Threads share the cache
 * and the read counter; a mutex guards the one, and the other is atomic.
 */
#include "app/glyphyard/font_compat.h"

#include "app/glyphyard/native_loader.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/glyph_names.h"
#include "app/leafmill/pdf/latin_encodings.h"
#include "app/leafmill/pdf/pdf_document.h"
#include "app/leafmill/text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unicode/uchar.h>

namespace glyphyard::font_compat {
namespace {

// Binary mode leaves line ends as stored, and parse_afm deals with them. An empty file gives an
// empty string: the failed insertion marks buf, and only in is tested.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return buf.str();
}

// Returns a copy, since fonts refers into doc, which ends with this call.
nlohmann::json manifest_fonts(const std::filesystem::path& here) {
    const auto doc = nlohmann::json::parse(read_file(here / "font-metrics" / "manifest.json"));
    const auto& fonts = doc.at("fonts");
    if (!fonts.is_object()) throw std::runtime_error("font-metrics manifest: fonts is not an object");
    return fonts;
}

const std::array<std::pair<std::string_view, std::string_view>, 3> FAMILIES = {{
    {"Arial", "Helvetica"},
    {"TimesNewRoman", "Times"},
    {"CourierNew", "Courier"},
}};

// Whole tails, compared exactly: ArialMT leaves MT and is accepted, while ArialNarrow leaves
// Narrow, which is not listed, so canonical_face goes on to its later rules.
const std::array<std::string_view, 19> KNOWN = {
    "",          "MT",           "PS",          "PSMT",          "-Bold",         "-BoldMT",
    "PS-Bold",   "PS-BoldMT",    "-Italic",     "-ItalicMT",     "PS-Italic",     "PS-ItalicMT",
    "-BoldItalic", "-BoldItalicMT", "PS-BoldItalic", "PS-BoldItalicMT", ",Bold", ",Italic", ",BoldItalic",
};

std::string variant(std::string_view family, bool bold, bool italic) {
    // Bold counts 2 and italic 1, so bold italic gives 3, the last name in each row. The rows must
    // keep the order plain, italic, bold, bold italic.
    const int i = 2 * (bold ? 1 : 0) + (italic ? 1 : 0);
    static const std::array<std::string_view, 4> COURIER = {"Courier", "Courier-Oblique", "Courier-Bold",
                                                            "Courier-BoldOblique"};
    static const std::array<std::string_view, 4> TIMES = {"Times-Roman", "Times-Italic", "Times-Bold",
                                                          "Times-BoldItalic"};
    static const std::array<std::string_view, 4> HELVETICA = {"Helvetica", "Helvetica-Oblique", "Helvetica-Bold",
                                                              "Helvetica-BoldOblique"};
    if (family == "Courier") return std::string(COURIER[i]);
    if (family == "Times") return std::string(TIMES[i]);
    return std::string(HELVETICA[i]);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

double number(const std::string& s) {
    std::size_t used = 0;
    const double v = std::stod(s, &used);
    if (used != s.size()) throw std::runtime_error("AFM: not a number: " + s);
    return v;
}

std::int64_t integer(const std::string& s) {
    std::size_t used = 0;
    const long long v = std::stoll(s, &used, 10);
    if (used != s.size()) throw std::runtime_error("AFM: not an integer: " + s);
    return v;
}

FaceData parse_afm(const std::string& text) {
    FaceData data;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        const std::string_view line =
            std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("FontBBox ", 0) == 0) {
            const auto tokens = split_ws(line);
            if (tokens.size() < 3) throw std::runtime_error("AFM: short FontBBox line");
            // Token 0 is the keyword, so token 2 is the second number, the bottom edge of the box:
            // FontBBox -166 -225 1000 931 gives -225.
            data.descent = number(tokens[2]);
        } else if (line.rfind("C ", 0) == 0) {
            // The line "C 65 ; WX 667 ; N A ;" is split at the semicolons into C with 65, WX with
            // 667 and N with A, so the order of the fields after C does not matter. The piece
            // after the last semicolon has no tokens and is skipped.
            std::map<std::string, std::vector<std::string>> fields;
            std::size_t p = 0;
            while (p <= line.size()) {
                const std::size_t semi = line.find(';', p);
                const auto piece = line.substr(p, semi == std::string_view::npos ? std::string_view::npos : semi - p);
                auto tokens = split_ws(piece);
                if (!tokens.empty()) {
                    std::string k = tokens.front();
                    tokens.erase(tokens.begin());
                    fields[k] = std::move(tokens);
                }
                if (semi == std::string_view::npos) break;
                p = semi + 1;
            }
            auto first = [&](const char* k) -> const std::string& {
                auto it = fields.find(k);
                if (it == fields.end() || it->second.empty())
                    throw std::runtime_error(std::string("AFM: character line without ") + k);
                return it->second.front();
            };
            const std::string glyph = first("N");
            const double width = number(first("WX"));
            const std::int64_t code = integer(first("C"));
            data.widths[glyph] = width;
            // A negative code marks a glyph outside the built-in encoding: it has a width and can
            // be reached by name only.
            if (code >= 0) data.builtin[code] = glyph;
        }
        if (end == std::string::npos) break;
        // \r\n is one line end.
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return data;
}

struct FaceCache {
    std::mutex mutex;
    std::list<std::pair<std::string, FaceDataPtr>> order;  // most recent first
};

FaceCache& cache() {
    static FaceCache c;
    return c;
}

// Counts metric files and not the manifest. face_data adds to it before the read, so a failed read
// counts too.
std::atomic<std::int64_t> g_reads{0};

}  // namespace

std::filesystem::path data_folder() {
    // The host sets the runtime's root; without it, the import engine's own.
    std::filesystem::path root = native_loader::backend_root();
    if (root.empty()) root = leafmill::backend_root();
    return root / "app" / "glyphyard";
}

// The first rule that fits wins: a name listed in the manifest, then a known family with a known
// tail, then SymbolMT, then plain Times-Roman when there is no descriptor, and last the
// descriptor's flags together with the name.
std::string canonical_face(const std::string& name, bool has_descriptor, const leafmill::pdf::Dict* descriptor,
                           leafmill::pdf::Document* document, const std::filesystem::path& here) {
    const auto fonts = manifest_fonts(here);
    std::string compact;
    for (char c : name)
        if (c != ' ') compact += c;
    if (fonts.contains(compact)) return compact;
    for (const auto& [prefix, family] : FAMILIES) {
        if (compact.rfind(prefix, 0) != 0) continue;
        const std::string_view tail = std::string_view(compact).substr(prefix.size());
        if (std::find(KNOWN.begin(), KNOWN.end(), tail) != KNOWN.end())
            return variant(family, contains(tail, "Bold"), contains(tail, "Italic"));
        break;
    }
    if (compact == "SymbolMT") return "Symbol";
    if (!has_descriptor) return "Times-Roman";
    std::int64_t flags = 0;
    if (descriptor) {
        leafmill::pdf::Object value = leafmill::pdf::dict_get(*descriptor, "Flags");
        if (value.is_ref() && document) value = document->resolve(value);
        if (value.is_int()) flags = value.as_int();
        else if (value.is_real()) {
            // A real is cut toward zero, 32.9 to 32. The limit lies just under 2^63, about
            // 9.223e18, from which on the cast to int64 would be undefined.
            const double v = std::trunc(value.as_number());
            if (!std::isfinite(v) || std::fabs(v) > 9.2e18) throw std::runtime_error("Flags is not an integer");
            flags = static_cast<std::int64_t>(v);
        } else if (value.is_bool()) flags = std::get<bool>(value.value) ? 1 : 0;
        else if (!value.is_null()) throw std::runtime_error("Flags is not a number");
    }
    // Fixed pitch is tested before serif, so a font with both flags gets Courier. Zero flags give
    // Helvetica.
    const std::string_view family = (flags & FLAG_FIXED_PITCH) ? "Courier" : (flags & FLAG_SERIF) ? "Times" : "Helvetica";
    const bool bold = (flags & FLAG_FORCE_BOLD) != 0 || contains(name, "Bold");
    const bool italic = (flags & FLAG_ITALIC) != 0 || contains(name, "Italic") || contains(name, "Oblique");
    return variant(family, bold, italic);
}

FaceDataPtr face_data(const std::string& name, const std::filesystem::path& here) {
    // A path can't hold a NUL, so two different folder and name pairs can't make the same key.
    const std::string key = here.string() + '\0' + name;
    FaceCache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        for (auto it = c.order.begin(); it != c.order.end(); ++it) {
            if (it->first == key) {
                c.order.splice(c.order.begin(), c.order, it);
                return c.order.front().second;
            }
        }
    }
    // The lock is released by now, so reading and parsing do not hold up other threads. Two
    // threads may then load the same face at once; the second look below returns the entry that
    // got in first.
    const auto fonts = manifest_fonts(here);
    const std::string stem = fonts.at(name).get<std::string>();
    ++g_reads;
    auto data = std::make_shared<const FaceData>(parse_afm(read_file(here / "font-metrics" / (stem + ".afm"))));
    std::lock_guard lock(c.mutex);
    for (auto it = c.order.begin(); it != c.order.end(); ++it)
        if (it->first == key) return it->second;
    // The newest entry goes in front, so the loop drops entries from the old end. A caller that
    // still holds its pointer keeps the data alive.
    c.order.emplace_front(key, data);
    while (c.order.size() > FACE_CACHE_SIZE) c.order.pop_back();
    return data;
}

const std::map<std::string, Encoding>& encodings() {
    static const std::map<std::string, Encoding> table = [] {
        std::map<std::string, Encoding> t;
        for (std::string_view n : leafmill::pdf::BASE_ENCODING_NAMES) t[std::string(n)];
        for (const auto& row : leafmill::pdf::latin_character_set()) {
            if (row.std_code) t["StandardEncoding"][*row.std_code] = row.glyph;
            if (row.mac_code) t["MacRomanEncoding"][*row.mac_code] = row.glyph;
            if (row.win_code) t["WinAnsiEncoding"][*row.win_code] = row.glyph;
            if (row.pdf_code) t["PDFDocEncoding"][*row.pdf_code] = row.glyph;
        }
        // Runs after the rows so that these codes override any value from the character set: 127
        // becomes bullet and 173 becomes hyphen.
        auto& win = t["WinAnsiEncoding"];
        for (int c : {127, 129, 141, 143, 144, 157}) win[c] = "bullet";
        win[173] = "hyphen";
        return t;
    }();
    return table;
}

SimpleFace::SimpleFace(const leafmill::pdf::Dict& spec, leafmill::pdf::Budget& budget,
                       leafmill::pdf::Document* document, const std::filesystem::path& here) {
    using leafmill::pdf::Code;
    using leafmill::pdf::Object;
    auto resolve = [&](const Object& o) { return o.is_ref() && document ? document->resolve(o) : o; };
    budget.check();
    name = leafmill::pdf::name_text(leafmill::pdf::dict_get(spec, "BaseFont"));
    if (name.empty()) name = "unknown";
    // A descriptor that isn't a dictionary still counts as present. Where the name settles
    // nothing, canonical_face then takes the flags as 0 instead of returning Times-Roman.
    const bool has_descriptor = spec.count("FontDescriptor") != 0;
    leafmill::pdf::Dict descriptor;
    if (has_descriptor) {
        const Object d = resolve(leafmill::pdf::dict_get(spec, "FontDescriptor"));
        if (d.is_dict()) descriptor = *d.as_dict();
    }
    canonical = canonical_face(name, has_descriptor, &descriptor, document, here);
    const FaceDataPtr face = face_data(canonical, here);
    descent = face->descent;
    // These two faces get no StandardEncoding by default, so codes that the PDF leaves undeclared
    // fall to the face's built-in table.
    const bool symbolic = canonical == "Symbol" || canonical == "ZapfDingbats";

    const Object encoding = resolve(leafmill::pdf::dict_get(spec, "Encoding"));
    std::optional<std::string> enc;
    std::vector<Object> differences;
    if (encoding.is_null()) {
        if (!symbolic) enc = "StandardEncoding";
    } else if (encoding.is_dict()) {
        const auto& d = *encoding.as_dict();
        if (d.count("BaseEncoding")) enc = leafmill::pdf::name_text(leafmill::pdf::dict_get(d, "BaseEncoding"));
        else if (!symbolic) enc = "StandardEncoding";
        if (d.count("Differences")) {
            const Object list = resolve(leafmill::pdf::dict_get(d, "Differences"));
            if (!list.is_array()) throw std::runtime_error("Differences is not an array");
            differences = *list.as_array();
        }
    } else {
        enc = leafmill::pdf::name_text(encoding);
    }
    Encoding declared;
    if (enc) {
        const auto& table = encodings();
        auto it = table.find(*enc);
        if (it == table.end()) leafmill::pdf::fail(Code::UNSUPPORTED_PDF, budget.locator);
        // Copied because the differences below write into it; the shared table must stay as it is.
        declared = it->second;
    }
    // A number sets the next code and each name takes one code: 65, A, B, 97, a gives 65 = A, 66 =
    // B and 97 = a. Names before the first number start at 0.
    std::int64_t cursor = 0;
    for (const Object& element : differences) {
        budget.check();
        if (element.is_int()) {
            cursor = element.as_int();
            continue;
        }
        // The range is tested when a name is placed, so a cursor of 256 after a last name at 255
        // is no error.
        if (cursor < 0 || cursor > 255) leafmill::pdf::fail(Code::MALFORMED_PDF, budget.locator);
        declared[static_cast<int>(cursor)] = leafmill::pdf::name_text(element);
        ++cursor;
    }

    for (int code = 0; code <= 255; ++code) {
        const auto d = declared.find(code);
        std::string glyph = ".notdef";
        // A declared glyph is used only if the face has a width for it; then the built-in glyph
        // for the code is tried, and .notdef is what is left.
        if (d != declared.end() && face->widths.count(d->second)) glyph = d->second;
        else if (auto f = face->builtin.find(code); f != face->builtin.end()) glyph = f->second;
        const auto w = face->widths.find(glyph);
        // A metrics file without .notdef is an installation fault.
        widths[code] = w != face->widths.end() ? w->second : face->widths.at(".notdef");
        // The text follows the declared name even where the width had to come from another glyph,
        // so width and text of one code can rest on different names.
        if (d != declared.end() && !d->second.empty()) unicode[code] = glyph_unicode(d->second);
        else if (glyph != ".notdef") unicode[code] = glyph_unicode(glyph);
        else unicode[code] = glyph_unicode(std::nullopt);
    }
}

std::int64_t face_file_reads() { return g_reads.load(); }

// Returns exactly one character: U+FFFD stands for a missing or unknown name, a surrogate, or a
// name that maps to several characters.
std::u32string glyph_unicode(const std::optional<std::string>& name) {
    const std::u32string replacement(1, U'\uFFFD');
    if (!name || name->empty()) return replacement;
    const auto found = leafmill::pdf::glyph_name_lookup(*name);
    std::u32string value;
    if (found.status == leafmill::pdf::GlyphLookup::found) {
        value = found.text;
    } else {
        // "a" and two or three decimal digits names that code point.
        const std::u32string s = leafmill::text::to_u32_with_surrogates(*name).value_or(U"");
        // Where the lookup fails, a65 gives 65, the letter A, and a100 gives 100, the letter d.
        // a00 gives 0, is turned down and ends as U+FFFD. Digits of other scripts count too, as
        // ICU goes by character type.
        if (s.size() >= 3 && s.size() <= 4 && s[0] == U'a') {
            std::int64_t n = 0;
            bool digits = true;
            for (std::size_t k = 1; k < s.size(); ++k) {
                if (u_charType(static_cast<UChar32>(s[k])) != U_DECIMAL_DIGIT_NUMBER) { digits = false; break; }
                n = n * 10 + u_charDigitValue(static_cast<UChar32>(s[k]));
            }
            if (digits && n > 0) value = std::u32string(1, static_cast<char32_t>(n));
        }
        if (value.empty()) return replacement;
    }
    if (value.size() != 1 || (value[0] >= 0xD800 && value[0] <= 0xDFFF)) return replacement;
    return value;
}

}  // namespace glyphyard::font_compat
