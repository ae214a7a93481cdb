// Standard-14 font metrics from the installed AFM files.
#include <fstream>
#include <list>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/glyphyard/adapter.h"
#include "app/leafmill/pdf/glyph_names.h"

namespace glyphyard::adapter {

namespace {

// Most names standard_metrics keeps at once. A new fifteenth name pushes out the one used longest
// ago.
inline constexpr std::size_t CACHE_SIZE = 14;

// Binary mode leaves line ends as stored, which is why load strips a trailing carriage return
// itself.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs of whitespace count as one separator and blank input gives an empty list, so " WX  722 "
// yields "WX" and "722".
std::vector<std::string> tokens(std::string_view s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
        std::size_t end = at;
        while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
        if (end > at) out.emplace_back(s.substr(at, end - at));
        at = end;
    }
    return out;
}

// The whole text has to be a number: "12x" parses as 12 with 2 of 3 characters used and throws.
// Both this error and the ones from std::stod derive from std::logic_error, which load catches for
// widths.
double number(const std::string& text) {
    std::size_t used = 0;
    const double v = std::stod(text, &used);  // std::invalid_argument when no number
    if (used != text.size()) throw std::invalid_argument("not a number: " + text);
    return v;
}

// Returns null when the manifest has no entry, or a null one, for the name. An unreadable manifest
// or AFM file throws instead, so null means only that the manifest offers no metrics.
std::shared_ptr<const StandardMetrics> load(const std::string& name) {
    const std::filesystem::path folder = HERE() / "font-metrics";
    const auto manifest = nlohmann::json::parse(read_text(folder / "manifest.json"));
    const auto& fonts = manifest.at("fonts");
    const auto entry = fonts.find(name);
    if (entry == fonts.end() || entry->is_null()) return nullptr;
    auto metrics = std::make_shared<StandardMetrics>();
    std::istringstream lines(read_text(folder / (entry->get<std::string>() + ".afm")));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("FontBBox ", 0) == 0) {
            const auto t = tokens(line);
            if (t.size() < 3) throw std::invalid_argument("FontBBox without its lower y");
            // Token 0 is the keyword itself, so "FontBBox -10 -20 30 40" gives a descent of -20. A
            // bad number here is not caught and ends the load.
            metrics->descent = number(t[2]);
        }
        if (line.rfind("C ", 0) != 0) continue;
        std::map<std::string, std::vector<std::string>> fields;
        std::size_t at = 0;
        while (at <= line.size()) {
            // Without a further semicolon the end is clamped to the line's length; at then becomes
            // size + 1 and the loop stops. "C 65 ; WX 722 ; N A ;" fills C, WX and N with one
            // value each.
            const auto end = std::min(line.find(';', at), line.size());
            auto t = tokens(std::string_view(line).substr(at, end - at));
            if (!t.empty()) {
                const std::string key = t.front();
                fields[key] = std::vector<std::string>(t.begin() + 1, t.end());
            }
            at = end + 1;
        }
        const auto wx = fields.find("WX"), n = fields.find("N");
        if (wx == fields.end() || n == fields.end()) continue;
        if (wx->second.empty() || n->second.empty()) throw std::invalid_argument("AFM field without value");
        double width;
        try {
            // An unreadable width drops this one glyph, unlike a field with no value at all, which
            // rejects the file.
            width = number(wx->second.front());
        } catch (const std::logic_error&) {
            continue;
        }
        std::u32string key;
        if (n->second.front() == ".notdef") {
            // The missing-glyph entry stands for no text, so it is stored under its own name and
            // skips the name lookup.
            key = U".notdef";
        } else {
            try {
                key = leafmill::pdf::glyph_name_text(n->second.front());
            } catch (const std::out_of_range&) {
                continue;
            }
        }
        // Widths are keyed by text, not glyph name. When two names give the same text, the later
        // line wins.
        metrics->widths[key] = width;
    }
    return metrics;
}

}  // namespace

// A null result is cached like any other, so an unknown name does not reread the manifest while it
// stays in the list. A load that throws leaves the cache as it was.
std::shared_ptr<const StandardMetrics> standard_metrics(const std::string& name) {
    static std::list<std::pair<std::string, std::shared_ptr<const StandardMetrics>>> cache;  // most recent first
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->first != name) continue;
        // Splicing relinks the node without copying it; the return follows at once because the
        // walk must not go on from the new position.
        cache.splice(cache.begin(), cache, it);
        return cache.front().second;
    }
    auto result = load(name);
    cache.emplace_front(name, result);
    if (cache.size() > CACHE_SIZE) cache.pop_back();
    return result;
}

}  // namespace glyphyard::adapter
