/*
 * Builds the third-party notices text for Tarvo and loads the ready-made copy shipped with the
 * program. Loading looks in the app bundle's resources or below the program folder, and falls back
 * to a text made for the running process. Building collects a flat list of lines, from the title
 * through the Qt, FFmpeg, runtime and package sections to the written offer and the GNU texts, and
 * joins them at the end. Licence files are read from disk along the way, while a settings object
 * supplies product names, paths and addresses. Some unusable inputs are skipped and others throw,
 * which abandons the whole document.
 */
#include "app/utils/third_party_notices.h"

#include "app/utils/utf8.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tarvo::utils {

namespace {

// Throws on bad UTF-8 instead of replacing it. Callers measure the result in code points, so a
// multi-byte character counts as one column.
std::u32string decode(const std::string& s) {
    auto out = decode_utf8(s);
    if (!out) throw std::invalid_argument("notice text is not UTF-8");
    return *out;
}

std::string encode(const std::u32string& s) {
    auto out = encode_utf8(s);
    if (!out) throw std::invalid_argument("notice text holds a code point UTF-8 cannot encode");
    return *out;
}

// Removes ASCII white space only; a no-break space stays. The early return is needed because an
// all-blank text has no first position to cut from. For " a b \n" the first kept index is 1 and
// the last 3, so 3 characters remain.
std::string trim(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Takes off line feeds only, so the indentation of a licence's first line survives.
std::string strip_line_feeds(std::string s) {
    while (!s.empty() && s.front() == '\n') s.erase(s.begin());
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The file's text, or none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& p) {
    // Binary mode keeps the stored bytes, line endings included. An empty file yields an empty
    // text, which differs from none.
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad() || !is_valid_utf8(buf.str())) return std::nullopt;
    return buf.str();
}

// ASCII only and independent of the locale. wrap_text relies on it to choose split points, so an
// accented letter within two places of a hyphen blocks the split.
bool ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// An empty item still gets its separators, which is how an empty string in a list of lines becomes
// a blank line.
std::string join(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

std::string upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for negative values, and bytes above
    // 0x7F are negative where char is signed.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const NoticesSettings& default_notices_settings() {
    // Built on the first call and shared from then on, so the returned reference stays valid and
    // can serve as a default.
    static const NoticesSettings settings;
    return settings;
}

// ---- notices file ------------------------------------------------------------------

std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& program_dir) {
    // The path as given: no link resolution and no ".." removal.
    std::filesystem::path dir = program_dir;
    // A path such as "Tarvo.app/Contents/MacOS/" has an empty file name because of its last
    // separator. parent_path removes just that separator, so the test below sees "MacOS".
    if (!dir.has_filename()) dir = dir.parent_path();
    // The tests walk outward through MacOS, Contents and a folder with the suffix ".app". One
    // mismatch means an ordinary program folder, and the caller gets none.
    if (dir.filename() != "MacOS") return std::nullopt;
    const auto contents = dir.parent_path();
    if (contents.filename() != "Contents") return std::nullopt;
    const auto app = contents.parent_path();
    // A name whose only dot leads it (".app") has no suffix.
    if (app.filename().extension() != ".app") return std::nullopt;
    return app;
}

// Only composes a path. Whether the file exists shows when the loader opens it.
std::filesystem::path notices_path(const std::filesystem::path& program_dir) {
    if (auto bundle = bundle_of(program_dir)) return *bundle / "Contents" / "Resources" / NOTICES_FILE_NAME;
    return program_dir / NOTICES_DIR / NOTICES_FILE_NAME;
}

std::filesystem::path bundled_notices_path() { return notices_path(application_package_path().parent_path()); }

// The fallback runs when the file cannot be opened, fails while being read or is a directory. A
// file that reads well but is not UTF-8 throws instead, so a damaged copy is reported rather than
// quietly replaced.
std::string load_notices_text_from(const std::filesystem::path& file, const std::function<std::string()>& fallback) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fallback();
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return fallback();
    std::error_code ec;
    // On some platforms a directory opens as a stream without an error, so the stream state alone
    // does not rule one out. The error_code form keeps the check itself from throwing.
    if (std::filesystem::is_directory(file, ec)) return fallback();
    const std::string bytes = buf.str();
    if (!is_valid_utf8(bytes)) throw std::invalid_argument("the notices file " + file.string() + " is not UTF-8");
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Both "\r\n" and a lone "\r" become one "\n". Skipping the second half of a pair keeps
        // one line break from turning into two: "a\r\nb\rc" becomes "a\nb\nc".
        if (bytes[i] == '\r') {
            text += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            text += bytes[i];
        }
    }
    return text;
}

std::string load_notices_text() {
    // The lambda delays the costly part: the text for the running process is built only if the
    // file is not usable.
    return load_notices_text_from(bundled_notices_path(), [] { return notices_for_current_process(); });
}

// Sorting must come first, as std::unique removes only equal neighbours. The limit applies to
// distinct texts, and the closing remark comes on top of it: five different texts with limit 3
// give three texts and "... and 2 more", four entries in all.
std::vector<std::string> listing(std::vector<std::string> texts, std::size_t limit) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    if (texts.size() <= limit) return texts;
    std::size_t left = texts.size() - limit;
    texts.resize(limit);
    texts.push_back("... and " + std::to_string(left) + " more");
    return texts;
}

std::vector<std::string> ffmpeg_sources(const std::string& ffmpeg_version, const std::string& qt_version,
                                        const NoticesSettings& s) {
    // Three entries: the release archive, the tagged archive whose tag is "n" plus the version,
    // and the Qt build recipe, which depends on the Qt version instead of the FFmpeg one.
    return {s.ffmpeg_download_server + "/releases/ffmpeg-" + ffmpeg_version + ".tar.xz",
            s.code_host + "/FFmpeg/FFmpeg/archive/refs/tags/n" + ffmpeg_version +
                ".tar.gz (the archive Qt's CI builds from)",
            s.qt_code_browser + "/cgit/qt/qt5.git/tree/coin/provisioning/common?h=v" + qt_version + " (how Qt " +
                qt_version +
                " builds it: unix/ffmpeg-installation-utils.sh, macos/install-ffmpeg-macos.sh, "
                "windows/install-ffmpeg.ps1 and the configure options in shared/ffmpeg_config_options.txt)"};
}

// ---- component notices ----------------------------------------------------------------

std::string home_page(const Distribution& d) {
    // A Home-page field that is not blank wins. Otherwise the first Project-URL entry with a known
    // label decides, in metadata order and not in the order of the label set.
    if (auto page = trim(d.metadata.get("Home-page").value_or("")); !page.empty()) return page;
    static const std::set<std::string> labels{"repository", "homepage", "source", "home", "source code"};
    for (const auto& value : d.metadata.get_all("Project-URL")) {
        // An entry reads "label, address" and is cut at its first comma, so an address may hold
        // commas itself. "Source Code, X" gives the label "source code" and the page "X". Without
        // a comma the whole value is the label; if that label is known, the search ends with an
        // empty page.
        const auto comma = value.find(',');
        std::string label = trim(value.substr(0, comma));
        for (auto& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (labels.count(label)) return comma == std::string::npos ? "" : trim(value.substr(comma + 1));
    }
    return "";
}

std::vector<std::pair<std::string, std::string>> license_files(const Distribution& d) {
    // Used only when the metadata's own licence declarations lead to no file. It accepts both
    // spellings and any case, and must match at the start of the file name.
    static const std::regex licence_name("^(licen[cs]e|copying|notice|authors)", std::regex::icase);
    // (path, name inside the metadata folder) of every metadata file.
    std::vector<std::pair<std::filesystem::path, std::string>> metadata_files;
    const std::vector<std::filesystem::path> no_files;
    const auto& files = d.files ? *d.files : no_files;
    std::vector<std::string> folder;
    for (const auto& part : d.metadata_dir) folder.push_back(part.string());
    for (const auto& f : files) {
        std::vector<std::string> parts;
        for (const auto& part : f) parts.push_back(part.string());
        std::size_t inside = 0;
        // With no metadata folder known, the first path part decides by its ending ".dist-info",
        // which is 10 characters long. The size test has to come first, because size() - 10 would
        // wrap around for a shorter name.
        if (folder.empty()) {
            const std::string first = parts.empty() ? "" : parts[0];
            if (first.size() < 10 || first.compare(first.size() - 10, 10, ".dist-info") != 0) continue;
            inside = 1;
        } else {
            // The file must lie below the folder, compared part by part so that a folder whose
            // name merely begins alike does not match. The size test also keeps std::equal from
            // reading past the end of parts.
            if (parts.size() <= folder.size() || !std::equal(folder.begin(), folder.end(), parts.begin())) continue;
            inside = folder.size();
        }
        // With the folder "a.dist-info", the file "a.dist-info/licenses/LICENSE" has inside = 1
        // and gets the name "licenses/LICENSE". That name is matched against the declarations and
        // later printed as the heading.
        std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(inside), parts.end());
        metadata_files.emplace_back(f, join(rest, "/"));
    }
    // Holds pointers into metadata_files, which is complete by now. Adding to that vector after
    // this point could move its elements and leave the pointers dangling.
    std::vector<const std::pair<std::filesystem::path, std::string>*> chosen;
    for (const auto& declared : d.metadata.get_all("License-File")) {
        const std::string name = trim(declared);
        if (name.empty()) continue;
        // A declared file may sit directly in the metadata folder or in its "licenses" subfolder.
        // The first hit ends the search, so one declaration adds at most one file.
        for (const auto& m : metadata_files)
            if (m.second == name || m.second == "licenses/" + name) {
                chosen.push_back(&m);
                break;
            }
    }
    // One matched declaration is enough to switch the name pattern off, even if other declarations
    // found nothing.
    if (chosen.empty())
        for (const auto& m : metadata_files)
            if (std::regex_search(m.first.filename().string(), licence_name, std::regex_constants::match_continuous))
                chosen.push_back(&m);
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::filesystem::path> handled;
    for (const auto* m : chosen) {
        // Two declarations can lead to the same file; the set of paths prints it once. A file that
        // cannot be read or is not UTF-8 is left out without an error.
        if (!handled.insert(m->first).second) continue;
        if (auto text = read_text(d.location / m->first)) out.emplace_back(m->second, strip_line_feeds(*text));
    }
    return out;
}

std::string distribution_notice(const Distribution& d) {
    const auto name = d.name();
    std::vector<std::string> lines{RULE, (name && !name->empty() ? *name : "?") + " " + d.version,
                                   "Licence: " + license_summary(d)};
    if (auto page = home_page(d); !page.empty()) lines.push_back("Project: " + page);
    auto files = license_files(d);
    // Also reached when licence files are listed but none of them could be read, since
    // license_files drops those.
    if (files.empty()) lines.push_back("Licence text: not included in the distribution; see the project page.");
    for (const auto& [file, text] : files) {
        lines.push_back("");
        lines.push_back("--- " + file + " ---");
        lines.push_back(text);
    }
    return join(lines, "\n");
}

std::string interpreter_license_text(const NoticesSettings& s) {
    // The list is in order of preference, and the first file that can be read wins. A missing file
    // or a directory moves on to the next, but one that is not UTF-8 throws without trying the
    // rest.
    for (const auto& p : s.runtime_licence_files) {
        std::ifstream in(p, std::ios::binary);
        if (!in) continue;
        std::ostringstream buf;
        buf << in.rdbuf();
        std::error_code ec;
        if (in.bad() || std::filesystem::is_directory(p, ec)) continue;
        if (!is_valid_utf8(buf.str())) throw std::invalid_argument(p.string() + " is not UTF-8");
        return strip_line_feeds(buf.str());
    }
    // With no file usable, a single line naming product, version, licence and address takes the
    // place of the text.
    return s.runtime_product + " " + s.runtime_version + " (" + s.runtime_spdx + "): " + s.runtime_licence_url;
}

std::vector<std::string> gnu_texts(const NoticesSettings& s) {
    const std::pair<const char*, const char*> texts[] = {
        {"GNU Lesser General Public License, version 3", "LGPL-3.0.txt"},
        {"GNU General Public License, version 3 (the LGPL-3.0 builds on it)", "GPL-3.0.txt"},
        {"GNU Lesser General Public License, version 2.1", "LGPL-2.1.txt"}};
    std::vector<std::string> lines;
    for (const auto& [title, file] : texts) {
        auto text = read_text(s.licence_texts_dir / file);
        // Unlike a package's licence file, these texts are required. The exception passes through
        // build_notices, so no document comes out without its appendix.
        if (!text) throw std::runtime_error("cannot read licence text " + (s.licence_texts_dir / file).string());
        lines.push_back(RULE);
        lines.push_back(std::string("Appendix: ") + title + " (" + file + ")");
        lines.push_back("");
        lines.push_back(strip_line_feeds(*text));
    }
    return lines;
}

// ---- wrapping --------------------------------------------------------------------

std::vector<std::string> wrap_text(const std::string& text, std::size_t width, bool hyphens) {
    // Flattens the input to one paragraph before folding: line breaks turn into blanks, and tabs
    // are widened to the next multiple of 8. At column 3 a tab adds 5 blanks. Runs of blanks
    // inside a line are not collapsed.
    std::u32string t;
    std::size_t column = 0;
    for (char32_t c : decode(text)) {
        if (c == U'\t') {
            std::size_t n = 8 - column % 8;
            t.append(n, U' ');
            column += n;
            continue;
        }
        if (c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f') c = U' ';
        t += c;
        ++column;
    }
    // Chunks: runs of blanks and words (split after eligible hyphens).
    std::vector<std::u32string> chunks;
    for (std::size_t i = 0; i < t.size();) {
        std::size_t j = i;
        if (t[i] == U' ') {
            while (j < t.size() && t[j] == U' ') ++j;
            chunks.push_back(t.substr(i, j - i));
        } else {
            while (j < t.size() && t[j] != U' ') ++j;
            std::u32string word = t.substr(i, j - i);
            // A hyphen is a split point only between two ASCII letters on either side:
            // "well-known" gives "well-" and "known", while "LGPL-3.0" stays whole. Starting k at
            // 2 and stopping at k + 2 < size keeps the four neighbour reads inside the word.
            std::size_t start = 0;
            if (hyphens)
                for (std::size_t k = 2; k + 2 < word.size(); ++k)
                    if (word[k] == U'-' && ascii_letter(word[k - 2]) && ascii_letter(word[k - 1]) &&
                        ascii_letter(word[k + 1]) && ascii_letter(word[k + 2])) {
                        chunks.push_back(word.substr(start, k + 1 - start));
                        start = k + 1;
                    }
            chunks.push_back(word.substr(start));
        }
        i = j;
    }
    auto blank = [](const std::u32string& c) { return !c.empty() && c.find_first_not_of(U' ') == std::u32string::npos; };
    // Reversed so that the next chunk is at the back, where removing it does not shift the others.
    std::reverse(chunks.begin(), chunks.end());
    std::vector<std::string> lines;
    while (!chunks.empty()) {
        std::vector<std::u32string> cur;
        std::size_t len = 0;
        // Drops the blanks at which the previous line broke. The first line is exempt, so an
        // indent at the start of the text is kept.
        if (!lines.empty() && blank(chunks.back())) chunks.pop_back();
        while (!chunks.empty() && len + chunks.back().size() <= width) {
            len += chunks.back().size();
            cur.push_back(std::move(chunks.back()));
            chunks.pop_back();
        }
        // A chunk wider than a whole line would never fit, so the loop would not end without
        // cutting it. The cut starts in the room left on the current line: at width 10 with 4
        // columns used, the first 6 characters go here.
        if (!chunks.empty() && chunks.back().size() > width) {
            std::size_t space_left = width > len ? width - len : 1;
            std::u32string& chunk = chunks.back();
            std::size_t end = space_left;
            if (hyphens && chunk.size() > space_left) {
                // Prefers to cut just after the last hyphen that fits, provided something other
                // than hyphens stands before it. With width 10 and an empty line, "a1-b2c3d4e5f6"
                // finds the hyphen at 2, so "a1-" goes here and the other 10 characters fill the
                // next line.
                auto h = chunk.rfind(U'-', space_left - 1);
                if (h != std::u32string::npos && h > 0 && chunk.substr(0, h).find_first_not_of(U'-') != std::u32string::npos)
                    end = h + 1;
            }
            cur.push_back(chunk.substr(0, end));
            len += end;
            chunk = chunk.substr(end);
            if (chunk.empty()) chunks.pop_back();
        }
        // Removes blanks at the line's end. They counted towards the width while the line was
        // filled.
        if (!cur.empty() && blank(cur.back())) {
            len -= cur.back().size();
            cur.pop_back();
        }
        // Nothing may be left once blanks are dropped, for instance after a final space that did
        // not fit. Such a line is not added, and blank input returns an empty list.
        if (!cur.empty()) {
            std::u32string line;
            for (auto& c : cur) line += c;
            lines.push_back(encode(line));
        }
    }
    return lines;
}

// ---- written offer ------------------------------------------------------------------

std::vector<std::string> written_offer(const std::vector<LgplComponent>& components, const std::string& app_version,
                                       const std::string& build, const NoticesSettings& s, int offer_years) {
    // Swaps spaces for no-break spaces, which wrap_text does not treat as break points, so a
    // company name or a release stays on one line. It has to be undone after wrapping.
    auto keep = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == ' ' ? std::string("\xC2\xA0") : std::string(1, c);
        return out;
    };
    static const char* WORDS[] = {"one", "two", "three", "four", "five"};
    // One to five are spelled out and other values printed as digits: 3 gives "three", 7 gives
    // "7".
    const std::string years = offer_years >= 1 && offer_years <= 5 ? WORDS[offer_years - 1] : std::to_string(offer_years);
    const std::string release = build.empty() ? app_version : app_version + ", build " + build;
    const std::string release_phrase = release.empty() ? "" : " (" + keep(release) + ")";
    const std::string what = build.empty() ? "version" : "version and build";

    // Groups the library names by licence. A vector keeps the licences in the order in which the
    // components first mention them, where a map would sort them.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const auto& c : components) {
        // Cuts a remark in brackets, so "Lib (core)" and "Lib (extra)" both count as "Lib" and are
        // named once in the opening paragraph. A name without " (" stays whole, and the component
        // list further down prints the full name.
        std::string short_name = c.name.substr(0, c.name.find(" ("));
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == c.licence; });
        if (g == groups.end()) {
            groups.push_back({c.licence, {}});
            // push_back may have moved the elements, so the old iterator cannot be used any more.
            g = std::prev(groups.end());
        }
        if (std::find(g->second.begin(), g->second.end(), short_name) == g->second.end()) g->second.push_back(short_name);
    }
    // Only these two identifiers have a wording here and a section reference below. Another
    // licence is printed as its bare identifier and adds no reference, so covering a new one in
    // full takes a change in both places.
    auto wording = [](const std::string& spdx) -> std::string {
        if (spdx == "LGPL-3.0-only") return "version 3, which builds on the GNU General Public License version 3";
        if (spdx == "LGPL-2.1-or-later") return "version 2.1 or later";
        return spdx;
    };
    auto has_group = [&](const char* spdx) {
        return std::any_of(groups.begin(), groups.end(), [&](const auto& p) { return p.first == spdx; });
    };
    std::vector<std::string> phrases;
    for (const auto& [licence, names] : groups) phrases.push_back(join(names, " and ") + ": " + wording(licence));
    std::vector<std::string> sections;
    if (has_group("LGPL-2.1-or-later")) sections.push_back("LGPL 2.1 sections 6(b) and 6(c)");
    if (has_group("LGPL-3.0-only")) sections.push_back("LGPL 3 section 4(d)(1), GPL 3 section 6(d), plus the written offer");
    const bool lgpl3 = has_group("LGPL-3.0-only");

    const std::string p1 =
        "Tarvo contains the libraries below, which are licensed under the GNU Lesser General Public License (" +
        join(phrases, "; ") +
        "; texts in the appendix). Tarvo loads them as separate dynamic libraries; the application as distributed is "
        "the work that uses them, so a modified library can replace the shipped one as described below.";
    const std::string p2 =
        std::string("Their complete corresponding source code is available at no charge from the locations listed "
                    "with each library") +
        (lgpl3 ? " (for the LGPL 3 libraries, GPL 3 section 6(d))" : "") + "; " + keep(s.offer_company) +
        " will make it available from its own server if those locations stop serving it while it distributes this "
        "version of Tarvo.";
    const std::string p3 =
        "Written offer: for at least " + years + " years after " + keep(s.offer_company) +
        " last distributes this version of Tarvo" + release_phrase +
        ", it will give anyone who asks a complete machine-readable copy of the corresponding source code of these "
        "libraries, together with the other materials needed to modify them and relink them with Tarvo as described "
        "below, on a medium customarily used for software interchange or by download, for a charge no more than the "
        "cost of physically performing the distribution" +
        (lgpl3 ? " (the LGPL 3 libraries at no charge)" : "") + ".";

    // The reverse of keep, applied to finished lines; earlier, the wrapper could break inside the
    // protected phrases. Both kinds of space are one column wide, so line lengths do not change.
    auto unkeep = [](std::string line) {
        for (auto p = line.find("\xC2\xA0"); p != std::string::npos; p = line.find("\xC2\xA0")) line.replace(p, 2, " ");
        return line;
    };
    std::vector<std::string> lines{RULE, OFFER_TITLE};
    for (const auto* p : {&p1, &p2, &p3}) {
        lines.push_back("");
        for (auto& l : wrap_text(*p, 98)) lines.push_back(unkeep(l));
    }
    lines.push_back("Write to " + s.offer_contact + " and name the Tarvo " + what + ".");
    // With no section to cite, an empty line takes this place.
    lines.push_back(sections.empty() ? "" : "(" + join(sections, "; ") + ".)");
    lines.push_back("");
    for (const auto& c : components) {
        lines.push_back(RULE);
        lines.push_back(c.name);
        // The linkage field is a word stem: "dynamic" prints as "dynamically linked".
        lines.push_back("Version: " + c.version + "; licence: " + c.licence + "; " + c.linkage + "ally linked");
        lines.push_back("In this build:");
        if (c.where.empty()) lines.push_back("  (none found)");
        for (const auto& w : c.where) lines.push_back("  " + w);
        lines.push_back("Source:");
        for (const auto& src : c.source) lines.push_back("  " + src);
        if (c.note && !c.note->empty())
            for (auto& l : wrap_text(*c.note, 98)) lines.push_back(l);
        for (auto& l : wrap_text("Relinking: " + c.relink, 98)) lines.push_back(l);
        lines.push_back("");
    }
    return lines;
}

// ---- the document ------------------------------------------------------------------

std::string release_name(const std::string& app_version, const std::string& build) {
    // Trimming removes the space left by an empty version. Version "2.1" and build "57" give
    // "Tarvo 2.1, build 57"; both empty give "Tarvo".
    std::string name = trim("Tarvo " + app_version);
    if (!build.empty()) name += ", build " + build;
    return name;
}

std::string build_notices(const std::vector<Distribution>& distributions, const NoticesInput& in,
                          const NoticesSettings& s) {
    std::map<std::string, const Distribution*> keyed;  // std::string orders by byte = code point order in UTF-8
    // Names that normalise alike share one entry, and the later distribution replaces the earlier.
    // The map points into the caller's vector, which must not change while the text is built.
    for (const auto& d : distributions) keyed[normalize(d.name().value_or(""))] = &d;
    // Without scan results an empty scan is used, which leaves out the FFmpeg section and the
    // written offer.
    const LgplScan scan = in.lgpl.value_or(LgplScan{});
    const std::string title = release_name(in.app_version, in.build) + " - third-party software notices";

    // The underline is as long as the title in code points, not bytes, so it also fits a title
    // with non-ASCII characters.
    std::vector<std::string> el{title, std::string(decode(title).size(), '='), "",
                                "Tarvo contains the open-source software listed below. Each component is used under its own",
                                "licence; the licence texts follow. This file lists notices only and does not change the",
                                "licence agreement of Tarvo itself."};
    if (!in.source_note.empty()) {
        el.push_back("");
        el.push_back(in.source_note);
    }
    // The same condition guards the written offer near the end. The two must stay alike, or this
    // sentence would point to an offer that is not there.
    if (!scan.components.empty()) {
        el.push_back("");
        el.push_back(std::string("The source code of the LGPL libraries is offered below, before the appendix ('") +
                     OFFER_TITLE + "').");
    }
    // Looked up by the exact key, so the names in qt_distributions have to be in normalised form
    // already. The whole Qt section is omitted if none of them is present.
    std::vector<std::string> binding_versions;
    for (const auto& q : s.qt_distributions)
        if (auto it = keyed.find(q); it != keyed.end())
            binding_versions.push_back(it->second->name().value_or("") + " " + it->second->version);
    if (!binding_versions.empty()) {
        const std::string qt_name = scan.qt_version.empty() ? "Qt" : "Qt " + scan.qt_version;
        const std::string paragraph =
            "Tarvo uses " + qt_name + " and " + s.binding_product + " (" + join(binding_versions, ", ") +
            ") under the GNU Lesser General Public License version 3 (LGPL-3.0). The Qt and " + s.binding_short +
            " libraries are the unmodified libraries of the official " + s.binding_short + " " + s.binding_prebuilt +
            ", shipped as separate shared libraries (on macOS the build only rewrites their load paths and signs them).";
        el.push_back("");
        el.push_back(RULE);
        el.push_back("Qt and " + s.binding_product);
        el.push_back("");
        for (auto& l : wrap_text(paragraph, 98, true)) el.push_back(l);
        el.push_back("Qt contains third-party components under their own licences: " + s.qt_third_party_url());
        if (!scan.components.empty()) {
            el.push_back("Exact sources, where the libraries are and how to relink them: the written offer below.");
            if (scan.ffmpeg_files.empty())
                el.push_back("This build does not include Qt Multimedia's FFmpeg backend or the FFmpeg libraries.");
        }
        el.push_back("The LGPL-3.0 and GPL-3.0 texts are in the appendix.");
    }
    if (!scan.ffmpeg_files.empty()) {
        std::string heading = "FFmpeg " + scan.ffmpeg_version + " (Qt Multimedia)";
        // An unknown FFmpeg version leaves two spaces in a row in the heading; the loop reduces
        // them to one.
        for (auto p = heading.find("  "); p != std::string::npos; p = heading.find("  ")) heading.erase(p, 1);
        std::vector<std::string> names;
        for (const auto& f : scan.ffmpeg_files) names.push_back(std::filesystem::path(f).filename().string());
        el.push_back("");
        el.push_back(RULE);
        el.push_back(heading);
        el.push_back("");
        el.push_back("Qt Multimedia plays media through FFmpeg, shipped as Qt's LGPL build in these shared");
        for (auto& l : wrap_text("libraries: " + join(names, ", ") + ".", 94, true)) el.push_back(l);
        el.push_back("FFmpeg is licensed under the GNU Lesser General Public License version 2.1 or later");
        el.push_back("(LGPL-2.1-or-later); the text is in the appendix. Exact source and relinking: the written");
        el.push_back("offer below (see also " + s.qt_third_party_url() + ").");
    }
    {
        const std::string& v = s.runtime_version;
        // The documentation address needs major and minor only: "3.11.4" becomes "3.11". With
        // fewer than two dots there is no patch part to cut, so the next line restores the whole
        // version; otherwise "3.11" would shrink to "3".
        std::string major_minor = v.substr(0, v.rfind('.') == std::string::npos ? v.size() : v.rfind('.'));
        if (std::count(v.begin(), v.end(), '.') < 2) major_minor = v;
        el.push_back("");
        el.push_back(RULE);
        el.push_back(s.runtime_product + " " + v);
        el.push_back("");
        el.push_back("Tarvo runs on the " + s.runtime_interpreter + " interpreter. " + s.runtime_product +
                     " bundles further libraries (for example OpenSSL,");
        el.push_back("libffi, SQLite, expat, zlib and mpdecimal); their licences are listed in");
        el.push_back(s.runtime_docs_site + "/" + major_minor + "/license.html");
        el.push_back("");
        el.push_back(interpreter_license_text(s));
    }
    if (in.compiler_runtime) {
        const std::string& cc = s.compiler_product;
        el.push_back("");
        el.push_back(RULE);
        el.push_back(cc + " " + in.compiler_runtime->version + " runtime");
        el.push_back("");
        el.push_back("Tarvo is compiled with " + cc + ". The " + cc + " runtime code compiled into the programs is");
        el.push_back("covered by the " + cc + " Runtime Library Exception; " + cc + " itself is not shipped.");
        for (const auto& [name, text] : license_files(*in.compiler_runtime)) {
            // Only files with RUNTIME or NOTICE in their name are printed, in any case. The
            // compiler's other licence files are passed over, since the compiler itself is not
            // shipped.
            std::string u = upper(name);
            if (u.find("RUNTIME") == std::string::npos && u.find("NOTICE") == std::string::npos) continue;
            el.push_back("");
            el.push_back("--- " + name + " ---");
            el.push_back(text);
        }
    }
    el.push_back("");
    el.push_back(RULE);
    // Counts the entries left after merging by name, so it agrees with the list and the notices
    // below, which walk the same map.
    el.push_back(s.runtime_product + " packages (" + std::to_string(keyed.size()) + ")");
    el.push_back("");
    for (const auto& [key, d] : keyed)
        el.push_back("  " + d->name().value_or("") + " " + d->version + " - " + license_summary(*d));
    for (const auto& [key, d] : keyed) {
        el.push_back("");
        el.push_back(distribution_notice(*d));
    }
    if (!scan.components.empty()) {
        el.push_back("");
        for (auto& l : written_offer(scan.components, in.app_version, in.build, s)) el.push_back(l);
    }
    el.push_back("");
    // Comes last because earlier sections refer to these texts as the appendix.
    for (auto& l : gnu_texts(s)) el.push_back(l);
    // Each section starts with its own blank line and the texts may end in one, so all final line
    // feeds are removed and exactly one is put back.
    std::string out = join(el, "\n");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out + "\n";
}

}  // namespace tarvo::utils
