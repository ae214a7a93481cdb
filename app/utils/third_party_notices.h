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
struct NoticesSettings {
    std::string offer_company = "Pelsa";
    std::string offer_contact = "opensource@pelsa.app";
    // Normalised names of the packages that bring Qt in: main, essential
    // modules, add-on modules, generator runtime.
    std::vector<std::string> qt_distributions = {"libqt6core6", "libqt6gui6", "libqt6multimedia6", "libqt6svg6"};
    std::string qt_docs_site = "https://doc.qt.io";
    std::string binding_product = "the Qt C++ libraries";
    std::string binding_short = "Qt 6";
    std::string binding_prebuilt = "Debian packages";
    std::string runtime_product = "GNU C Library";
    std::string runtime_interpreter = "ELF program (ld.so)";
    std::string runtime_version = std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__) + ".0";
    std::string runtime_docs_site = "https://sourceware.org/glibc/manual";
    std::vector<std::filesystem::path> runtime_licence_files = {"/usr/share/doc/libc6/copyright"};
    std::string runtime_licence_reference =
        "The GNU C Library is licensed under the LGPL-2.1-or-later: https://www.gnu.org/licenses/lgpl-2.1.html";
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

// ---- records -----------------------------------------------------------------

// An installed component package as its package metadata describes it.
struct Distribution {
    std::optional<std::string> name;
    std::string version;
    std::string license_expression;
    std::string license;
    std::vector<std::string> classifiers;
    std::string project_url;
    // Licence files of its metadata folder: (file name, path).
    std::vector<std::pair<std::string, std::filesystem::path>> licence_paths;
    // Where its files lie (a package's own location in the environment).
    std::vector<std::filesystem::path> files;
};

struct LgplComponent {
    std::string name;
    std::string version;
    std::string licence;
    std::string linkage = "dynamic";
    std::vector<std::string> where;
    std::vector<std::string> source;
    std::optional<std::string> note;
    std::string relink;
};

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

// ---- services ------------------------------------------------------------------

std::string normalize(const std::string& name);
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& program_dir);
std::filesystem::path notices_path(const std::filesystem::path& program_dir);
std::vector<std::string> listing(std::vector<std::string> texts, std::size_t limit = 24);
std::vector<std::string> ffmpeg_sources(const std::string& ffmpeg_version, const std::string& qt_version,
                                        const NoticesSettings& settings = default_notices_settings());
std::string gnu_licence(const Distribution& d);
std::string license_summary(const Distribution& d);
std::vector<std::pair<std::string, std::string>> license_files(const Distribution& d);
std::string distribution_notice(const Distribution& d);
std::string interpreter_license_text(const NoticesSettings& settings = default_notices_settings());
// Throws std::runtime_error when a licence text cannot be read.
std::vector<std::string> gnu_texts(const NoticesSettings& settings = default_notices_settings());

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

// Every regular file under `root`, symbolic links left out, sorted by path.
std::vector<std::filesystem::path> regular_files(const std::filesystem::path& root);

// The Qt scan runs first and sets qt_version and the Qt components; it lies
// outside this module and is passed in (none: no Qt is pinned).
using QtScan = std::function<void(LgplScan&, const std::vector<std::filesystem::path>& files, const ShownPath& shown,
                                  const std::map<std::string, std::string>& distributions)>;

LgplScan scan_lgpl(const std::filesystem::path& root, const std::map<std::string, std::string>& distributions,
                   const std::optional<std::filesystem::path>& display_root = std::nullopt,
                   const std::string& system = "darwin", const QtScan& qt_scan = {},
                   const NoticesSettings& settings = default_notices_settings());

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
                              const QtScan& qt_scan = {}, const NoticesSettings& settings = default_notices_settings());

// Loaded shared libraries of this process (from /proc/self/maps on Linux).
std::vector<std::string> loaded_modules();

std::string notices_for_current_process(const PackageMetadata* metadata = nullptr, const QtScan& qt_scan = {},
                                        const NoticesSettings& settings = default_notices_settings());

// The shipped notices file for the running program, or on a read failure the
// notices of the running process.
std::string load_notices_text(const std::filesystem::path& program_dir);

}  // namespace tarvo::utils
