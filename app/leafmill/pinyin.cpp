/*
 * Converts a label by longest match against word readings, falling back to single-character
 * readings and then to the character itself. The data-folder converter loads both tables at first
 * use and keeps them in a state shared by all its copies. A process-wide slot holds the converter
 * in force; callers copy it out under a mutex and run it after releasing the mutex, so a slow load
 * or conversion does not block registration.
 */
#include "app/leafmill/pinyin.h"

#include "app/leafmill/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace leafmill {

namespace {

// The data files are read whole; a larger one is refused as damaged.
constexpr std::uintmax_t MAX_PINYIN_FILE_BYTES = 64u * 1024u * 1024u;

// The longest field is the length in code points of the longest word key, and bounds the match
// attempts in convert.
struct Readings {
    std::map<std::u32string, std::vector<std::u32string>> words;
    std::map<char32_t, std::u32string> chars;
    std::size_t longest = 1;
};

// The size is checked before anything is read, so an oversized file costs no memory.
std::string read_file(const std::filesystem::path& path) {
    if (std::filesystem::file_size(path) > MAX_PINYIN_FILE_BYTES) {
        throw std::runtime_error("pinyin data file too large: " + path.string());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read pinyin data file: " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Toned syllable -> plain syllable: the tone marks go, the diaeresis of ü stays.
std::u32string plain(std::u32string_view syllable) {
    // Decomposition splits the marks from their letters so they can be dropped one by one. In lǜ
    // the grave U+0300 goes and the diaeresis U+0308 stays, and recomposing gives lü.
    std::u32string out;
    for (const char32_t c : text::nfd(syllable)) {
        if (c == 0x0300 || c == 0x0301 || c == 0x0304 || c == 0x030C || c == 0x0306) continue;
        out.push_back(c);
    }
    return text::nfc(out);
}

std::vector<std::u32string> syllables(std::u32string_view reading) {
    std::vector<std::u32string> out;
    std::u32string piece;
    for (const char32_t c : reading) {
        if (text::is_whitespace(c)) {
            if (!piece.empty()) out.push_back(plain(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // The last syllable has no whitespace after it and is flushed here.
    if (!piece.empty()) out.push_back(plain(piece));
    return out;
}

std::shared_ptr<const Readings> load(const std::filesystem::path& folder) {
    const auto words_file = folder / "modern.json";
    const auto chars_file = folder / "Unihan_Readings.txt";
    std::error_code ec;
    // A missing file gives null rather than an exception, which the converter treats as not
    // available yet; the error_code form keeps a failed lookup on the same path.
    if (!std::filesystem::is_regular_file(words_file, ec) || !std::filesystem::is_regular_file(chars_file, ec)) {
        return nullptr;
    }
    auto r = std::make_shared<Readings>();
    // Parsing without exceptions yields a discarded value for bad JSON, which fails the object
    // test and is reported with the path.
    const auto words = nlohmann::json::parse(read_file(words_file), nullptr, false);
    if (!words.is_object()) throw std::runtime_error("damaged pinyin word readings: " + words_file.string());
    for (const auto& [word, value] : words.items()) {
        // Of several readings the first is used. An empty array stays as it is and is skipped by
        // the string test.
        const auto& reading = value.is_array() && !value.empty() ? value[0] : value;
        if (!reading.is_string()) continue;
        const auto key = text::to_u32(word);
        if (key.empty()) continue;
        r->words[key] = syllables(text::to_u32(reading.get<std::string>()));
        r->longest = std::max(r->longest, key.size());
    }
    std::istringstream lines(read_file(chars_file));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("U+", 0) != 0) continue;
        const auto tab1 = line.find('\t');
        const auto tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos || line.compare(tab1 + 1, tab2 - tab1 - 1, "kMandarin") != 0) continue;
        // For a line starting U+4E2D the first tab is at 6, so the four digits after the prefix
        // are parsed as hex 0x4E2D.
        const auto cp = static_cast<char32_t>(std::stoul(line.substr(2, tab1 - 2), nullptr, 16));
        const auto readings = syllables(text::to_u32(line.substr(tab2 + 1)));
        // Only the first reading is kept, and emplace leaves an earlier entry for the same
        // character in place.
        if (!readings.empty()) r->chars.emplace(cp, readings.front());
    }
    return r;
}

std::vector<std::u32string> convert(const Readings& r, const std::u32string& label) {
    std::vector<std::u32string> out;
    std::size_t i = 0;
    while (i < label.size()) {
        bool matched = false;
        // Lengths are tried from the longest down: with longest 4 and 2 characters left, 2 and
        // then 1. A one-character word therefore wins over the character table.
        for (std::size_t len = std::min(r.longest, label.size() - i); len >= 1 && !matched; --len) {
            const auto it = r.words.find(label.substr(i, len));
            if (it == r.words.end()) continue;
            out.insert(out.end(), it->second.begin(), it->second.end());
            i += len;
            matched = true;
        }
        if (matched) continue;
        const auto c = r.chars.find(label[i]);
        out.push_back(c == r.chars.end() ? std::u32string(1, label[i]) : c->second);
        ++i;
    }
    return out;
}

std::mutex& lock() {
    static std::mutex m;
    return m;
}

// Built at first use, so the environment variables for the default folder are read once, then.
// Callers hold lock() while they touch the reference.
PinyinConverter& registered() {
    static PinyinConverter converter = data_folder_pinyin_converter(default_pinyin_folder());
    return converter;
}

}  // namespace

std::filesystem::path default_pinyin_folder() {
    if (const char* dir = std::getenv("TARVO_PINYIN_DIR"); dir && *dir) return dir;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
        return std::filesystem::path(cache) / "tarvo" / "pinyin";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".cache" / "tarvo" / "pinyin";
}

PinyinConverter data_folder_pinyin_converter(std::filesystem::path folder) {
    struct State {
        std::mutex lock;
        std::shared_ptr<const Readings> readings;
    };
    auto state = std::make_shared<State>();
    return [folder = std::move(folder), state](const std::u32string& label) -> std::optional<std::vector<std::u32string>> {
        std::shared_ptr<const Readings> r;
        {
            const std::lock_guard<std::mutex> guard(state->lock);
            // The lock is held through the load, so concurrent first callers wait for one read. If
            // load returns null or throws, nothing is stored and the next call tries again.
            if (!state->readings) state->readings = load(folder);
            r = state->readings;
        }
        if (!r) return std::nullopt;
        return convert(*r, label);
    };
}

std::optional<std::vector<std::u32string>> hanzi_to_pinyin(const std::u32string& label) {
    PinyinConverter converter;
    {
        const std::lock_guard<std::mutex> guard(lock());
        converter = registered();
    }
    if (!converter) return std::nullopt;
    return converter(label);
}

PinyinConverter register_pinyin_converter(PinyinConverter converter) {
    const std::lock_guard<std::mutex> guard(lock());
    // The first registration still builds the default converter, so the caller gets it back and
    // can restore it later.
    return std::exchange(registered(), std::move(converter));
}

}  // namespace leafmill
