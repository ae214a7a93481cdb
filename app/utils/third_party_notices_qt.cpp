// Qt in a build: its version and module names read from library files, the
// source offers of Qt and of its packaging, and the scan that pins Qt and
// checks every shipped module and plug-in family against the LGPL sets.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/utils/third_party_notices.h"

namespace tarvo::utils {

namespace {

// Names are written without the Qt prefix, in the spelling that qt_module returns, and the lookup
// is case-sensitive. A shipped module that is not in this set becomes a problem in scan_qt, so
// adding a name here is what lets the module through.
const std::set<std::string>& qt_lgpl_modules() {
    static const std::set<std::string> modules{
        "Concurrent", "Core",          "DBus",           "Gui",         "Multimedia",      "MultimediaWidgets",
        "Network",    "OpenGL",        "OpenGLWidgets",  "Pdf",         "PdfWidgets",      "Positioning",
        "PrintSupport", "Qml",         "QmlMeta",        "QmlModels",   "QmlWorkerScript", "Quick",
        "QuickControls2", "QuickLayouts", "QuickTemplates2", "QuickWidgets", "SerialPort", "Sql",
        "Svg",        "SvgWidgets",    "Test",           "WebChannel",  "WebSockets",      "Widgets",
        "Xml"};
    return modules;
}

// A family is the name of the folder directly above a plug-in file, such as platforms. Families
// outside this set are reported by scan_qt.
const std::set<std::string>& qt_lgpl_plugin_families() {
    static const std::set<std::string> families{
        "egldeviceintegrations", "generic",  "iconengines",    "imageformats", "multimedia",
        "networkinformation",    "platforminputcontexts", "platforms", "platformthemes", "printsupport",
        "sqldrivers",            "styles",   "tls",            "xcbglintegrations"};
    return families;
}

// Names of the folder that holds the family folders, two levels above a plug-in file.
const std::vector<std::string>& qt_plugin_dirs() {
    static const std::vector<std::string> dirs{"qt-plugins", "plugins"};
    return dirs;
}

// The cast to unsigned char is needed because std::tolower has undefined behaviour for negative
// values other than EOF.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
    return out;
}

// Empty fields are kept, and at least one field is returned. "6.9.3" gives 6, 9 and 3, while ""
// gives one empty string, so qt_release of an empty version is again empty.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t p; (p = s.find(sep, start)) != std::string::npos; start = p + 1) out.push_back(s.substr(start, p - start));
    out.push_back(s.substr(start));
    return out;
}

std::string printed_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
    return out + "]";
}

// Lets text from the settings stand for itself inside a pattern: "a.b" becomes "a\.b", so the dot
// no longer matches other characters.
std::string regex_escaped(const std::string& s) {
    static const std::string special = "\\^$.|?*+()[]{}-";
    std::string out;
    for (char c : s) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// Accepts the framework binary QtCore, the DLL in any letter case, and the shared object with its
// version, such as libQt6Core.so.6.9.3. A bare libQt6Core.so does not match. scan_qt reads the Qt
// version from the files accepted here.
bool is_qt_core(const std::string& name) {
    static const std::regex so("^libQt6Core\\.so\\.6(?:\\.[0-9]+)*$");
    return name == "QtCore" || lower(name) == "qt6core.dll" || std::regex_match(name, so);
}

// The framework pattern allows no dot, so QtCore counts as a Qt library while QtCore.abi3.so does
// not. That one is left to the binding_module pattern in scan_qt.
bool is_qt_library(const std::string& name) {
    static const std::regex framework("^Qt[A-Z][A-Za-z0-9]*$");
    static const std::regex dll("^Qt6[A-Za-z0-9]+\\.dll$", std::regex::icase);
    static const std::regex so("^libQt6[A-Za-z0-9]+\\.so\\.6(?:\\.[0-9]+)*$");
    return std::regex_match(name, framework) || std::regex_match(name, dll) || std::regex_match(name, so);
}

bool in(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string major_minor(const std::string& version) {
    auto fields = split(version, '.');
    if (fields.size() > 2) fields.resize(2);
    return join(fields, ".");
}

}  // namespace

bool is_qt_lgpl_module(const std::string& module) { return qt_lgpl_modules().count(module) > 0; }

// Returns the first version found in the library's bytes, or "" if there is none, which scan_qt
// reports as a problem. A file that cannot be read throws instead.
std::string qt_version_of(const std::filesystem::path& core) {
    std::ifstream in(core, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + core.string());
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + core.string());
    const std::string bytes = buf.str();
    // "Qt (\d+\.\d+\.\d+) \(": scanned by hand, the libraries are large.
    auto digits = [&](std::size_t i) {
        // Returns the index after the run of digits that starts at i. A result equal to i means
        // that there was no digit, which the callers below use to reject a field.
        std::size_t j = i;
        while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') ++j;
        return j;
    };
    // For "Qt 6.9.3 (" at p = 0: i = 3, j = 4 and k = 6 are at the dots after the first two
    // numbers, and l = 8 is the space. The substring from 3 with length 5 is "6.9.3". A candidate
    // that fails at any point sends the search on from p + 1.
    for (std::size_t p = bytes.find("Qt "); p != std::string::npos; p = bytes.find("Qt ", p + 1)) {
        std::size_t i = p + 3, j = digits(i);
        if (j == i || j >= bytes.size() || bytes[j] != '.') continue;
        std::size_t k = digits(j + 1);
        if (k == j + 1 || k >= bytes.size() || bytes[k] != '.') continue;
        std::size_t l = digits(k + 1);
        if (l == k + 1 || l + 1 >= bytes.size() || bytes[l] != ' ' || bytes[l + 1] != '(') continue;
        return bytes.substr(i, l - i);
    }
    return "";
}

// Takes the module name out of a library's file name: QtCore, Qt6Core.dll and libQt6Core.so.6 all
// give "Core". Names of another shape give nullopt.
std::optional<std::string> qt_module(const std::string& name) {
    static const std::regex module("^(?:Qt6?|libQt6)([A-Z][A-Za-z0-9]*?)(?:\\.dll|\\.so\\.6(?:\\.[0-9]+)*)?$");
    static const std::regex dll("^Qt6([A-Za-z0-9]+)\\.dll$", std::regex::icase);
    std::smatch m;
    if (std::regex_match(name, m, module)) return m[1].str();
    // Reached for DLL names whose letter case does not fit the first pattern. qt6core.dll is
    // matched to the known spelling "Core", so that the case-sensitive lookup in the LGPL set
    // works.
    if (std::regex_match(name, m, dll)) {
        const std::string group = m[1].str();
        for (const auto& known : qt_lgpl_modules())
            if (lower(known) == lower(group)) return known;
        // An unknown module keeps the spelling of the file name. It is then not found in the LGPL
        // set, and scan_qt reports it.
        return group;
    }
    return std::nullopt;
}

std::string qt_release(const std::string& version) {
    std::string upstream = version;
    // Debian versions: [epoch:]upstream[+repack][-revision].
    if (auto colon = upstream.find(':'); colon != std::string::npos) upstream = upstream.substr(colon + 1);
    if (auto cut = upstream.find_first_of("+-~"); cut != std::string::npos) upstream = upstream.substr(0, cut);
    auto fields = split(upstream, '.');
    if (fields.size() > 3) fields.resize(3);
    return join(fields, ".");
}

// Builds two offers from one version: the source archive and the git tag. For 6.9.3 the archive
// path contains both the folder 6.9 and the folder 6.9.3, and the tag is v6.9.3.
std::vector<std::string> qt_sources(const std::string& qt_version, const NoticesSettings& s) {
    return {s.qt_download_server + "/archive/qt/" + major_minor(qt_version) + "/" + qt_version +
                "/single/qt-everywhere-src-" + qt_version + ".tar.xz",
            s.qt_code_browser + "/cgit/qt/qt5.git/tag/?h=v" + qt_version + " (git tag v" + qt_version +
                " of qt5.git and its submodules)"};
}

// The packaging is Debian's: its source package of that version, and the
// snapshot page of that version.
std::vector<std::string> binding_sources(const std::string& binding_version, const NoticesSettings& s) {
    const std::string& source = s.binding_source_package;
    // Debian files its pool by the first letter of the source package, but by the first four
    // characters if the name starts with lib: foo is under f, libfoo under libf.
    const std::string pool = source.rfind("lib", 0) == 0 ? source.substr(0, 4) : source.substr(0, 1);
    // The .dsc file name leaves out the epoch, while the snapshot page keeps it. Version 1:6.8.2-4
    // gives a file ending in _6.8.2-4.dsc and a page path ending in /1:6.8.2-4/.
    std::string without_epoch = binding_version;
    if (auto colon = without_epoch.find(':'); colon != std::string::npos) without_epoch = without_epoch.substr(colon + 1);
    return {s.debian_archive + "/debian/pool/main/" + pool + "/" + source + "/" + source + "_" + without_epoch + ".dsc",
            s.debian_snapshots + "/package/" + source + "/" + binding_version + "/"};
}

// Records its findings in scan and returns the files it accounts for, which scan_lgpl then leaves
// out of its final check for uncovered GNU libraries. Problems do not end the function early: both
// offer entries are added in any case, and the caller decides whether problems are fatal.
std::set<std::filesystem::path> scan_qt(LgplScan& scan, const std::vector<std::filesystem::path>& files,
                                        const ShownPath& shown, const std::map<std::string, std::string>& distributions,
                                        const NoticesSettings& s) {
    const auto& names = s.qt_distributions;
    // Looks up a distribution by its place in the settings. The keys of the map were normalized by
    // scan_lgpl, so the settings must use the same form. An index past the end and an absent
    // distribution both give "".
    auto version_of = [&](std::size_t i) -> std::string {
        if (i >= names.size()) return "";
        auto it = distributions.find(names[i]);
        return it == distributions.end() ? "" : it->second;
    };
    // 1-2: the packaging's version and its components' versions.
    std::string binding_version = version_of(0);
    if (binding_version.empty()) binding_version = version_of(1);
    std::vector<std::pair<std::string, std::string>> component_versions;
    // Covers the listed distributions that are present, so an absent one is not a mismatch. Two
    // present at 6.8.1 and 6.8.2 make two distinct values and thus a problem.
    std::set<std::string> distinct;
    for (const auto& n : names)
        if (auto it = distributions.find(n); it != distributions.end()) {
            component_versions.emplace_back(n, it->second);
            distinct.insert(it->second);
        }
    if (distinct.size() > 1) {
        std::string mapping = "{";
        for (std::size_t i = 0; i < component_versions.size(); ++i)
            mapping += (i ? ", '" : "'") + component_versions[i].first + "': '" + component_versions[i].second + "'";
        scan.problems.push_back("the " + s.binding_project + " distributions are of different versions: " + mapping + "}");
    }
    // 3-5: pin Qt from its Core libraries.
    std::vector<std::filesystem::path> cores;
    // A set, so several Core libraries of one version count as one. An unreadable version enters
    // it as "", which is caught below even when it is the single value.
    std::set<std::string> core_versions;
    for (const auto& f : files)
        if (is_qt_core(f.filename().string())) {
            cores.push_back(f);
            core_versions.insert(qt_version_of(f));
        }
    // Three outcomes: no Core library, no single readable version, or one version. Only the last
    // sets scan.qt_version, which scan_ffmpeg reads later.
    if (cores.empty()) {
        scan.problems.push_back("Qt is compiled in, but no Qt Core library (QtCore, Qt6Core.dll) is in the build");
    } else if (core_versions.count("") || core_versions.size() > 1) {
        std::vector<std::string> shown_cores;
        for (const auto& c : cores) shown_cores.push_back(shown(c));
        std::sort(shown_cores.begin(), shown_cores.end());
        scan.problems.push_back("cannot read one Qt version from " + printed_list(shown_cores) + ": " +
                                printed_list({core_versions.begin(), core_versions.end()}));
    } else {
        scan.qt_version = *core_versions.begin();
        // The packaging version is reduced to its release first, so a library reporting 6.8.2
        // agrees with a package 6.8.2+dfsg-4.
        if (!binding_version.empty() && scan.qt_version != qt_release(binding_version))
            scan.problems.push_back("the build ships Qt " + scan.qt_version + ", but " + s.binding_display_name + " is " +
                                    binding_version);
    }
    // The source offer prefers the version read from the shipped library and falls back to the
    // release named by the packaging.
    const std::string offered = !scan.qt_version.empty() ? scan.qt_version : qt_release(binding_version);
    // 6-8: the three groups of files.
    std::vector<std::filesystem::path> libraries, plugins, binding_files;
    std::string library_names;
    for (const auto& n : s.binding_library_names) library_names += (library_names.empty() ? "" : "|") + regex_escaped(lower(n));
    const std::regex binding_library("^(?:lib)?(?:" + library_names + ")[.\\w]*\\.(?:dylib|dll|so(?:\\.[0-9]+)*)$",
                                     std::regex::icase);
    // The first group is the module name: QtCore.abi3.so, QtCore.so and QtCore.pyd all give
    // "Core". A platform tag is accepted in place of abi3 if it starts with the configured tag and
    // a hyphen.
    const std::regex binding_module("^Qt([A-Z][A-Za-z0-9]*?)(?:\\.abi3|\\." + regex_escaped(lower(s.binding_module_tag)) +
                                    "-[\\w-]+)?\\.(?:so|pyd)$");
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        if (is_qt_library(name)) libraries.push_back(f);
        // For plugins/platforms/libx.so the parent folder is the family, platforms, and its parent
        // is the plug-in folder that is tested here.
        const bool in_plugin_dir = in(qt_plugin_dirs(), f.parent_path().parent_path().filename().string());
        // The path must also pass through one of the binding's packages. FFmpeg and GNU libraries
        // in these folders are kept out of the group. Otherwise they would count as covered, and
        // the last check in scan_lgpl would pass over the GNU ones.
        if (in_plugin_dir && std::any_of(f.begin(), f.end(), [&](const auto& part) { return in(s.binding_packages, part.string()); }) &&
            !is_ffmpeg_library(name) && !is_gnu_library(name))
            plugins.push_back(f);
        const std::string suffix = lower(f.extension().string());
        // A file belongs to the binding by its name, or by being an extension module directly
        // inside one of the binding's packages.
        if (std::regex_match(name, binding_library) ||
            (in(s.binding_packages, f.parent_path().filename().string()) && (suffix == ".so" || suffix == ".pyd")))
            binding_files.push_back(f);
    }
    // 9-11: every shipped module and plug-in family against the LGPL sets.
    std::map<std::string, std::vector<std::string>> modules;
    const std::set<std::filesystem::path> library_set(libraries.begin(), libraries.end());
    // Groups shown paths by module. Files in the library group are read with qt_module, the rest
    // with the binding pattern, and a file that yields no module name adds nothing.
    auto add_module = [&](const std::filesystem::path& f) {
        const std::string name = f.filename().string();
        std::optional<std::string> module;
        if (library_set.count(f)) {
            module = qt_module(name);
        } else if (std::smatch m; std::regex_match(name, m, binding_module)) {
            module = m[1].str();
        }
        if (module && !module->empty()) modules[*module].push_back(shown(f));
    };
    for (const auto& f : libraries) add_module(f);
    for (const auto& f : binding_files) add_module(f);
    // Grouping first gives one problem per unknown module with all its files, and sorting the
    // paths keeps the message stable between runs.
    for (auto& [module, paths] : modules) {
        if (is_qt_lgpl_module(module)) continue;
        std::sort(paths.begin(), paths.end());
        scan.problems.push_back("Qt " + module + " (" + join(paths, ", ") +
                                ") is not in QT_LGPL_MODULES; some Qt modules are GPL or commercial only: check its licence");
    }
    std::set<std::string> families;
    for (const auto& f : plugins) families.insert(f.parent_path().filename().string());
    for (const auto& family : families)
        if (!qt_lgpl_plugin_families().count(family))
            scan.problems.push_back("Qt plugin family '" + family + "' is not in QT_LGPL_PLUGIN_FAMILIES: check its licence");
    // 12-13: the two offer entries.
    std::vector<std::string> shown_libraries, shown_folders, shown_binding;
    for (const auto& f : libraries) shown_libraries.push_back(shown(f));
    // Plug-ins are listed by folder rather than by file. One entry is pushed per plug-in, so a
    // folder with several plug-ins reaches listing several times.
    for (const auto& f : plugins) shown_folders.push_back(shown(f.parent_path()) + "/");
    for (const auto& f : binding_files) shown_binding.push_back(shown(f));
    LgplComponent qt;
    qt.name = "Qt";
    qt.version = offered;
    qt.licence = "LGPL-3.0-only";
    qt.where = listing(shown_libraries);
    for (auto& line : listing(shown_folders)) qt.where.push_back(std::move(line));
    qt.source = qt_sources(offered, s);
    qt.relink = "Qt is in separate dynamic libraries and plugins, unmodified from the official " + s.binding_display_name +
                " " + binding_version + " " + s.binding_distribution_packages +
                " (on macOS apart from their load paths and signatures). Build Qt " + offered +
                " from this source (or use another compatible Qt " + major_minor(offered) +
                " build) and replace the files above with the corresponding ones, keeping their names. " + RESIGN;
    qt.note = "Qt contains third-party components under their own licences: " + s.qt_third_party_url();
    scan.components.push_back(std::move(qt));
    LgplComponent binding;
    binding.name = s.binding_entry_name;
    binding.version = binding_version;
    binding.licence = "LGPL-3.0-only";
    binding.where = listing(shown_binding);
    binding.source = binding_sources(binding_version, s);
    binding.relink = "The " + s.binding_main_and_support +
                     " modules and libraries are separate dynamic libraries, unmodified from the official " +
                     s.binding_distribution_packages + "; Tarvo loads them as " + s.binding_loaded_as +
                     ". Build them from this source against the Qt above and replace the files above, keeping their "
                     "names. " +
                     RESIGN;
    binding.note = "";
    scan.components.push_back(std::move(binding));
    // The union of the three groups. A file that falls into more than one of them is stored once.
    std::set<std::filesystem::path> covered(libraries.begin(), libraries.end());
    covered.insert(plugins.begin(), plugins.end());
    covered.insert(binding_files.begin(), binding_files.end());
    return covered;
}

}  // namespace tarvo::utils
