// The LGPL library scans: FFmpeg and GNU libquadmath pinned from the files
// of a build, and the scan record of a build.
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/utils/third_party_notices.h"

namespace tarvo::utils {

namespace {

// Loads the whole file, as the scans search its raw bytes for embedded text. A file that cannot be
// opened throws, which ends the scan instead of leaving a library unchecked.
std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// Replaces each byte above 127 with the UTF-8 replacement character, so text cut from a binary can
// go into messages and notices. It works by byte: a two-byte UTF-8 letter becomes two marks.
std::string ascii(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += c < 128 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
    return out;
}

std::string rendered(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "'" + items[i] + "'";
    }
    return out + "]";
}

std::vector<std::string> sorted(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

// The parameter is unsigned char because std::isalnum must not be given a negative value.
bool is_word(unsigned char c) { return std::isalnum(c) || c == '_'; }

// "FFmpeg version ([0-9][0-9A-Za-z.+~_-]*)\0", non-overlapping, in order.
std::vector<std::string> ffmpeg_versions(const std::string& b) {
    // The number must start with a digit and run up to a NUL byte. "FFmpeg version 7.1.1" followed
    // by NUL gives "7.1.1", while the same text followed by a space and more words is passed over.
    static const std::string lead = "FFmpeg version ";
    std::vector<std::string> out;
    for (std::size_t p = b.find(lead); p != std::string::npos;) {
        std::size_t i = p + lead.size();
        if (i < b.size() && std::isdigit(static_cast<unsigned char>(b[i]))) {
            std::size_t j = i + 1;
            while (j < b.size() && (std::isalnum(static_cast<unsigned char>(b[j])) || std::string(".+~_-").find(b[j]) != std::string::npos))
                ++j;
            if (j < b.size() && b[j] == '\0') {
                out.push_back(ascii(b.substr(i, j - i)));
                // After a match the search goes on behind the NUL byte, so matches do not overlap.
                // After a failed candidate it moves on by one byte.
                p = b.find(lead, j + 1);
                continue;
            }
        }
        p = b.find(lead, p + 1);
    }
    return out;
}

// "lib(\w+) license: ([^\0]{1,100})\0": group 2.
std::vector<std::string> ffmpeg_licences(const std::string& b) {
    // Searches for the marker in the middle and then looks backwards for the library name, which
    // avoids running a regular expression over a large binary. "libavutil license: LGPL version
    // 2.1 or later" yields the part after the marker.
    static const std::string mid = " license: ";
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t p = b.find(mid); p != std::string::npos; p = b.find(mid, std::max(p + 1, from))) {
        // \w+ before the marker, preceded by "lib"; the earliest start wins.
        std::size_t w = p;
        while (w > from && is_word(static_cast<unsigned char>(b[w - 1]))) --w;
        bool found = false;
        // The bound start + 3 < p asks for at least one character between "lib" and the marker, so
        // "libavutil license: " is accepted and "lib license: " is not.
        for (std::size_t start = w; start + 3 < p; ++start)
            if (b.compare(start, 3, "lib") == 0 && start >= from) {
                found = true;
                break;
            }
        if (!found) continue;
        std::size_t i = p + mid.size();
        std::size_t j = i;
        while (j < b.size() && b[j] != '\0' && j - i <= 100) ++j;
        // The loop above may advance to 101 characters, which lets this test tell a text of
        // exactly 100 from a longer one. The longer one and the empty one are both rejected.
        if (j < b.size() && b[j] == '\0' && j > i && j - i <= 100) {
            out.push_back(ascii(b.substr(i, j - i)));
            from = j + 1;
        }
    }
    return out;
}

// "\0(--[^\0]{10,4000})\0"
std::vector<std::string> ffmpeg_configurations(const std::string& b) {
    // Collects NUL-delimited strings that begin with two hyphens. The length limit is what keeps
    // out short option names and overlong data.
    std::vector<std::string> out;
    std::size_t p = 0;
    // The length 3 is given explicitly because the literal begins with a NUL byte. Without it the
    // string would be empty and would match at each position.
    while ((p = b.find(std::string("\0--", 3), p)) != std::string::npos) {
        std::size_t i = p + 1;
        std::size_t j = b.find('\0', i + 2);
        // Without another NUL byte, no later candidate can exist either, since each one begins
        // with a NUL.
        if (j == std::string::npos) break;
        // The two hyphens are not counted: "--arch=arm64" has length 10 and just passes the lower
        // limit.
        std::size_t len = j - i - 2;
        if (len >= 10 && len <= 4000) {
            out.push_back(ascii(b.substr(i, j - i)));
            p = j + 1;
        } else {
            // Resuming at i instead of behind j lets the closing NUL of a rejected string serve as
            // the opening NUL of the next one.
            p = i;
        }
    }
    return out;
}

// Maps an FFmpeg version to the major version of each library family, in lower case and without
// the lib prefix. A version that is not recorded here makes scan_ffmpeg report each library it was
// given.
const std::map<std::string, std::map<std::string, int>>& ffmpeg_library_majors() {
    static const std::map<std::string, std::map<std::string, int>> t{
        {"7.1.1", {{"avcodec", 61}, {"avformat", 61}, {"avutil", 59}, {"swresample", 5}, {"swscale", 8}}}};
    return t;
}

const std::map<std::string, std::string>& qt_ffmpeg_releases() {
    static const std::map<std::string, std::string> t{{"6.9.3", "7.1.1"}};
    return t;
}

// The release goes into the component's version and the upstream archive name. The tag and the
// commit identify the source tree in the written offer.
struct GccRelease {
    std::string release, tag, commit;
};

// Keyed by system and full OpenBLAS version, and both must match exactly. scan_libquadmath cannot
// offer a source for a build that has no entry here.
const std::map<std::pair<std::string, std::string>, GccRelease>& openblas_libquadmath() {
    static const std::map<std::pair<std::string, std::string>, GccRelease> t{
        {{"darwin", "0.3.31.188.0"}, {"11.3.0", "gcc-11.3.0-2", "2d280e7eafc086e9df85f50ed1a6526d6a3a204d"}}};
    return t;
}

// Group 1 is the library family, which scan_ffmpeg reads. A dylib or DLL needs a version number,
// as in avcodec-61.dll or libavcodec.61.dylib, while a shared object may come without one, as in
// libavcodec.so.
const std::regex& ffmpeg_library_re() {
    static const std::regex re(
        "^(?:lib)?(avcodec|avformat|avutil|avfilter|avdevice|swresample|swscale|postproc)"
        "(?:(?:[-.][0-9]+)+\\.(?:dll|dylib)|\\.so(?:\\.[0-9]+)*)$",
        std::regex::icase);
    return re;
}

// Gives the architecture of the machine that runs the scan, for instance x86_64, or "" if uname
// fails.
std::string machine_name() {
    struct utsname u {};
    if (uname(&u) != 0) return "";
    return u.machine;
}

}  // namespace

// Compared as an exact string with the licence text found in each library, so a GPL build or
// another LGPL version is reported.
inline constexpr const char* FFMPEG_LGPL = "LGPL version 2.1 or later";

bool is_ffmpeg_library(const std::string& file_name) { return std::regex_match(file_name, ffmpeg_library_re()); }

bool is_quadmath_library(const std::string& file_name) {
    static const std::regex re("^(?:lib)?quadmath[-.0-9]*\\.(?:dylib|dll|so(?:\\.[0-9]+)*)$", std::regex::icase);
    return std::regex_match(file_name, re);
}

// Pins one FFmpeg version from the bytes of the libraries, then checks it against their file names
// and against the release recorded for the Qt version. scan.qt_version must be set before the
// call, so scan_qt runs first. Without it, the record check finds nothing and the messages show
// "?".
void scan_ffmpeg(LgplScan& scan, const std::vector<std::filesystem::path>& libraries, const ShownPath& shown,
                 const NoticesSettings& settings) {
    std::set<std::string> versions;
    std::vector<std::string> configurations;
    for (const auto& library : libraries) {
        const std::string bytes = read_bytes(library);
        const std::string name = library.filename().string();
        auto found_list = ffmpeg_versions(bytes);
        std::set<std::string> found(found_list.begin(), found_list.end());
        std::smatch m;
        std::regex_match(name, m, ffmpeg_library_re());
        std::string family = m.size() > 1 ? m[1].str() : "";
        std::transform(family.begin(), family.end(), family.begin(), [](unsigned char c) { return std::tolower(c); });
        // A library must state exactly one version. swscale alone may state none, but it may not
        // state two.
        if (found.size() > 1 || (found.empty() && family != "swscale"))
            scan.problems.push_back("cannot read the FFmpeg version of " + shown(library) + ": " + rendered(sorted(found)));
        versions.insert(found.begin(), found.end());
        auto licence_list = ffmpeg_licences(bytes);
        std::set<std::string> licences(licence_list.begin(), licence_list.end());
        if (licences.empty()) scan.problems.push_back(shown(library) + " does not state its FFmpeg licence");
        for (const auto& l : licences)
            if (l != FFMPEG_LGPL)
                scan.problems.push_back(shown(library) + " is FFmpeg under '" + l + "', not '" + FFMPEG_LGPL +
                                        "' (the notices describe that licence only)");
        // The configuration comes from the first avutil library that yields one. Requiring "able-"
        // picks strings with --enable- or --disable- options and drops other text that starts with
        // hyphens.
        if (name.find("avutil") != std::string::npos && configurations.empty())
            for (auto& c : ffmpeg_configurations(bytes))
                if (c.find("able-") != std::string::npos) configurations.push_back(c);
    }
    std::vector<std::string> shown_all;
    for (const auto& l : libraries) shown_all.push_back(shown(l));
    std::sort(shown_all.begin(), shown_all.end());
    std::string version;
    // version stays empty unless all the libraries agree. The checks of major versions and of the
    // Qt record are then skipped, as there is nothing to compare with.
    if (versions.empty()) {
        scan.problems.push_back("cannot read the FFmpeg version of " + rendered(shown_all));
    } else if (versions.size() > 1) {
        scan.problems.push_back("the FFmpeg libraries are of different versions: " + rendered(sorted(versions)));
    } else {
        version = *versions.begin();
        std::map<std::string, int> majors;
        // For an unrecorded version the table stays empty, so each library below is reported with
        // "None" as the recorded major.
        if (auto it = ffmpeg_library_majors().find(version); it != ffmpeg_library_majors().end()) majors = it->second;
        // Reads the family and the first number of a file name: both avcodec-61.dll and
        // libavcodec.so.61.19.101 give avcodec and 61.
        static const std::regex major_re("^(?:lib)?([a-z]+)(?:[-.]|\\.so\\.)([0-9]+)", std::regex::icase);
        for (const auto& library : libraries) {
            const std::string name = library.filename().string();
            std::smatch m;
            std::string family, major = "?";
            if (std::regex_search(name, m, major_re, std::regex_constants::match_continuous)) {
                family = m[1].str();
                std::transform(family.begin(), family.end(), family.begin(), [](unsigned char c) { return std::tolower(c); });
                // Going through a number drops leading zeros, so that the text can be compared
                // with the recorded integer.
                major = std::to_string(std::stoll(m[2].str()));
            } else {
                // A name without a major number (an unversioned .so) is reported with "?".
                std::smatch f;
                std::regex_match(name, f, ffmpeg_library_re());
                family = f.size() > 1 ? f[1].str() : name;
            }
            auto rec = majors.find(family);
            // A major of "?" is a problem even if the family is recorded, because the file name
            // gives nothing to check.
            if (rec == majors.end() || major == "?" || std::to_string(rec->second) != major)
                scan.problems.push_back(shown(library) + ": " + family + " " + major + " is not the " + family +
                                        " of FFmpeg " + version + " recorded in FFMPEG_LIBRARY_MAJORS (" +
                                        (rec == majors.end() ? std::string("None") : std::to_string(rec->second)) + ")");
        }
    }
    // One library can hold several configurations. The one naming this machine's architecture is
    // preferred, and the first one is the fallback.
    const std::string arch = "--arch=" + machine_name();
    std::string configuration;
    for (const auto& c : configurations)
        if (c.find(arch) != std::string::npos) {
            configuration = c;
            break;
        }
    if (configuration.empty() && !configurations.empty()) configuration = configurations.front();
    scan.ffmpeg_version = version;
    scan.ffmpeg_files = shown_all;
    // Example: Qt 6.9.3 with FFmpeg 7.1.1 agrees with the record. Qt 6.9.3 with another FFmpeg, or
    // a Qt that is not recorded, adds a problem.
    if (!version.empty()) {
        auto it = qt_ffmpeg_releases().find(scan.qt_version);
        if (it == qt_ffmpeg_releases().end() || it->second != version)
            scan.problems.push_back("the build ships FFmpeg " + version + " with Qt " +
                                    (scan.qt_version.empty() ? "?" : scan.qt_version) + ", but QT_FFMPEG_RELEASES records " +
                                    (it == qt_ffmpeg_releases().end() ? std::string("nothing") : it->second) +
                                    " for that Qt; check which FFmpeg Qt's CI builds (qt5.git coin/provisioning) and "
                                    "update the record");
    }
    // The entry is written even without a version, with "?" in its place. A problem has been
    // recorded in that case.
    const std::string shown_version = version.empty() ? "?" : version;
    LgplComponent c;
    c.name = "FFmpeg (Qt Multimedia's media backend)";
    c.version = shown_version;
    c.licence = "LGPL-2.1-or-later";
    c.where = listing(scan.ffmpeg_files);
    c.source = ffmpeg_sources(shown_version, scan.qt_version.empty() ? "?" : scan.qt_version, settings);
    c.relink = "A set of separate dynamic libraries that Qt Multimedia's FFmpeg plugin loads. Build FFmpeg " +
               shown_version +
               " from this source (or a compatible release with the same library major versions) and replace the "
               "files above, keeping their names. " +
               RESIGN;
    c.note = configuration.empty() ? "" : "Configured with: " + configuration;
    scan.components.push_back(std::move(c));
}

// The GCC release is not read from libquadmath itself. It is derived from the OpenBLAS version
// next to it, through the recorded table. If any link in that chain is missing, a problem is added
// and no component is written.
void scan_libquadmath(LgplScan& scan, const std::vector<std::filesystem::path>& libraries,
                      const std::vector<std::filesystem::path>& files, const ShownPath& shown, const std::string& system,
                      const std::map<std::string, std::string>& distributions, const NoticesSettings& s) {
    // Evidence is taken just from folders that hold a libquadmath, so an OpenBLAS elsewhere in the
    // build does not count.
    std::set<std::filesystem::path> folders;
    for (const auto& l : libraries) folders.insert(l.parent_path());
    const std::regex openblas_re("^(?:lib)?(?:" + s.scientific_package + "_)?openblas[A-Za-z0-9_.-]*\\.(?:dylib|dll|so(?:\\.[0-9]+)*)$",
                                 std::regex::icase);
    std::set<std::string> openblas;
    for (const auto& f : files) {
        if (!folders.count(f.parent_path()) || !std::regex_match(f.filename().string(), openblas_re)) continue;
        const std::string bytes = read_bytes(f);
        // Accepts three to five number fields, so both 0.3.31 and 0.3.31.188.0 are read whole.
        static const std::regex version_re("OpenBLAS ([0-9]+(?:\\.[0-9]+){2,4})");
        for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), version_re); it != std::sregex_iterator(); ++it)
            openblas.insert((*it)[1].str());
    }
    bool loaded = false;
    for (const auto& f : files) {
        if (!folders.count(f.parent_path())) continue;
        std::string name = f.filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name.rfind("libgfortran", 0) != 0) continue;
        // The library's name inside libgfortran's bytes is taken as the sign that libgfortran
        // loads it. This supports the statement in the relink text.
        if (read_bytes(f).find("libquadmath") != std::string::npos) {
            loaded = true;
            break;
        }
    }
    const GccRelease* entry = nullptr;
    auto numeric = distributions.find(s.numeric_package);
    // All the conditions must hold before the table is consulted: one OpenBLAS version, one
    // folder, the link through libgfortran, and the numeric package in the distributions. A
    // non-null entry therefore also guarantees that numeric and openblas can be dereferenced
    // below.
    if (openblas.size() == 1 && folders.size() == 1 && loaded && numeric != distributions.end()) {
        auto it = openblas_libquadmath().find({system, *openblas.begin()});
        if (it != openblas_libquadmath().end()) entry = &it->second;
    }
    std::vector<std::string> shown_libraries;
    for (const auto& l : libraries) shown_libraries.push_back(shown(l));
    if (!entry) {
        std::string found = openblas.empty() ? "not found" : rendered(sorted(openblas));
        std::string joined;
        for (std::size_t i = 0; i < shown_libraries.size(); ++i) joined += (i ? ", " : "") + shown_libraries[i];
        scan.problems.push_back(joined + ": libquadmath (LGPL) from an OpenBLAS build that OPENBLAS_LIBQUADMATH does not record (" +
                                system + ", OpenBLAS " + found + "); find the GCC release its gfortran came from (" +
                                s.openblas_builder + " tools/gfortran_utils.sh) and record it");
        // scan_lgpl still marks these files as covered, so they are not reported a second time as
        // unknown GNU libraries.
        return;
    }
    const std::string& g = entry->release;
    LgplComponent c;
    c.name = "GNU libquadmath (GCC runtime library)";
    c.version = "GCC " + g;
    c.licence = "LGPL-2.1-or-later";
    c.where = listing(shown_libraries);
    // Two sources: the macOS port at its tag and commit, and the upstream archive. For darwin with
    // OpenBLAS 0.3.31.188.0 these are tag gcc-11.3.0-2 and GCC 11.3.0.
    c.source = {s.gcc_port_tree + entry->tag + " (tag " + entry->tag + ", commit " + entry->commit + ": the GCC " + g +
                    " for macOS that OpenBLAS's gfortran was built from; libquadmath is its libquadmath folder)",
                s.gnu_release_server + "/gnu/gcc/gcc-" + g + "/gcc-" + g + ".tar.xz (upstream GCC " + g + ")"};
    c.relink = "A separate dynamic library that " + s.numeric_package + " " + numeric->second + "'s OpenBLAS (OpenBLAS " +
               *openblas.begin() +
               ", through libgfortran) loads. Build libquadmath from this source and replace the file above, keeping "
               "its name. " +
               RESIGN;
    c.note = "";
    scan.components.push_back(std::move(c));
}

// Lists the files below root in sorted order, so messages and entries come out the same on each
// run. A root that cannot be opened gives an empty list, and an error during the walk ends it with
// the files found so far.
std::vector<std::filesystem::path> regular_files(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(root, options, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_error;
        // This test comes first because is_regular_file follows links. Without it, a library and
        // the version links beside it would each be listed.
        if (it->is_symlink(entry_error)) continue;
        if (it->is_regular_file(entry_error)) out.push_back(it->path());
    }
    // Path order compares component by component.
    std::sort(out.begin(), out.end());
    return out;
}

bool is_gnu_library(const std::string& file_name) {
    static const std::regex re(
        "^(?:lib)?(?:quadmath|iconv|charset|intl|gmp|mpfr|mpc|glib|gobject|gio|gmodule|gthread|gstreamer|gst\\w+|"
        "fribidi|unistring|gnutls|nettle|hogweed|idn2?|sndfile|mpg123|mp3lame|readline|history|gdbm|lgpl)"
        "(?:[-_.][0-9][\\w.-]*)?\\.(?:dylib|dll|so(?:\\.[0-9]+)*)$",
        std::regex::icase);
    return std::regex_match(file_name, re);
}

// The order of the scans matters. Qt comes first because scan_ffmpeg needs its version, and the
// check for uncovered libraries comes last because it needs the files that the others have
// claimed. Problems are collected in the result rather than thrown.
LgplScan scan_lgpl(const std::filesystem::path& root, const std::vector<std::pair<std::string, std::string>>& distributions,
                   const std::optional<std::filesystem::path>& display_root, const std::string& system,
                   const NoticesSettings& settings) {
    std::map<std::string, std::string> normalised;
    // The scans look up names from the settings, so the keys are normalized once here. If two
    // names normalize to the same key, the later version stays.
    for (const auto& [name, version] : distributions) normalised[normalize(name)] = version;
    // Without a display root, or with an empty one, paths are shown relative to the scanned root.
    const std::filesystem::path base = display_root && !display_root->empty() ? *display_root : root;
    // Relative by path components alone; nothing on disk is consulted.
    ShownPath shown = [base](const std::filesystem::path& p) {
        // Walks both paths in step and returns what is left of p. With base /b/T.app, the file
        // /b/T.app/Contents/x is shown as Contents/x. A file outside base throws, so base has to
        // be root or a folder above it, spelled the same way.
        auto b = base.begin(), e = base.end();
        auto it = p.begin();
        for (; b != e; ++b) {
            if (b->empty()) continue;  // a trailing separator
            if (it == p.end() || *it != *b) throw std::invalid_argument(p.string() + " is not under " + base.string());
            ++it;
        }
        std::string out;
        for (; it != p.end(); ++it)
            if (!it->empty()) out += (out.empty() ? "" : "/") + it->string();
        return out;
    };
    LgplScan scan;
    const auto files = regular_files(root);
    std::set<std::filesystem::path> covered;
    // The Qt scan depends on the distributions passed in, not on the files found: one listed name
    // is enough to start it.
    const bool has_qt = std::any_of(settings.qt_distributions.begin(), settings.qt_distributions.end(),
                                    [&](const std::string& n) { return normalised.count(n) > 0; });
    if (has_qt) covered = scan_qt(scan, files, shown, normalised, settings);
    std::vector<std::filesystem::path> ffmpeg, quadmath;
    for (const auto& f : files) {
        if (is_ffmpeg_library(f.filename().string())) ffmpeg.push_back(f);
        if (is_quadmath_library(f.filename().string())) quadmath.push_back(f);
    }
    if (!ffmpeg.empty()) {
        scan_ffmpeg(scan, ffmpeg, shown, settings);
        covered.insert(ffmpeg.begin(), ffmpeg.end());
    }
    if (!quadmath.empty()) {
        scan_libquadmath(scan, quadmath, files, shown, system, normalised, settings);
        covered.insert(quadmath.begin(), quadmath.end());
    }
    // Looks at what is left after the scans above. A library whose name suggests a GNU licence but
    // which no entry describes becomes a problem instead of shipping unnoticed.
    for (const auto& f : files)
        if (!covered.count(f) && is_gnu_library(f.filename().string()))
            scan.problems.push_back(shown(f) + " looks like LGPL or GPL code that the notices do not cover");
    return scan;
}

}  // namespace tarvo::utils
