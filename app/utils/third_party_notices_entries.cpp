// Entries of the licence notices: the release build's generator, the notices
// of the running process, the shipped file's reader, and Debian's package
// database as the metadata store.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/utils/third_party_notices.h"

namespace tarvo::utils {

namespace {

// A string of nothing but whitespace returns early, because find_first_not_of then gives npos,
// which substr would reject. collect relies on this to treat a blank name like a missing one.
std::string trim(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// xmlGetProp hands back an allocated copy that the caller must release with xmlFree, so the text
// is copied into a std::string first. A missing attribute and an empty one both come back as "".
std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return "";
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

// The loop walks siblings and the recursion walks children, so distribution elements are found at
// any depth. The result holds one pair per name in order of first sight, and a later version
// replaces an earlier one. With A 1, B 5 and then A 2, it ends as A 2, B 5.
void collect(xmlNode* node, std::vector<std::pair<std::string, std::string>>& out) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("distribution")) == 0) {
            std::string name = trim(attribute(node, "name"));
            if (!name.empty()) {
                std::string version = trim(attribute(node, "version"));
                auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
                if (it == out.end()) out.emplace_back(name, version);
                else it->second = version;
            }
        }
        // Children are visited for each element, whether or not it was a distribution with a name.
        // A null child pointer ends the recursive call at once.
        collect(node->children, out);
    }
}

std::vector<std::pair<std::string, std::string>> scan_mapping(const std::vector<Distribution>& dists) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& d : dists) out.emplace_back(d.name().value_or(""), d.version);
    return out;
}

// Uses the machine's local time zone, so the date can differ from the UTC date. A date such as
// 2024-01-31 takes 10 characters and the terminator, which fits the 16-byte buffer.
std::string today() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

}  // namespace

// Every report is collected into the same list, so a distribution named in several reports appears
// once, with the version from the last of them. One unreadable report stops the whole run.
std::vector<std::pair<std::string, std::string>> report_distributions(
    const std::vector<std::filesystem::path>& report_paths) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& path : report_paths) {
        // NONET keeps libxml2 from fetching anything over the network. The other two flags silence
        // its own messages, so a parse failure shows up here as a null document and is reported by
        // the exception.
        xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc) throw std::runtime_error("cannot read compilation report " + path.string());
        collect(xmlDocGetRootElement(doc), out);
        xmlFreeDoc(doc);
    }
    return out;
}

// Checks the metadata of each distribution, while scan_lgpl checks the files. Distributions for
// which gnu_licence returns an empty kind pass, and those in qt_distributions are skipped because
// scan_qt describes them in entries of its own.
std::vector<std::string> gnu_licence_problems(const std::vector<Distribution>& dists, const NoticesSettings& s) {
    std::vector<std::string> out;
    for (const auto& d : dists) {
        const auto record_name = d.name();
        const std::string name = record_name && !record_name->empty() ? *record_name : "?";
        const std::string kind = gnu_licence(d);
        if (kind.empty()) continue;
        // Just the record's name is normalized here, so the names in the settings must already be
        // in the form that normalize produces, or they will not match.
        if (std::find(s.qt_distributions.begin(), s.qt_distributions.end(), normalize(name)) != s.qt_distributions.end())
            continue;
        out.push_back(name + " " + d.version + " is " + kind + "-licensed (" + license_summary(d) + "); " +
                      (kind == "LGPL" ? "record its source for the written offer" : "a GPL component cannot ship in Tarvo"));
    }
    return out;
}

// Runs its checks in stages: missing distributions, then versions that differ, then licence
// problems. Each stage gathers all its findings before it throws, so one failed build shows the
// full list for that stage. The notices are built when all the stages have passed.
std::string notices_for_build(const std::vector<std::filesystem::path>& report_paths,
                              const std::filesystem::path& program_dir, const std::string& app_version,
                              const std::string& build, const PackageMetadata* metadata, const NoticesSettings& s) {
    DpkgMetadata dpkg;
    // The store is a reference, either to the caller's object or to the local dpkg, which
    // therefore has to live until the function returns.
    const PackageMetadata& store = metadata ? *metadata : dpkg;
    const auto reported = report_distributions(report_paths);
    std::vector<std::string> missing;
    std::vector<Distribution> dists;
    // While nothing is missing, dists gets one element per reported pair in the same order. The
    // version check below depends on that pairing.
    for (const auto& [name, version] : reported) {
        auto d = store.distribution(name);
        if (!d) missing.push_back(name);
        else dists.push_back(*d);
    }
    if (!missing.empty()) {
        std::sort(missing.begin(), missing.end());
        std::string list;
        for (std::size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
        throw std::runtime_error("distributions named in the compilation report are not installed: " + list);
    }
    // Indexing dists by the position in reported is valid because the throw above has ruled out
    // skipped entries. Versions are compared as plain text, and an empty version in the report is
    // not compared. A report naming foo 1.2 where 1.3 is installed gives "foo 1.2 (installed
    // 1.3)".
    std::vector<std::string> stale;
    for (std::size_t i = 0; i < reported.size(); ++i)
        if (!reported[i].second.empty() && dists[i].version != reported[i].second)
            stale.push_back(reported[i].first + " " + reported[i].second + " (installed " + dists[i].version + ")");
    if (!stale.empty()) {
        std::string list;
        for (std::size_t i = 0; i < stale.size(); ++i) list += (i ? ", " : "") + stale[i];
        throw std::runtime_error("the compilation report names other versions than the build environment has: " + list);
    }
    // File paths in the notices are shown relative to the bundle when there is one, otherwise to
    // program_dir. The display root has to contain program_dir, because scan_lgpl throws for a
    // file that lies outside it.
    auto bundle = bundle_of(program_dir);
    LgplScan scan = scan_lgpl(program_dir, scan_mapping(dists), bundle.value_or(program_dir), "darwin", s);
    // Findings from the files and from the metadata are joined before the test, so a single
    // exception carries both.
    std::vector<std::string> problems = scan.problems;
    for (auto& p : gnu_licence_problems(dists, s)) problems.push_back(std::move(p));
    if (!problems.empty()) {
        std::string message = "third-party notices incomplete (LGPL/GPL):";
        for (const auto& p : problems) message += "\n  " + p;
        throw std::runtime_error(message);
    }
    NoticesInput in;
    in.app_version = app_version;
    in.build = build;
    // The scan has no problems left at this point, since the throw above would have ended the run
    // otherwise.
    in.lgpl = scan;
    in.compiler_runtime = store.distribution(s.compiler_distribution);
    in.source_note = "Generated on " + today() + " from the compiler's compilation reports of this build.";
    return build_notices(dists, in, s);
}

// The kernel lists one line per mapping, and a library usually has several, so the set drops
// repeats while the vector keeps the order of first sight. If the maps file cannot be opened, the
// loop does not run and the list is empty.
std::vector<std::string> loaded_modules() {
    std::vector<std::string> out;
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> seen;
    std::string line;
    while (std::getline(maps, line)) {
        // The path runs from the first slash to the end of the line. Anonymous mappings and
        // entries such as [heap] have no slash and are skipped.
        auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        // A substring test rather than a suffix test, so that versioned names such as libfoo.so.6
        // count too.
        if (path.find(".so") == std::string::npos) continue;
        if (seen.insert(path).second) out.push_back(path);
    }
    return out;
}

// Goes from loaded modules to package names through the file lists, then from names to
// distributions. Unlike notices_for_build, it turns a failed lookup or scan into a shorter result
// instead of an error, and it does not throw for problems that the scan records.
std::string notices_for_current_process(const PackageMetadata* metadata, const NoticesSettings& s) {
    DpkgMetadata dpkg;
    const PackageMetadata& store = metadata ? *metadata : dpkg;
    std::map<std::string, std::vector<std::string>> packages;
    try {
        packages = store.packages_distributions();
    } catch (...) {
        packages.clear();
    }
    std::set<std::string> names;
    for (const auto& module : loaded_modules()) {
        // The package lists may name a library by its resolved path or, on
        // merged-/usr systems, without the /usr prefix.
        std::vector<std::string> candidates{module};
        std::error_code ec;
        // The error code overload is used so that a path which no longer resolves leaves just the
        // mapped name as a candidate instead of throwing.
        auto real = std::filesystem::canonical(module, ec);
        if (!ec) candidates.push_back(real.string());
        // The count n is fixed before the loop, so the entries appended here are not visited
        // again. Indexes are used because push_back may move the vector's storage. For example,
        // /usr/lib/libx.so.1 adds /lib/libx.so.1.
        for (std::size_t i = 0, n = candidates.size(); i < n; ++i)
            if (candidates[i].rfind("/usr/", 0) == 0) candidates.push_back(candidates[i].substr(4));
        // The loop stops at the first candidate that is found, with the mapped path tried before
        // the resolved one. If none matches, the last find leaves the iterator at end, which the
        // test below reads as no owner.
        auto it = packages.end();
        for (const auto& c : candidates)
            if ((it = packages.find(c)) != packages.end()) break;
        if (it != packages.end()) names.insert(it->second.begin(), it->second.end());
    }
    std::vector<Distribution> dists;
    // A lookup that fails leaves its component out; the notices still open.
    for (const auto& name : names) {
        // The try block sits inside the loop so that one failing lookup does not lose the names
        // after it.
        try {
            if (auto d = store.distribution(name)) dists.push_back(*d);
        } catch (...) {
        }
    }
    NoticesInput in;
#ifdef TARVO_VERSION
    in.app_version = TARVO_VERSION;
#endif
    // The Qt scan has a try block of its own: if the lookup or the scan throws, the notices are
    // built without the LGPL part.
    try {
        // The folder that holds the Qt packaging's Core library is the root.
        std::optional<Distribution> qt;
        if (!s.qt_distributions.empty()) qt = store.distribution(s.qt_distributions[0]);
        std::optional<std::filesystem::path> root;
        // Listed files are relative to the distribution's location. The first one with .so in its
        // name settles the folder to scan.
        if (qt && qt->files)
            for (const auto& f : *qt->files)
                if (f.filename().string().find(".so") != std::string::npos) {
                    root = qt->location / f.parent_path();
                    break;
                }
        // The parent serves as display root, so shown paths begin with the scanned folder's own
        // name: scanning /usr/lib/x shows x/libfoo.so.
        if (root) in.lgpl = scan_lgpl(*root, scan_mapping(dists), root->parent_path(), "darwin", s);
    } catch (...) {
        in.lgpl.reset();
    }
    in.source_note =
        "Development run: generated from the modules loaded in this process; a packaged build lists exactly what it ships.";
    return build_notices(dists, in, s);
}

// ---- Debian's package database --------------------------------------------------

DpkgMetadata::DpkgMetadata(std::filesystem::path root) : _root(std::move(root)) {}

// Reads the status file one stanza at a time and lets finish decide at each blank line. An
// unreadable database throws, while a package that is unknown or not installed gives nullopt, so
// callers can tell the two apart.
std::optional<Distribution> DpkgMetadata::distribution(const std::string& name) const {
    std::ifstream status(_root / "var/lib/dpkg/status");
    if (!status) throw std::runtime_error("cannot read the package database");
    std::string line, package, version, homepage, state;
    // Works on the field variables captured by reference, so it must run before they are cleared
    // for the next stanza.
    auto finish = [&]() -> std::optional<Distribution> {
        // The leading space matters: "install ok installed" matches, but "not-installed" and
        // "half-installed" do not, as a hyphen comes before the word there.
        if (package != name || state.find(" installed") == std::string::npos) return std::nullopt;
        Distribution d;
        d.version = version;
        d.location = _root;
        // Kept relative, because joining an absolute path to _root would discard _root. For the
        // same reason the listed files below lose their leading slash.
        d.metadata_dir = std::filesystem::path("usr/share/doc") / package;
        d.metadata.add("Name", package);
        if (!homepage.empty()) d.metadata.add("Home-page", homepage);
        const auto copyright = d.metadata_dir / "copyright";
        // The text is read through the stream's buffer, which leaves the state of c untouched, so
        // the later test of c still tells whether the file was opened.
        std::ifstream c(_root / copyright, std::ios::binary);
        if (c) {
            std::ostringstream text;
            text << c.rdbuf();
            add_copyright_fields(d.metadata, text.str());
            d.metadata.add("License-File", "copyright");
        }
        std::vector<std::filesystem::path> files;
        // A list file may carry an architecture after the package name, as in libx:amd64.list.
        // Each variant that exists adds its files, and one that does not exist yields no lines.
        for (const char* suffix : {"", ":amd64", ":arm64", ":i386"}) {
            std::ifstream list(_root / "var/lib/dpkg/info" / (package + suffix + ".list"));
            std::string f;
            while (std::getline(list, f))
                if (!f.empty() && f != "/.") files.emplace_back(std::filesystem::path(f).relative_path());
        }
        // A doc folder that is a link to another package's leaves the
        // copyright file out of the list.
        if (c && std::find(files.begin(), files.end(), copyright) == files.end()) files.push_back(copyright);
        d.files = std::move(files);
        return d;
    };
    while (std::getline(status, line)) {
        if (line.empty()) {
            // A stanza with the right name but another state gives nullopt, and the search goes on
            // to later stanzas.
            if (auto d = finish()) return d;
            package.clear(), version.clear(), homepage.clear(), state.clear();
            continue;
        }
        if (line.rfind("Package: ", 0) == 0) package = line.substr(9);
        else if (line.rfind("Version: ", 0) == 0) version = line.substr(9);
        else if (line.rfind("Homepage: ", 0) == 0) homepage = line.substr(10);
        else if (line.rfind("Status: ", 0) == 0) state = line.substr(8);
    }
    // Covers a last stanza that is not followed by a blank line. After a trailing blank line the
    // fields are empty and do not match a non-empty name.
    return finish();
}

// Maps each listed path containing .so to the packages that list it. Keys keep their leading
// slash, which is the form loaded_modules returns. A folder that cannot be opened gives an empty
// map, because the error code overload then yields an end iterator.
std::map<std::string, std::vector<std::string>> DpkgMetadata::packages_distributions() const {
    std::map<std::string, std::vector<std::string>> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(_root / "var/lib/dpkg/info", ec)) {
        if (entry.path().extension() != ".list") continue;
        // The stem of libx:amd64.list is libx:amd64, and cutting at the colon leaves libx, the
        // name that distribution looks for. Without a colon, find returns npos and the whole stem
        // stays.
        std::string package = entry.path().stem().string();
        package = package.substr(0, package.find(':'));
        std::ifstream list(entry.path());
        std::string f;
        while (std::getline(list, f))
            if (f.find(".so") != std::string::npos) out[f].push_back(package);
    }
    return out;
}

}  // namespace tarvo::utils
