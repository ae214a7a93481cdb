/*
 * Exercises the local save backend against real temporary folders: plain saves, checked replaces,
 * creation of files that must not exist yet, and the guarded replace with its rollback. A save
 * runs the caller's check before the commit and reports the size and time of what it wrote through
 * a list, which the tests compare with the file on disk. Counting folder entries afterwards shows
 * whether temporary files stay behind. The stream tests swap in a fake platform API, which has to
 * be taken out again before the fake goes out of scope.
 */
#include "app/core/autosave/save_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "app/core/autosave/save_records.h"
#include "app/core/autosave/windows_file_api.h"
#include "tests/app/core/autosave/autosave_test_support.h"

using namespace tarvo::core::autosave;
using autosave_test::entry_count;
using autosave_test::LogCapture;
using autosave_test::read_file;
using autosave_test::TempDir;
using autosave_test::write_file;
namespace fs = std::filesystem;

namespace {
constexpr const char* BACKEND_LOG = "app.core.autosave.save_backend";

// Modification time as one integer, the unit of WrittenIdentity's second value: 5 s and 20 ns give
// 5000000020.
std::int64_t mtime_ns(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}
}  // namespace

TEST(LocalFileBackend, RefusingCheckLeavesTargetAndReportsIdentity) {
    TempDir dir;
    write_file(dir.path / "a.qivs", "old");
    LogCapture log(BACKEND_LOG);
    std::vector<WrittenIdentity> ids;
    PreReplaceCheck check{[](const QString&) { return false; }, std::nullopt};
    LocalFileBackend backend;
    EXPECT_FALSE(backend.save_text(QStringLiteral("new"), dir.q("a.qivs"), &check, &ids));
    EXPECT_EQ(read_file(dir.path / "a.qivs"), "old");
    EXPECT_EQ(entry_count(dir.path), 1u);
    // The identity is reported even though nothing was committed, so a filled list is no sign of
    // success.
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(log.count(QtWarningMsg), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("替换前校验未通过")));
}

TEST(LocalFileBackend, CheckSeesTargetPathAndRenameCommits) {
    TempDir dir;
    write_file(dir.path / "a.qivs", "old");
    ::chmod((dir.path / "a.qivs").c_str(), 0600);
    QString seen;
    // The second pass replaces the file that the first pass wrote, now with the flag set to true;
    // both must commit the same way.
    for (std::optional<bool> flag : {std::optional<bool>(), std::optional<bool>(true)}) {
        PreReplaceCheck check{[&](const QString& p) {
                                  seen = p;
                                  return true;
                              },
                              flag};
        std::vector<WrittenIdentity> ids;
        ASSERT_TRUE(LocalFileBackend().save_text(QStringLiteral("新的\n"), dir.q("a.qivs"), &check, &ids));
        EXPECT_EQ(read_file(dir.path / "a.qivs"), "新的\n");
        EXPECT_EQ(seen, dir.q("a.qivs"));
        ASSERT_EQ(ids.size(), 1u);
        // Two characters of three bytes and a newline: 3 + 3 + 1 = 7.
        EXPECT_EQ(ids[0].first, 7);  // UTF-8 bytes
        EXPECT_EQ(ids[0].second, mtime_ns(dir.path / "a.qivs"));
        EXPECT_EQ(entry_count(dir.path), 1u);
    }
    struct stat st {};
    ::stat((dir.path / "a.qivs").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // kept as it was
}

TEST(LocalFileBackend, CreateIfAbsentThroughTheCheckFlag) {
    TempDir dir;
    int calls = 0;
    PreReplaceCheck check{[&](const QString&) {
                              ++calls;
                              return true;
                          },
                          false};
    std::vector<WrittenIdentity> ids;
    ASSERT_TRUE(LocalFileBackend().save_text(QStringLiteral("x"), dir.q("new.qivs"), &check, &ids));
    EXPECT_EQ(entry_count(dir.path), 1u);
    EXPECT_EQ(ids.at(0), (WrittenIdentity{1, mtime_ns(dir.path / "new.qivs")}));

    // A file that appears after the check is never replaced; the check hears of it again.
    calls = 0;
    LogCapture log(BACKEND_LOG);
    // The check itself writes the rival file during its first call, so the file appears between
    // that call and the commit. It returns true both times, so the refusal comes from the creation
    // step and not from the check.
    PreReplaceCheck racing{[&](const QString&) {
                               if (++calls == 1) write_file(dir.path / "late.qivs", "theirs");
                               return true;
                           },
                           false};
    EXPECT_FALSE(LocalFileBackend().save_text(QStringLiteral("mine"), dir.q("late.qivs"), &racing));
    EXPECT_EQ(read_file(dir.path / "late.qivs"), "theirs");
    EXPECT_EQ(calls, 2);
    // Losing this race is logged neither as a warning nor as critical, unlike a check that returns
    // false.
    EXPECT_EQ(log.count(QtWarningMsg) + log.count(QtCriticalMsg), 0);
    EXPECT_EQ(entry_count(dir.path), 2u);
}

TEST(LocalFileBackend, FoldersAndFailures) {
    TempDir dir;
    LocalFileBackend backend;
    ASSERT_TRUE(backend.save_text(QStringLiteral("deep"), dir.q("a/b//c/./d.qivs")));
    EXPECT_EQ(read_file(dir.path / "a/b/c/d.qivs"), "deep");

    write_file(dir.path / "blocker", "file, not folder");
    LogCapture log(BACKEND_LOG);
    // blocker is a regular file, so no folder can be made beneath it and the save fails with one
    // critical line.
    EXPECT_FALSE(backend.save_text(QStringLiteral("x"), dir.q("blocker/sub/x.qivs")));
    EXPECT_EQ(log.count(QtCriticalMsg), 1);
    EXPECT_EQ(entry_count(dir.path), 2u);

    // An unpaired surrogate cannot be written as UTF-8.
    const QString broken = QString(QChar(0xD800)) + QStringLiteral("x");
    EXPECT_FALSE(backend.save_text(broken, dir.q("s.qivs")));
    EXPECT_FALSE(fs::exists(dir.path / "s.qivs"));
    // A check that fails is a refused commit, never an error for the caller.
    PreReplaceCheck throwing{[](const QString&) -> bool { throw std::runtime_error("boom"); }, std::nullopt};
    EXPECT_FALSE(backend.save_text(QStringLiteral("x"), dir.q("t.qivs"), &throwing));
    EXPECT_EQ(entry_count(dir.path), 2u);  // a and blocker: s and t were never created
}

TEST(LocalFileBackend, SaveLoadListDelete) {
    TempDir dir;
    LocalFileBackend backend;
    Json data = Json::object();
    // b goes in before a so that the expected text shows insertion order being kept, with the
    // Chinese left unescaped and two spaces of indent.
    data["b"] = "中文";
    data["a"] = Json::array({1, 2});
    ASSERT_TRUE(backend.save(data, dir.q("d.json")));
    EXPECT_EQ(read_file(dir.path / "d.json"), "{\n  \"b\": \"中文\",\n  \"a\": [\n    1,\n    2\n  ]\n}");
    EXPECT_EQ(backend.load(dir.q("d.json")), data);

    Json bad = Json::object();
    bad["x"] = std::nan("");
    {
        LogCapture log(BACKEND_LOG);
        EXPECT_FALSE(backend.save(bad, dir.q("bad.json")));
        EXPECT_TRUE(log.contains(QStringLiteral("JSON 编码失败")));
    }
    EXPECT_FALSE(fs::exists(dir.path / "bad.json"));

    LogCapture log(BACKEND_LOG);
    EXPECT_FALSE(backend.load(dir.q("missing.json")));
    EXPECT_FALSE(backend.remove(dir.q("missing.json")));
    // One line from load and one from remove. Counted here, before the broken file is loaded, so
    // that load cannot change the total.
    EXPECT_EQ(log.count(QtCriticalMsg), 2);
    write_file(dir.path / "broken.json", "{not json");
    EXPECT_FALSE(backend.load(dir.q("broken.json")));

    EXPECT_TRUE(backend.list_versions(dir.q("missing.json")).isEmpty());
    EXPECT_EQ(backend.list_versions(dir.q(".//d.json")), QStringList{dir.q("d.json")});
    EXPECT_TRUE(backend.remove(dir.q("d.json")));
    EXPECT_FALSE(fs::exists(dir.path / "d.json"));
}

TEST(LocalFileBackend, DraftPathIsTheScriptStoreDraft) {
    // A slash in the id becomes an underscore, so a/b stays one folder name instead of two levels.
    const QString path = LocalFileBackend::draft_path_for(QStringLiteral("a/b"));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/script_store/a_b/draft.autosave.qivs"))) << path.toStdString();
    // An id made of dots and spaces leaves no usable folder name, so the fixed name unknown is
    // used.
    EXPECT_TRUE(LocalFileBackend::draft_path_for(QStringLiteral(" . . ")).endsWith(QStringLiteral("/unknown/draft.autosave.qivs")));
    EXPECT_EQ(LocalFileBackend::draft_path_for(std::nullopt, QStringLiteral("ts1")),
              LocalFileBackend::draft_path_for(QString(), QStringLiteral("ts1")));
}

TEST(NoopSyncAdapter, AnswersFixedValuesWithOneDebugLineEach) {
    LogCapture log(BACKEND_LOG);
    NoopSyncAdapter sync;
    sync.enqueue_change(QStringLiteral("/a"), QStringLiteral("d"));
    EXPECT_FALSE(sync.pull(QStringLiteral("d")));
    // Push reports success without creating the path, and the conflict below is settled in favour
    // of the first path.
    EXPECT_TRUE(sync.push(QStringLiteral("/nowhere/a"), QStringLiteral("d")));
    EXPECT_EQ(sync.resolve_conflict(QStringLiteral("/l"), QStringLiteral("/r"), QStringLiteral("d")),
              QStringLiteral("/l"));
    EXPECT_EQ(log.lines.size(), 4);
    EXPECT_EQ(log.count(QtDebugMsg), 4);
    EXPECT_FALSE(fs::exists("/nowhere/a"));
    EXPECT_TRUE(log.contains(QStringLiteral("NoopSyncAdapter.enqueue_change (noop): /a [d]")));
}

// ---- create-if-absent ----

TEST(CreateIfAbsent, NeverTouchesAnExistingEntry) {
    TempDir dir;
    write_file(dir.path / "Show.qivs", "theirs");
    const auto before = mtime_ns(dir.path / "Show.qivs");
    // Seeded with a made-up entry: a refusal because the target exists must clear the list,
    // whereas a successful creation appends to it, as the next test shows.
    std::vector<WrittenIdentity> ids{{1, 2}};
    LocalFileBackend backend;
    EXPECT_FALSE(backend.save_text_create_new(QStringLiteral("mine"), dir.q("Show.qivs"), &ids));
    EXPECT_EQ(read_file(dir.path / "Show.qivs"), "theirs");
    EXPECT_EQ(mtime_ns(dir.path / "Show.qivs"), before);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(entry_count(dir.path), 1u);

    // fs::exists() would follow the link and find nothing, but the name itself is taken, so
    // creation must refuse it.
    fs::create_symlink(dir.path / "nothing", dir.path / "dangling.qivs");
    EXPECT_FALSE(backend.save_text_create_new(QStringLiteral("x"), dir.q("dangling.qivs")));
}

TEST(CreateIfAbsent, CreatesFoldersAndAppendsIdentity) {
    TempDir dir;
    std::vector<WrittenIdentity> ids{{1, 2}};
    LocalFileBackend backend;
    ASSERT_TRUE(backend.save_text_create_new(QString(), dir.q("x/y/empty.qivs"), &ids));
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1], (WrittenIdentity{0, mtime_ns(dir.path / "x/y/empty.qivs")}));
    EXPECT_EQ(entry_count(dir.path / "x/y"), 1u);
}

TEST(CreateIfAbsent, ExactlyOneOfConcurrentCallersWins) {
    TempDir dir;
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    // Each thread uses its own backend, so a lock inside one object could not give this result.
    // The single remaining entry shows that the seven losers left no temporary files.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (LocalFileBackend().save_text_create_new(QString::number(i), dir.q("race.qivs"))) ++wins;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(entry_count(dir.path), 1u);
}

TEST(CreateIfAbsent, ExclusiveFallbackRefusesExistingTarget) {
    TempDir dir;
    LocalFileBackend backend;
    std::vector<WrittenIdentity> ids;
    ASSERT_TRUE(backend._create_new_exclusive("abc", dir.q("f.qivs"), &ids));
    EXPECT_EQ(read_file(dir.path / "f.qivs"), "abc");
    EXPECT_EQ(ids.at(0), (WrittenIdentity{3, mtime_ns(dir.path / "f.qivs")}));
    LogCapture log(BACKEND_LOG);
    EXPECT_FALSE(backend._create_new_exclusive("zzz", dir.q("f.qivs")));
    EXPECT_EQ(read_file(dir.path / "f.qivs"), "abc");
    EXPECT_TRUE(log.contains(QStringLiteral("目标已存在，放弃创建")));
}

// ---- guarded replace (the POSIX form of the platform calls) ----

namespace {
// Holds a target with outside content and, in the same folder, the replacement that is to take its
// place. The guarded replace swaps first and checks the displaced file afterwards. Its result is
// true for a commit, false for a refusal after the swap, and empty when the swap itself failed.
struct GuardedCase : ::testing::Test {
    TempDir dir;
    fs::path target = dir.path / "Show.qivs";
    fs::path replacement = dir.path / ".Show_tmp.tmp";
    void SetUp() override {
        write_file(target, "outside");
        write_file(replacement, "ours!");
    }
    // Must be read before the replace, because the replacement's name is gone once the swap is
    // done.
    WrittenIdentity ours() const {
        struct stat st {};
        ::stat(replacement.c_str(), &st);
        return {st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    std::size_t leftovers(const char* suffix) const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir.path))
            n += e.path().filename().string().ends_with(suffix);
        return n;
    }
};
}  // namespace

TEST_F(GuardedCase, AcceptedDisplacedVersionCommits) {
    QString checked;
    const auto result = LocalFileBackend::_replace_existing_guarded_windows(
        QString::fromStdString(replacement.string()), QString::fromStdString(target.string()),
        [&](const QString& p) {
            // p names the displaced file, not the target: it still holds the old text, while the
            // target already holds ours.
            checked = p;
            return read_file(p.toStdString()) == "outside";
        },
        ours());
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(read_file(target), "ours!");
    EXPECT_TRUE(checked.endsWith(QStringLiteral(".displaced")));
    EXPECT_TRUE(checked.contains(QStringLiteral("/.Show.qivs.")));
    EXPECT_EQ(entry_count(dir.path), 1u);
}

TEST_F(GuardedCase, RejectedVersionIsRolledBack) {
    const auto identity = ours();
    const auto result = LocalFileBackend::_replace_existing_guarded_windows(
        QString::fromStdString(replacement.string()), QString::fromStdString(target.string()),
        [](const QString&) { return false; }, identity);
    ASSERT_TRUE(result.has_value());
    // Refusal brings the displaced file back to the target's name. Our text then sits in a rescue
    // file, which is deleted because its size and time match identity.
    EXPECT_FALSE(*result);
    EXPECT_EQ(read_file(target), "outside");
    EXPECT_EQ(entry_count(dir.path), 1u);  // our rescued file was ours: removed
}

TEST_F(GuardedCase, RescueStaysWithoutWrittenIdentity) {
    LogCapture log(BACKEND_LOG);
    const auto result = LocalFileBackend::_replace_existing_guarded_windows(
        QString::fromStdString(replacement.string()), QString::fromStdString(target.string()),
        [](const QString&) { return false; });
    EXPECT_EQ(result, std::optional<bool>(false));
    EXPECT_EQ(read_file(target), "outside");
    // Without the written identity nothing proves that the rescue file is ours, so it stays on
    // disk and a log line reports it.
    EXPECT_EQ(leftovers(".rescue"), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("回滚期间又出现外部版本")));
}

TEST_F(GuardedCase, ThrowingCheckKeepsDisplacedFile) {
    LogCapture log(BACKEND_LOG);
    const auto result = LocalFileBackend::_replace_existing_guarded_windows(
        QString::fromStdString(replacement.string()), QString::fromStdString(target.string()),
        [](const QString&) -> bool { throw std::runtime_error("check broke"); }, ours());
    EXPECT_EQ(result, std::optional<bool>(false));
    // An exception gives no verdict, so there is no rollback: the target keeps our text and the
    // outside version stays in the displaced file named in the log. A false result therefore does
    // not mean that the target is unchanged.
    EXPECT_EQ(read_file(target), "ours!");
    EXPECT_EQ(leftovers(".displaced"), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("guarded replace 复核异常；displaced=")));
}

TEST_F(GuardedCase, FailedPlatformReplaceLeavesReplacementToCaller) {
    // With no target there is nothing to displace, so the swap fails and the replacement is not
    // cleaned up here.
    fs::remove(target);
    const auto result = LocalFileBackend::_replace_existing_guarded_windows(
        QString::fromStdString(replacement.string()), QString::fromStdString(target.string()),
        [](const QString&) { return true; });
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(fs::exists(replacement));
}

namespace {
// Enumerates a scripted list of streams and records what it was asked.
class FakeStreams final : public WindowsFileApi {
public:
    QStringList names;
    std::uint32_t first_error = WIN_ERROR_HANDLE_EOF;
    int index = 0;
    int closes = 0;
    std::uint32_t error = 0;
    bool replace_file(const QString&, const QString&, const QString&, std::uint32_t) override {
        return false;
    }
    std::intptr_t find_first_stream(const QString&, int, StreamData* d, std::uint32_t) override {
        index = 0;
        if (names.isEmpty()) {
            error = first_error;
            return INVALID_FIND_HANDLE;
        }
        fill(d);
        return 42;
    }
    bool find_next_stream(std::intptr_t, StreamData* d) override {
        // Advances before comparing: with one name, index goes from 0 to 1, which ends the search.
        if (++index >= names.size()) {
            error = WIN_ERROR_HANDLE_EOF;
            return false;
        }
        fill(d);
        return true;
    }
    bool find_close(std::intptr_t) override {
        ++closes;
        return true;
    }
    std::uint32_t last_error() override { return error; }

private:
    void fill(StreamData* d) {
        // Clearing the buffer first keeps the copied name zero-terminated, with no tail of a
        // longer earlier name. Names must be shorter than the buffer.
        std::fill(std::begin(d->name), std::end(d->name), u'\0');
        const QString n = names[index];
        std::copy(n.utf16(), n.utf16() + n.size(), d->name);
    }
};
}  // namespace

TEST(NamedStreams, NoStreamsOrHarmlessErrorsCopyNothing) {
    TempDir dir;
    FakeStreams fake;
    set_windows_file_api(&fake);
    for (std::uint32_t code : {WIN_ERROR_HANDLE_EOF, WIN_ERROR_FILE_NOT_FOUND, WIN_ERROR_INVALID_PARAMETER}) {
        fake.first_error = code;
        EXPECT_NO_THROW(LocalFileBackend::_copy_named_streams_windows(dir.q("src"), dir.q("dst")));
    }
    // A code outside the three above is reported as an exception instead of being taken as no
    // streams.
    fake.first_error = 5;
    EXPECT_THROW(LocalFileBackend::_copy_named_streams_windows(dir.q("src"), dir.q("dst")),
                 std::system_error);
    // Only the main stream: nothing opened, the find handle closed.
    fake.names = {QStringLiteral("::$DATA")};
    LocalFileBackend::_copy_named_streams_windows(dir.q("src"), dir.q("dst"));
    // This total covers the four failed searches above as well: a search that did not open must
    // not be closed.
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(entry_count(dir.path), 0u);
    // fake is a local, so its pointer must not stay installed after the test.
    set_windows_file_api(nullptr);
}

// A replaced script keeps its permission bits (never a set-id bit) and its
// group, so a shared show folder keeps its readers and writers; a file that
// did not exist yet is the owner's alone.
TEST(LocalFileBackend, ReplacedFileKeepsItsModeAndGroupNewFileIsOwnerOnly) {
    TempDir dir;
    struct Case {
        const char* name;
        mode_t old_mode;
        mode_t expected;
    };
    // Picks a group other than the current one, so that a kept group can be told from the default
    // of a new file.
    const gid_t group = ::getegid() == 100 ? 101 : 100;
    for (const Case& c : {Case{"a.qivs", 0664, 0664}, Case{"b.qivs", 0640, 0640}, Case{"c.qivs", 04755, 0755}}) {
        const fs::path path = dir.path / c.name;
        write_file(path, "old");
        // The group first: a change of owner or group clears the set-id bits.
        const bool group_set = ::chown(path.c_str(), static_cast<uid_t>(-1), group) == 0;
        ASSERT_EQ(::chmod(path.c_str(), c.old_mode), 0);
        ASSERT_TRUE(LocalFileBackend().save_text(QStringLiteral("new"), dir.q(c.name)));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(read_file(path), "new");
        EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
        if (group_set) {
            EXPECT_EQ(st.st_gid, group) << c.name;
        }
    }
    ASSERT_TRUE(LocalFileBackend().save_text(QStringLiteral("first"), dir.q("new.qivs")));
    struct stat fresh {};
    ASSERT_EQ(::stat((dir.path / "new.qivs").c_str(), &fresh), 0);
    EXPECT_EQ(fresh.st_mode & 07777, 0600u);
}
