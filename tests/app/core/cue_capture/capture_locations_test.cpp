/*
 * Checks the building blocks of cue capture: run ids and withdrawal, file locations, the install
 * key, log wording, link tests and rounding. script_key creates the key file on first use and
 * derives a key per script from its 32 bytes, so the same script id gives the same result until
 * the file is damaged or removed. The tests that touch a key do so in a temporary directory of
 * their own.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/core/cue_capture/capture_locations.h"
#include "app/core/cue_capture/capture_run.h"
#include "app/core/cue_capture/cue_capture_common.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace cc = tarvo::core::cue_capture;
namespace fs = std::filesystem;

namespace {

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}
// Looks for leftovers named after the key plus a dot. rfind from position 0 can match only at the
// start, which makes it a prefix test, and the key file itself lacks the dot and does not count.
bool has_tmp_sibling(const fs::path& key) {
    for (const auto& e : fs::directory_iterator(key.parent_path()))
        if (e.path().filename().string().rfind(key.filename().string() + ".", 0) == 0) return true;
    return false;
}

}  // namespace

// Each withdrawal raises the generation by one, and a run built without a key path reports none.
TEST(CaptureRun, RunIdsAreFreshHex) {
    cc::CaptureRun a, b;
    EXPECT_NE(a.run_id, b.run_id);
    EXPECT_TRUE(cc::is_session_dir_name(a.run_id));
    EXPECT_EQ(a.generation.load(), 0);
    a.withdraw();
    EXPECT_EQ(a.generation.load(), 1);
    EXPECT_FALSE(a.key_path.has_value());
}

TEST(CaptureLocations, PathsCreateNothing) {
    tarvo::testing::TempHome home;
    const fs::path before = fs::path(home.path().toStdString());
    // Walks the whole home tree, so a folder created at any depth would change the count.
    const auto count = [&] { return std::distance(fs::recursive_directory_iterator(before), {}); };
    const auto n = count();
    EXPECT_EQ(cc::capture_root().filename(), "cue_timing_sessions");
    EXPECT_EQ(cc::upload_root().filename(), "cue_capture_upload");
    EXPECT_EQ(cc::install_key_path().filename(), "cue_capture_install.key");
    EXPECT_EQ(cc::install_key_path().parent_path().filename(), "config");
    EXPECT_EQ(count(), n);
}

TEST(ScriptKey, CreatesKeyOnceWithOwnerOnlyMode) {
    QTemporaryDir dir;
    const fs::path key = fs::path(dir.path().toStdString()) / "config" / "cue_capture_install.key";
    const std::string first = cc::script_key(key, "uuid-1");
    ASSERT_TRUE(fs::exists(key));
    EXPECT_EQ(fs::file_size(key), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(has_tmp_sibling(key));
    // 16 bytes are 128 bits, and at 6 bits a character that takes 22 characters without padding.
    EXPECT_EQ(first.size(), 22u);
    for (char c : first) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    const std::string bytes = file_bytes(key);
    // A second call must read the existing file: the same result and unchanged bytes show that no
    // new key was written.
    EXPECT_EQ(cc::script_key(key, "uuid-1"), first);
    EXPECT_EQ(file_bytes(key), bytes);
    EXPECT_NE(cc::script_key(key, "uuid-2"), first);
    // Deleting the file loses the old key for good. The next call makes a new one, so the same
    // script id now gives another result.
    fs::remove(key);
    EXPECT_NE(cc::script_key(key, "uuid-1"), first);
}

TEST(ScriptKey, DamagedKeyIsReplaced) {
    QTemporaryDir dir;
    const fs::path key = fs::path(dir.path().toStdString()) / "cue_capture_install.key";
    // Empty, one byte short and one byte long: any size other than 32 counts as damaged and is
    // replaced.
    for (std::size_t size : {0u, 31u, 33u}) {
        write_bytes(key, std::string(size, 'x'));
        const std::string sk = cc::script_key(key, "u");
        EXPECT_EQ(fs::file_size(key), 32u) << size;
        // The same answer again shows that the replacement reached the disk and was not just used
        // in memory.
        EXPECT_EQ(cc::script_key(key, "u"), sk);
        EXPECT_FALSE(has_tmp_sibling(key));
    }
    // A valid key is used as it stands: HMAC-SHA-256 keyed by 32 zero bytes
    // over "u", first 16 bytes, URL-safe base64 (computed independently).
    write_bytes(key, std::string(32, '\0'));
    EXPECT_EQ(cc::install_key(key), std::string(32, '\0'));
    EXPECT_EQ(cc::script_key(key, "u"), "Zxb3tmjoAD2YUJXWoa9QWg");
}

// A folder at the key's path is neither replaced nor removed. The error goes to the caller, and no
// temporary file stays behind.
TEST(ScriptKey, FolderInPlaceOfKeyRaises) {
    QTemporaryDir dir;
    const fs::path key = fs::path(dir.path().toStdString()) / "cue_capture_install.key";
    fs::create_directory(key);
    EXPECT_THROW(cc::script_key(key, "u"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(key));
    EXPECT_FALSE(has_tmp_sibling(key));
}

// The flag decides whether detail is logged: with false the line ends in the bare type name, with
// true the path from the exception appears as well.
TEST(CaptureLogging, NamesTypeOnlyWithoutDetail) {
    tarvo::testing::LogCapture log;
    const fs::filesystem_error error("boom", fs::path("/secret/place"), std::make_error_code(std::errc::io_error));
    cc::log_problem(false, "Cue timing capture stopped", error);
    cc::log_problem(true, "Cue timing capture stopped", error);
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("Cue timing capture stopped: filesystem_error")) << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains("/secret/place"));
    EXPECT_TRUE(lines[1].contains("/secret/place"));
    EXPECT_TRUE(lines[0].contains("app.core.cue_timing_capture"));
}

TEST(IsLink, LinksAndMissingPaths) {
    QTemporaryDir dir;
    const fs::path root(dir.path().toStdString());
    fs::create_directory(root / "real");
    fs::create_directory_symlink(root / "real", root / "link");
    EXPECT_TRUE(cc::is_link(root / "link"));
    EXPECT_FALSE(cc::is_link(root / "real"));
    // A missing path throws and does not count as "not a link", so callers have to be ready for
    // the exception.
    EXPECT_THROW(cc::is_link(root / "missing"), fs::filesystem_error);
    // A session name is exactly 32 lowercase hex digits; upper case fails, and so do 31 digits.
    EXPECT_TRUE(cc::is_session_dir_name("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(cc::is_session_dir_name("0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(cc::is_session_dir_name("0123456789abcdef0123456789abcde"));
}

// A tie goes to the even neighbour, so 0.5 becomes 0 and 1.5 becomes 2. The first value is no tie
// and simply rounds up in the third place.
TEST(RoundPlaces, HalfEven) {
    EXPECT_EQ(cc::round_places(1234.567891, 3), 1234.568);
    EXPECT_EQ(cc::round_places(0.5, 0), 0.0);
    EXPECT_EQ(cc::round_places(1.5, 0), 2.0);
}
