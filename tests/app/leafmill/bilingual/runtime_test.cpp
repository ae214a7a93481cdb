/*
 * Checks where model_cache_dir looks for the model folder: two environment variables first, then
 * the same two names in the root's .env.local, and last a default folder under the root. Each test
 * clears or sets both variables itself and restores them through guards, because the environment
 * is shared by the whole process. Settings files are written into temporary roots that are removed
 * afterwards. A settings path that is no file falls back to the default, while an unreadable file
 * raises an error.
 */
#include "app/leafmill/bilingual/runtime.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using leafmill::bilingual::runtime::model_cache_dir;

namespace {

constexpr const char* FIRST = "ZYL_BILINGUAL_EMBEDDING_MODEL_DIR";
constexpr const char* SECOND = "ZYL_DIALOGUE_EMBEDDING_MODEL_DIR";

// Remembers a variable for the length of a test and puts it back at the end, removing it if it was
// unset before. The name is kept as a pointer, so it has to outlive the guard, as the constants
// above do.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : _name(name) {
        if (const char* v = std::getenv(name)) _old = v;
    }
    ~EnvGuard() {
        if (_old) ::setenv(_name, _old->c_str(), 1);
        else ::unsetenv(_name);
    }
    void set(const std::optional<std::string>& value) const {
        if (value) ::setenv(_name, value->c_str(), 1);
        else ::unsetenv(_name);
    }

private:
    const char* _name;
    std::optional<std::string> _old;
};

struct TempRoot {
    fs::path path;
    TempRoot() {
        std::random_device rd;
        // Two random numbers in the name keep test runs at the same time out of each other's
        // folders.
        path = fs::temp_directory_path() / ("model-folder-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempRoot() {
        std::error_code ec;
        // Gives back the owner's access that a test may have taken from the settings file. Errors
        // go to ec, so a root without that file does not make the destructor throw.
        fs::permissions(path / ".env.local", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    void settings(const std::string& bytes) const {
        std::ofstream(path / ".env.local", std::ios::binary | std::ios::trunc) << bytes;
    }
};

}  // namespace

TEST(BilingualModelFolder, Lookup) {
    EnvGuard first(FIRST), second(SECOND);
    struct Case {
        const char* name;
        // An unset value removes the variable, so nothing from the previous case stays behind.
        std::optional<std::string> first, second;
        std::optional<std::string> settings;  // none: no file
        std::string expected;                 // empty: the default folder
    } cases[] = {
        {"both set: first wins", "/m/one", "/m/two", std::nullopt, "/m/one"},
        {"first blank: second, file not read", "   ", "/m/two", std::string("\xff"), "/m/two"},
        {"spaces trimmed", "  /m/spaced \t", std::nullopt, std::nullopt, "/m/spaced"},
        {"unicode spaces trimmed", "\xe3\x80\x80/m/ideo\xe2\x80\x83", std::nullopt, std::nullopt, "/m/ideo"},
        {"name order beats line order", std::nullopt, std::nullopt,
         std::string(SECOND) + "=/s/two\n" + FIRST + "=/s/one\n", "/s/one"},
        {"environment beats file", std::nullopt, "/env/two", std::string(FIRST) + "=/s/one\n", "/env/two"},
        {"spaces around name and sign, later = kept", std::nullopt, std::nullopt,
         std::string("  ") + FIRST + "  =  a=b  \n", "a=b"},
        {"double quotes", std::nullopt, std::nullopt, std::string(FIRST) + "=\" x y \"\n", " x y "},
        {"single and mismatched quotes", std::nullopt, std::nullopt, std::string(FIRST) + "='\"x'\n", "x"},
        {"later line wins even empty", std::nullopt, std::nullopt,
         std::string(FIRST) + "=/s/one\r\n" + FIRST + "=''\r\n" + SECOND + "=/s/two", "/s/two"},
        {"prefixed names not recognised", std::nullopt, std::nullopt,
         std::string("# ") + FIRST + "=/no\nexport " + FIRST + "=/no\n", ""},
        {"separators split lines", std::nullopt, std::nullopt,
         std::string("x=1\xe2\x80\xa8") + FIRST + "=/sep\x0b", "/sep"},
        {"neither name", std::nullopt, std::nullopt, std::string("OTHER=1\n"), ""},
        {"no file", std::nullopt, std::nullopt, std::nullopt, ""},
        {"relative kept", std::nullopt, std::nullopt, std::string(SECOND) + "=rel/dir\n", "rel/dir"},
        {"lower-case name", std::nullopt, std::nullopt, std::string("zyl_bilingual_embedding_model_dir=/x\n"), ""},
    };
    for (const auto& c : cases) {
        TempRoot root;
        first.set(c.first);
        second.set(c.second);
        if (c.settings) root.settings(*c.settings);
        // A relative value is expected exactly as written and is not joined to the root.
        fs::path expected = c.expected.empty() ? root.path / "pretrained_models" / "distiluse-onnx" : fs::path(c.expected);
        EXPECT_EQ(model_cache_dir(root.path), expected) << c.name;
    }
}

TEST(BilingualModelFolder, SettingsThatAreNotAFile) {
    EnvGuard first(FIRST), second(SECOND);
    first.set(std::nullopt);
    second.set(std::nullopt);
    TempRoot root;
    const fs::path fallback = root.path / "pretrained_models" / "distiluse-onnx";
    // A directory of that name, and below it a link to nothing, count as no settings and raise no
    // error.
    fs::create_directory(root.path / ".env.local");
    EXPECT_EQ(model_cache_dir(root.path), fallback);
    fs::remove(root.path / ".env.local");
    fs::create_symlink(root.path / "nowhere", root.path / ".env.local");
    EXPECT_EQ(model_cache_dir(root.path), fallback);
    // A link to a real file counts as that file.
    fs::remove(root.path / ".env.local");
    std::ofstream(root.path / "real") << FIRST << "=/linked\n";
    fs::create_symlink(root.path / "real", root.path / ".env.local");
    EXPECT_EQ(model_cache_dir(root.path), fs::path("/linked"));
}

TEST(BilingualModelFolder, UnreadableSettingsReachTheCaller) {
    EnvGuard first(FIRST), second(SECOND);
    // With either variable set the file would not be read, and the errors expected below could not
    // occur.
    first.set(std::nullopt);
    second.set(std::nullopt);
    TempRoot root;
    // Bytes that are not UTF-8, even on a line that sets nothing.
    root.settings(std::string("junk=\xff\xfe\n") + FIRST + "=/ok\n");
    // The valid line after the bad one does not help: the text is decoded as a whole before a line
    // is used.
    EXPECT_THROW(model_cache_dir(root.path), leafmill::text::EncodingError);
    // The superuser can read a file whatever its permission bits say, so this part would fail when
    // run as root.
    if (::geteuid() != 0) {
        root.settings(std::string(FIRST) + "=/ok\n");
        fs::permissions(root.path / ".env.local", fs::perms::none);
        EXPECT_THROW(model_cache_dir(root.path), fs::filesystem_error);
    }
}
