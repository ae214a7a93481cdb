#pragma once
// Licence notices of the build: the text of THIRD_PARTY_NOTICES.txt with the
// package notices, the written offer of the LGPL libraries' source and the
// GNU licence texts. Plain C++ with no Qt and none of the application's
// services, so that the release build step can run it outside the program.
#include "app/utils/packaged_runtime.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::utils {

// ---- settings of the build ---------------------------------------------------

inline const std::string RULE(78, '-');
inline constexpr int OFFER_YEARS = 3;
inline constexpr const char* OFFER_TITLE = "Source code of the LGPL libraries: written offer";
inline constexpr const char* RESIGN =
    "On macOS, sign the bundle again afterwards (for example ad hoc: codesign --force --deep --sign - Tarvo.app).";

// Product names and addresses the document names; build settings.
//
// The build links Debian's shared libraries, so a "component" is a Debian
// package: its record comes from the package database and the package's
// machine-readable copyright file, and Qt arrives through Debian's Qt 6
// packages, which play the part of a binding release around upstream Qt.
struct NoticesSettings {
    std::string offer_company = "Pelsa";
    std::string offer_contact = "opensource@pelsa.app";
    // Normalised names of Debian's Qt 6 packages the build links, all built
    // from one source package (so of one version): the main package, the
    // essential modules, the add-on modules and the support library.
    std::vector<std::string> qt_distributions = {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6"};
    std::string qt_docs_site = "https://doc.qt.io";
    std::string qt_download_server = "https://download.qt.io";
    // How the document names that packaging.
    std::string binding_product = "Debian's Qt 6 packages";
    std::string binding_short = "Qt 6";
    std::string binding_prebuilt = "Debian packages";
    std::string binding_project = "Debian Qt 6";
    std::string binding_display_name = "qt6-base";
    std::string binding_source_package = "qt6-base";
    std::string binding_entry_name = "Debian's Qt 6 packages (qt6-base: libqt6core6 and libqt6network6)";
    std::string binding_main_and_support = "libqt6core6 and libqt6network6";
    std::string binding_distribution_packages = "Debian binary packages";
    std::string binding_loaded_as = "shared libraries";
    std::string debian_archive = "https://deb.debian.org";
    std::string debian_snapshots = "https://snapshot.debian.org";
    // Folder names that hold Qt's own tree in a library folder (Debian keeps
    // the plug-ins under qt6/plugins/<family>).
    std::vector<std::string> binding_packages = {"qt6", "qt6-base"};
    // File-name stems of the packaging's own libraries (it has none apart
    // from Qt's), and the tag of extension modules in their names.
    std::vector<std::string> binding_library_names = {"qt6-base"};
    std::string binding_module_tag = "cpython";
    std::string runtime_product = "GNU C Library";
    std::string runtime_interpreter = "ELF program (ld.so)";
    std::string runtime_version = std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__) + ".0";
    std::string runtime_docs_site = "https://sourceware.org/glibc/manual";
    // The runtime's own licence files, tried in order.
    std::vector<std::filesystem::path> runtime_licence_files = {"/usr/share/doc/libc6/copyright",
                                                                "/usr/share/doc/libc-bin/copyright"};
    std::string runtime_spdx = "LGPL-2.1-or-later";
    std::string runtime_licence_url = "https://www.gnu.org/licenses/lgpl-2.1.html";
    std::string compiler_product = "GCC";
    std::string compiler_distribution = "libstdc++6";
    std::string ffmpeg_download_server = "https://ffmpeg.org";
    std::string code_host = "https://github.com";
    std::string qt_code_browser = "https://code.qt.io";
    std::string numeric_package = "numpy";
    // Prefix under which that package's OpenBLAS builds name their library.
    std::string scientific_package = "scipy";
    std::string openblas_builder = "MacPython/openblas-libs";
    std::string gcc_port_tree = "https://github.com/iains/gcc-11-branch/tree/";
    std::string gnu_release_server = "https://ftp.gnu.org";
    // Folder of the GNU licence texts (LGPL-3.0.txt, GPL-3.0.txt, LGPL-2.1.txt).
    std::filesystem::path licence_texts_dir = application_package_path() / "assets" / "licenses";
    std::string qt_third_party_url() const { return qt_docs_site + "/qt-6/licenses-used-in-qt.html"; }
};

const NoticesSettings& default_notices_settings();

inline constexpr const char* NOTICES_FILE_NAME = "THIRD_PARTY_NOTICES.txt";
inline constexpr const char* NOTICES_DIR = "app/licenses";

// ---- records -----------------------------------------------------------------

// Named text fields of a component's metadata; a field may repeat.
class MetadataRecord {
public:
    MetadataRecord() = default;
    MetadataRecord(std::initializer_list<std::pair<std::string, std::string>> fields) : _fields(fields) {}
    void add(std::string field, std::string value) { _fields.emplace_back(std::move(field), std::move(value)); }
    // The first value of the field, or none.
    std::optional<std::string> get(const std::string& field) const;
    // Every value of the field in record order.
    std::vector<std::string> get_all(const std::string& field) const;

private:
    std::vector<std::pair<std::string, std::string>> _fields;
};

// One installed software package with its metadata record and file list.
// Fields read: Name, License-Expression, License, Classifier, Home-page,
// Project-URL, License-File. A Debian package gives Name, Home-page (its
// Homepage), License-Expression (the licence of its copyright file's
// "Files: *" paragraph), Classifier ("License :: " and every other licence
// the copyright file names) and License-File "copyright".
struct Distribution {
    MetadataRecord metadata;
    std::string version;
    // Installed files relative to `location`; none when none were recorded.
    std::optional<std::vector<std::filesystem::path>> files;
    std::filesystem::path location;
    // The record's own folder among the files (Debian: usr/share/doc/<name>);
    // empty: the first folder whose name ends in ".dist-info".
    std::filesystem::path metadata_dir;

    std::optional<std::string> name() const { return metadata.get("Name"); }
};

// One LGPL library family of a build as the written offer lists it.
struct LgplComponent {
    std::string name;
    std::string version;
    std::string licence;
    std::string linkage = "dynamic";
    std::vector<std::string> where;
    std::vector<std::string> source;
    std::string relink;
    // Missing reads as empty.
    std::optional<std::string> note;
};

// The LGPL libraries of a build, pinned for the written offer, and what
// stops the build.
struct LgplScan {
    std::vector<LgplComponent> components;
    std::vector<std::string> problems;
    std::string qt_version;
    std::string ffmpeg_version;
    std::vector<std::string> ffmpeg_files;
};

// The store of installed package metadata.
class PackageMetadata {
public:
    virtual ~PackageMetadata() = default;
    // None when no such distribution is installed; other failures throw.
    virtual std::optional<Distribution> distribution(const std::string& name) const = 0;
    // Map from a loaded file (a module) to the distributions that provide it.
    virtual std::map<std::string, std::vector<std::string>> packages_distributions() const = 0;
};

// Debian's package database (/var/lib/dpkg) as the metadata store.
class DpkgMetadata final : public PackageMetadata {
public:
    explicit DpkgMetadata(std::filesystem::path root = "/");
    std::optional<Distribution> distribution(const std::string& name) const override;
    std::map<std::string, std::vector<std::string>> packages_distributions() const override;

private:
    std::filesystem::path _root;
};

// The fields a Debian machine-readable copyright file gives a record
// (License-Expression, Classifier); nothing for a free-form file without
// licence references.
void add_copyright_fields(MetadataRecord& record, const std::string& copyright_text);
// A DEP-5 licence short-name line ("LGPL-3 or GPL-2", "A, and B or C") as
// a licence expression.
std::string dep5_expression(const std::string& short_names);

// ---- classification --------------------------------------------------------------

// 0: no GNU obligation, 1: LGPL, 2: GPL (the Affero GPL included).
int gnu_rank(const std::string& text);
// The least obligation a licence expression allows: OR takes the lightest
// alternative, AND the heaviest part.
int expression_rank(const std::string& expression);
// "", "LGPL" or "GPL".
std::string gnu_licence(const Distribution& d);
std::string license_summary(const Distribution& d);
std::string normalize(const std::string& name);

// ---- notices file -------------------------------------------------------------------

std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& program_dir);
std::filesystem::path notices_path(const std::filesystem::path& program_dir);
// Where the build put the notices for this program.
std::filesystem::path bundled_notices_path();
// The shipped notices file (strict UTF-8, line ends made LF; a decoding
// error throws), or, when it cannot be read, the notices of this process.
std::string load_notices_text();
// The same for a given notices file and development-run fallback.
std::string load_notices_text_from(const std::filesystem::path& file, const std::function<std::string()>& fallback);

// ---- component notices --------------------------------------------------------------

std::string home_page(const Distribution& d);
// (name inside the metadata folder, text) of each licence file it ships.
std::vector<std::pair<std::string, std::string>> license_files(const Distribution& d);
std::string distribution_notice(const Distribution& d);
// Throws std::invalid_argument when a readable file is not UTF-8.
std::string interpreter_license_text(const NoticesSettings& settings = default_notices_settings());
// Throws std::runtime_error when a licence text cannot be read.
std::vector<std::string> gnu_texts(const NoticesSettings& settings = default_notices_settings());

// ---- scan record helpers ----------------------------------------------------------------

std::vector<std::string> listing(std::vector<std::string> texts, std::size_t limit = 24);
// The first Qt build description's version in the file ("" when none).
std::string qt_version_of(const std::filesystem::path& core);
std::optional<std::string> qt_module(const std::string& file_name);
// A packaging release cut to the Qt release it wraps: epoch and Debian
// revision dropped, then the first three fields.
std::string qt_release(const std::string& version);
std::vector<std::string> qt_sources(const std::string& qt_version,
                                    const NoticesSettings& settings = default_notices_settings());
std::vector<std::string> binding_sources(const std::string& binding_version,
                                         const NoticesSettings& settings = default_notices_settings());
std::vector<std::string> ffmpeg_sources(const std::string& ffmpeg_version, const std::string& qt_version,
                                        const NoticesSettings& settings = default_notices_settings());
bool is_qt_lgpl_module(const std::string& module);

// Wrapping at `width` code points; hyphen mode may break after a hyphen
// between two letters on each side.
std::vector<std::string> wrap_text(const std::string& text, std::size_t width, bool hyphens = false);

// ---- the document ----------------------------------------------------------------

std::string release_name(const std::string& app_version, const std::string& build);

std::vector<std::string> written_offer(const std::vector<LgplComponent>& components, const std::string& app_version = "",
                                       const std::string& build = "",
                                       const NoticesSettings& settings = default_notices_settings(),
                                       int offer_years = OFFER_YEARS);

struct NoticesInput {
    std::string app_version;
    std::string build;
    std::optional<LgplScan> lgpl;
    std::optional<Distribution> compiler_runtime;
    std::string source_note;
};

std::string build_notices(const std::vector<Distribution>& distributions, const NoticesInput& input = {},
                          const NoticesSettings& settings = default_notices_settings());

// ---- library scans -------------------------------------------------------------------

using ShownPath = std::function<std::string(const std::filesystem::path&)>;

void scan_ffmpeg(LgplScan& scan, const std::vector<std::filesystem::path>& libraries, const ShownPath& shown,
                 const NoticesSettings& settings = default_notices_settings());
void scan_libquadmath(LgplScan& scan, const std::vector<std::filesystem::path>& libraries,
                      const std::vector<std::filesystem::path>& files, const ShownPath& shown,
                      const std::string& system, const std::map<std::string, std::string>& distributions,
                      const NoticesSettings& settings = default_notices_settings());
bool is_ffmpeg_library(const std::string& file_name);
bool is_quadmath_library(const std::string& file_name);
bool is_gnu_library(const std::string& file_name);

// Every regular file under `root`, symbolic links left out, sorted by path.
std::vector<std::filesystem::path> regular_files(const std::filesystem::path& root);

// Qt's libraries, plug-ins and packaging files: pins the Qt version, checks
// modules and plug-in families, appends the Qt and packaging entries and
// returns the files they cover.
std::set<std::filesystem::path> scan_qt(LgplScan& scan, const std::vector<std::filesystem::path>& files,
                                        const ShownPath& shown, const std::map<std::string, std::string>& distributions,
                                        const NoticesSettings& settings = default_notices_settings());

// Distributions in iteration order; a later name that normalises alike wins.
LgplScan scan_lgpl(const std::filesystem::path& root, const std::vector<std::pair<std::string, std::string>>& distributions,
                   const std::optional<std::filesystem::path>& display_root = std::nullopt,
                   const std::string& system = "darwin", const NoticesSettings& settings = default_notices_settings());

// ---- entries -----------------------------------------------------------------------------

// Name to version of every "distribution" element, in order of first
// occurrence; a later version replaces an earlier one in place.
std::vector<std::pair<std::string, std::string>> report_distributions(
    const std::vector<std::filesystem::path>& report_paths);
std::vector<std::string> gnu_licence_problems(const std::vector<Distribution>& dists,
                                              const NoticesSettings& settings = default_notices_settings());

// Throws std::runtime_error with the reason when the build must stop.
std::string notices_for_build(const std::vector<std::filesystem::path>& report_paths,
                              const std::filesystem::path& program_dir, const std::string& app_version = "",
                              const std::string& build = "", const PackageMetadata* metadata = nullptr,
                              const NoticesSettings& settings = default_notices_settings());

// Loaded shared libraries of this process (from /proc/self/maps on Linux).
std::vector<std::string> loaded_modules();

std::string notices_for_current_process(const PackageMetadata* metadata = nullptr,
                                        const NoticesSettings& settings = default_notices_settings());

}  // namespace tarvo::utils
