#pragma once
// CMaps of PDF fonts: character codes to CIDs (a composite font's Encoding)
// or to Unicode text (ToUnicode, predefined Unicode CMaps), with code space
// ranges and writing mode. Names are served only as the two identity CMaps
// or from the installed catalogue (digest-checked, and marked available by
// the reference profile while it is on); parents are followed with cycle and
// depth limits. Every refusal ends the parse through fail() with the
// budget's locator; nothing is repaired.
//
// Not thread-safe: one reader per parse. The catalogue is shared read-only.
#include "app/leafmill/pdf/pdf_objects.h"
#include "app/leafmill/pdf/security.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace leafmill::pdf {
class Document;
}

namespace glyphyard::cmap_compat {

inline constexpr std::int64_t MAX_ENTRIES = 200000;
inline constexpr std::int64_t MAX_TOKENS = 1000000;
inline constexpr std::size_t MAX_SPACES = 1024;
inline constexpr std::size_t MAX_DIRECT_SOURCES = 4096;
inline constexpr std::size_t MAX_ANCESTORS = 16;
inline constexpr std::uintmax_t MAX_DATA_FILE_BYTES = 8388608;
inline constexpr std::size_t MAX_TEXT_BYTES = 512;

// The identity of one read: (source kind, source identity, unicode flag).
struct MapKey {
    std::string kind;      // "name" or "object"
    std::string identity;  // the name's text, an object number, or an in-memory identity
    bool unicode = false;
    auto operator<=>(const MapKey&) const = default;
};

struct CodeKey {
    int width = 0;  // bytes, 1 to 4
    std::uint32_t code = 0;
    auto operator<=>(const CodeKey&) const = default;
};

// A CID in CID mode, a text (code points, lone surrogates possible for the
// identity map) in Unicode mode.
using CodeValue = std::variant<std::int64_t, std::u32string>;

// An insertion-ordered mapping from (width, code) to a value.
class OrderedCodes {
public:
    struct Entry {
        CodeKey key;
        CodeValue value;
    };
    // Replaces the value in place when the key is there, else appends.
    void set(CodeKey key, CodeValue value);
    void erase(CodeKey key);
    const CodeValue* find(CodeKey key) const;
    std::size_t size() const { return _index.size(); }
    bool empty() const { return _index.empty(); }
    // The live entries in order.
    std::vector<Entry> items() const;

private:
    std::vector<std::optional<Entry>> _entries;
    std::map<CodeKey, std::size_t> _index;
};

struct Space {
    int width = 0;
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    bool operator==(const Space&) const = default;
};

struct Map {
    OrderedCodes codes;
    std::vector<Space> spaces;
    bool vertical = false;
    bool trusted_spaces = false;
};

using MapPtr = std::shared_ptr<const Map>;

// The installed catalogue and reference profile.
struct Catalogue {
    std::filesystem::path data;     // the cmap-data folder
    nlohmann::json resources;       // manifest.json's `resources`
    nlohmann::json available;       // reference-cmap-profile.json's `available`

    // Reads <backend_root>/app/glyphyard/{cmap-data/manifest.json,reference-cmap-profile.json};
    // a missing file, invalid JSON or a missing member throws.
    static Catalogue load(const std::filesystem::path& backend_root);
    // The catalogue of the backend root that font_compat::data_folder() lies in, loaded once.
    static const Catalogue& installed();
};

class Reader {
public:
    // `document` resolves references (none: references stay unresolved);
    // `catalogue` defaults to the installed one.
    Reader(leafmill::pdf::Budget& budget, bool reference_profile = true, leafmill::pdf::Document* document = nullptr,
           const Catalogue* catalogue = nullptr);

    MapPtr read(const leafmill::pdf::Object& value, bool unicode = false, const std::vector<MapKey>& ancestors = {});
    // Whether the reference profile marks the named map as loadable.
    bool reference_available(const std::string& name) const;

    std::int64_t total() const { return _total; }
    std::size_t direct_sources() const { return _direct_sources.size(); }
    bool cached(const MapKey& key) const { return _cache.count(key) != 0; }

private:
    [[noreturn]] void refuse(leafmill::pdf::Code code) const;
    void charge(std::int64_t n);
    leafmill::pdf::Object resolve(const leafmill::pdf::Object& value) const;
    const Catalogue& catalogue() const;

    leafmill::pdf::Budget& _b;
    bool _reference_profile;
    leafmill::pdf::Document* _document;
    const Catalogue* _catalogue;
    std::map<MapKey, MapPtr> _cache;
    std::int64_t _total = 0;
    std::map<MapKey, leafmill::pdf::StreamPtr> _direct_sources;
    std::int64_t _direct_values = 0;
};

}  // namespace glyphyard::cmap_compat
