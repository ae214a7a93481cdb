// The per-installation device identifier and its small file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/comm/userbackend/device_id.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace tarvo::comm::userbackend {
namespace {

using utils::Json;

// The fatal check returns from this helper alone, so after a failed open the calling test still
// runs on with the failure recorded. Truncate drops earlier content, and the file closes when the
// helper returns, so the bytes are there for the next reader.
void write_text(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}
// A file that cannot be opened reads as empty, the same as a file of no bytes.
QByteArray read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The prefix has 17 characters and the hex part 32, which gives the 49 expected below. Only
// generated values must have this form; stored ones may look different.
const QRegularExpression FRESH(QStringLiteral("^tarvo-desktop-v1-[0-9a-f]{32}$"));

TEST(DeviceId, CreatedOnceThenStable) {
    // The calls in this test pass no path, so the temporary home has to stand before the first of
    // them.
    tarvo::testing::TempHome home;
    tarvo::testing::LogCapture log;
    const QString first = get_or_create_device_id();
    EXPECT_EQ(first.size(), 49);
    EXPECT_TRUE(FRESH.match(first).hasMatch()) << first.toStdString();
    const QString file = _resolve_device_id_path();
    EXPECT_TRUE(file.endsWith(QStringLiteral("/config/device_id.json")));
    const QByteArray text = read_text(file);
    // Pins the member order and the space after each colon and comma. The comparison stops before
    // the time stamp, whose value differs from run to run.
    EXPECT_TRUE(text.startsWith("{\"schema\": 1, \"device_id\": \"" + first.toUtf8() + "\", \"created_at\": "));
    EXPECT_FALSE(text.endsWith('\n'));
    const Json record = Json::parse(text.toStdString());
    EXPECT_TRUE(record["created_at"].is_number_float());
    const QFileInfo before(file);
    EXPECT_EQ(get_or_create_device_id(), first);
    EXPECT_EQ(QFileInfo(file).lastModified(), before.lastModified());
    // The whole text is compared, created_at included, so a rewrite with a new stamp would show
    // here even if the id stayed the same.
    EXPECT_EQ(read_text(file), text);
    // Two calls but one message: the second call took the value from the file instead of making
    // one.
    EXPECT_EQ(log.count_containing(QStringLiteral("已生成并保存本地 device_id")), 1);
}

// The bounds are traced from the 17-character prefix: 18 characters in total is the shortest id
// kept, 17 + 111 = 128 the longest, and 17 + 112 = 129 is replaced. The kept value of capital Z
// shows that a stored id need not be lowercase hex.
TEST(DeviceId, StoredValuesAcceptedOrReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device_id.json"));
    const std::string prefix = DEVICE_ID_PREFIX;
    struct Case {
        const char* name;
        Json record;  // a JSON value written as the file
        bool kept;
    } cases[] = {
        {"one character after the prefix", Json{{"schema", 1}, {"device_id", prefix + "x"}}, true},
        {"foreign form, 128 long", Json{{"schema", 1}, {"device_id", prefix + std::string(128 - prefix.size(), 'Z')}}, true},
        {"prefix alone", Json{{"schema", 1}, {"device_id", prefix}}, false},
        {"129 long", Json{{"schema", 1}, {"device_id", prefix + std::string(129 - prefix.size(), 'a')}}, false},
        {"schema 2", Json{{"schema", 2}, {"device_id", prefix + "x"}}, false},
        {"id is a number", Json{{"schema", 1}, {"device_id", 5}}, false},
        {"a list", Json::array({1}), false},
        {"a string", Json("tarvo-desktop-v1-x"), false},
    };
    for (const Case& c : cases) {
        // Each round overwrites the same file, so no case sees the id that an earlier one stored.
        write_text(path, QByteArray::fromStdString(c.record.dump()));
        tarvo::testing::LogCapture log;
        const QString id = get_or_create_device_id(path);
        if (c.kept) {
            EXPECT_EQ(id.toStdString(), c.record["device_id"].get<std::string>()) << c.name;
        } else {
            EXPECT_TRUE(FRESH.match(id).hasMatch()) << c.name;
            // The replacement must also reach the file, or the next call would find the rejected
            // record again.
            EXPECT_EQ(Json::parse(read_text(path).toStdString())["device_id"], id.toStdString()) << c.name;
            // These files parse as JSON and merely hold the wrong thing, which is replaced without
            // the read warning. The warning belongs to text that does not parse, as in the next
            // test.
            EXPECT_EQ(log.count_containing(QStringLiteral("读取 device_id 失败")), 0) << c.name;
        }
    }
}

TEST(DeviceId, SyntaxErrorWarnsAndRegenerates) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device_id.json"));
    // The text stops after the colon, so the parser meets the end of input where a value should
    // be.
    write_text(path, "{\"schema\": 1, \"device_id\": ");
    tarvo::testing::LogCapture log;
    EXPECT_TRUE(FRESH.match(get_or_create_device_id(path)).hasMatch());
    EXPECT_EQ(log.count_containing(QStringLiteral("读取 device_id 失败，将重新生成")), 1);
}

TEST(DeviceId, BytesThatAreNotUtf8ReachTheCallerAndLeaveTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device_id.json"));
    // The bytes ff and fe cannot occur in UTF-8, so decoding fails before the JSON matters.
    write_text(path, "{\"device_id\": \"\xff\xfe\"}");
    // Unlike a syntax error, this one is not answered with a new id: the exception passes to the
    // caller, and the file keeps its bytes.
    EXPECT_THROW(get_or_create_device_id(path), utils::TextEncodingError);
    EXPECT_EQ(read_text(path), QByteArray("{\"device_id\": \"\xff\xfe\"}"));
}

TEST(DeviceId, PathWithoutExtensionInMissingFolders) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b/deviceid"));
    // A folder in the file's place makes the store fail: the value is still
    // returned, and the next call makes another one.
    ASSERT_TRUE(QDir().mkpath(path));
    tarvo::testing::LogCapture log;
    const QString first = get_or_create_device_id(path);
    const QString second = get_or_create_device_id(path);
    EXPECT_TRUE(FRESH.match(first).hasMatch());
    // Nothing was stored by the first call, so the second has nothing to find and generates again.
    // Each failure logs its own warning, hence the count of 2.
    EXPECT_NE(first, second);
    EXPECT_EQ(log.count_containing(QStringLiteral("写入 device_id 失败，本次会话临时使用内存值")), 2);
    EXPECT_TRUE(QFileInfo(path).isDir());
    // Hidden entries are listed too, so a temporary file with a leading dot would also be noticed.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("a/b"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("deviceid")})
        << "a failed store leaves no temporary file behind";
    // Removing a folder this way works only if it is empty. With it gone, the same path without an
    // extension can be stored and read back.
    ASSERT_TRUE(QDir().rmdir(path));
    const QString stored = get_or_create_device_id(path);
    EXPECT_EQ(get_or_create_device_id(path), stored);
}

// A link planted at the old fixed temporary name is never written through,
// and the stored file is a plain file of its own.
TEST(DeviceId, LinkAtTheTemporaryNameIsNotFollowed) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device_id.json"));
    const QString bait = dir.filePath(QStringLiteral("bait"));
    write_text(bait, "keep");
    ASSERT_TRUE(QFile::link(bait, path + QStringLiteral(".tmp")));
    const QString id = get_or_create_device_id(path);
    EXPECT_EQ(read_text(bait), QByteArray("keep"));
    // Moving the link itself into place would leave a symbolic link here, so the bait's content
    // alone does not settle the matter.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(read_text(path).contains(id.toUtf8()));
    EXPECT_EQ(get_or_create_device_id(path), id);
}

TEST(DeviceId, UnwritableFolderGivesFreshValuesEachCall) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    QTemporaryDir dir;
    // Mode 0500 lets the owner list and enter the folder but not create entries in it.
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0500), 0);
    const QString path = dir.filePath(QStringLiteral("device_id.json"));
    const QString first = get_or_create_device_id(path);
    EXPECT_NE(get_or_create_device_id(path), first);
    EXPECT_FALSE(QFileInfo::exists(path));
    ::chmod(dir.path().toLocal8Bit().constData(), 0700);
}

TEST(DeviceId, Validity) {
    EXPECT_TRUE(_is_valid_device_id(Json(std::string(DEVICE_ID_PREFIX) + "1")));
    EXPECT_FALSE(_is_valid_device_id(Json("other-prefix-123")));
    EXPECT_FALSE(_is_valid_device_id(Json(12)));
    // A null value, like the number above, has to give false and not throw, since file content
    // reaches this check unfiltered by type.
    EXPECT_FALSE(_is_valid_device_id(Json()));
    EXPECT_NE(_new_device_id(), _new_device_id());
}

}  // namespace
}  // namespace tarvo::comm::userbackend
