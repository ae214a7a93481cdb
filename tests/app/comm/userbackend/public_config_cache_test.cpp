// The public-configuration cache: writes through a temporary sibling, reads
// back member for member, ages out, and clears quietly.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/comm/userbackend/public_config_cache.h"
#include "tests/support/log_capture.h"

namespace tarvo::comm::userbackend {
namespace {

using utils::Json;

void write_text(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A missing file and an empty one both give no bytes, which is why the first test asserts that the
// text is not empty before looking into it.
QByteArray read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Seconds since the epoch, with the milliseconds as the fraction.
double now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Builds the record by hand so that its age can be chosen: 100 stamps it 100 seconds ago, -10
// stamps it 10 seconds ahead. The fixed format with six decimals matters, because the default of
// six significant digits would round a present-day stamp to steps of 10,000 seconds.
QByteArray record_aged(double age) {
    return QByteArray("{\"schema\": 1, \"cached_at\": ") + QByteArray::number(now() - age, 'f', 6) +
           QByteArray(", \"payload\": {\"wechat_app_id\": \"wx\"}}");
}

TEST(PublicConfigCache, WriteThenReadKeepsOrderAndText) {
    QTemporaryDir dir;
    // Neither folder exists yet, so the write has to create both.
    const QString path = dir.filePath(QStringLiteral("nested/deeper/public_config_cache.json"));
    Json payload = Json::object();
    // The keys are deliberately not in alphabetical order, so sorting anywhere between writing and
    // reading would show.
    payload["zeta"] = "最后";
    payload["alpha"] = Json::array({1, 2.5, true});
    payload["live_service_notice"] = {{"zh", "暂停"}, {"en", "paused"}};
    write_public_config_cache(payload, path);
    const QByteArray text = read_text(path);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.startsWith("{\"schema\": 1, \"cached_at\": "));
    // Chinese text is expected as plain UTF-8 and not as escape sequences.
    EXPECT_TRUE(text.contains("\"payload\": {\"zeta\": \"最后\", \"alpha\": [1, 2.5, true]"));
    EXPECT_FALSE(text.endsWith('\n'));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
    const auto back = read_public_config_cache(DEFAULT_CACHE_TTL_SECONDS, path);
    ASSERT_TRUE(back);
    // Comparing the dumps checks the member order and the form of the numbers along with the
    // values.
    EXPECT_EQ(back->dump(), payload.dump());
}

TEST(PublicConfigCache, EmptyOrNonObjectPayloadWritesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("public_config_cache.json"));
    // A good record is put there first: a refused payload must leave it as it was, neither emptied
    // nor removed.
    write_text(path, record_aged(0));
    const QByteArray before = read_text(path);
    for (const Json& payload : {Json::object(), Json::array({1}), Json("x"), Json()}) write_public_config_cache(payload, path);
    EXPECT_EQ(read_text(path), before);
}

TEST(PublicConfigCache, Lifetime) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.json"));
    struct Case {
        const char* name;
        double age;
        double ttl;
        bool fresh;
    } cases[] = {
        {"well inside", 100, DEFAULT_CACHE_TTL_SECONDS, true},
        {"beyond by a minute", DEFAULT_CACHE_TTL_SECONDS + 60, DEFAULT_CACHE_TTL_SECONDS, false},
        {"stamped in the future", -10, DEFAULT_CACHE_TTL_SECONDS, false},
        {"zero lifetime, aged", 5, 0, false},
        {"negative lifetime, aged", 5, -3, false},
    };
    for (const Case& c : cases) {
        write_text(path, record_aged(c.age));
        EXPECT_EQ(read_public_config_cache(c.ttl, path).has_value(), c.fresh) << c.name;
    }
    // Created after the loop, so the expired records above do not add to the count. The searched
    // text ends in a minus sign and so matches a negative age.
    tarvo::testing::LogCapture log;
    write_text(path, record_aged(-10));
    EXPECT_FALSE(read_public_config_cache(DEFAULT_CACHE_TTL_SECONDS, path));
    EXPECT_EQ(log.count_containing(QStringLiteral("public-config 缓存已过期 (age=-")), 1);
}

TEST(PublicConfigCache, ExplicitPathWithoutExtensionFailsVisibly) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cachefile"));
    // A folder in the file's place makes the write fail visibly.
    ASSERT_TRUE(QDir().mkpath(path));
    tarvo::testing::LogCapture log;
    write_public_config_cache(Json{{"k", 1}}, path);
    EXPECT_EQ(log.count_containing(QStringLiteral("写入 public-config 缓存失败")), 1);
    // Hidden entries are included, so a temporary file with a leading dot would be found as well.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("cachefile")})
        << "a failed write leaves no temporary file behind";
    // With the folder gone the same path works, so the failure came from the folder and not from
    // the missing extension.
    ASSERT_TRUE(QDir().rmdir(path));
    write_public_config_cache(Json{{"k", 1}}, path);
    EXPECT_TRUE(read_public_config_cache(DEFAULT_CACHE_TTL_SECONDS, path));
}

// A link planted at the old fixed temporary name is never written through.
TEST(PublicConfigCache, LinkAtTheTemporaryNameIsNotFollowed) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("public_config_cache.json"));
    const QString bait = dir.filePath(QStringLiteral("bait"));
    {
        // The inner block closes this file, so its content is on disk before the link and the
        // cache write come into play.
        QFile file(bait);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    ASSERT_TRUE(QFile::link(bait, path + QStringLiteral(".tmp")));
    write_public_config_cache(Json{{"k", 1}}, path);
    EXPECT_EQ(read_text(bait), QByteArray("keep"));
    // Had the planted link been moved into place, the cache path would now be a symbolic link.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(read_public_config_cache(DEFAULT_CACHE_TTL_SECONDS, path));
}

TEST(PublicConfigCache, UnwritableFolderOnlyWarns) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_EQ(::chmod(locked.toLocal8Bit().constData(), 0500), 0);
    tarvo::testing::LogCapture log;
    // The folder sub does not exist and cannot be made inside the locked one, so the write fails
    // before there is a file. One warning and no exception is the expected outcome.
    write_public_config_cache(Json{{"k", 1}}, locked + QStringLiteral("/sub/c.json"));
    EXPECT_EQ(log.count_containing(QStringLiteral("写入 public-config 缓存失败")), 1);
    ::chmod(locked.toLocal8Bit().constData(), 0700);
}

TEST(PublicConfigCache, ClearIsQuietAndRepeatable) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("public_config_cache.json"));
    write_public_config_cache(Json{{"k", 1}}, path);
    tarvo::testing::LogCapture log;
    clear_public_config_cache(path);
    EXPECT_FALSE(QFileInfo::exists(path));
    // The file is already gone here; a missing file counts as cleared and is not logged as a
    // failed removal.
    clear_public_config_cache(path);
    EXPECT_EQ(log.count_containing(QStringLiteral("删除 public-config 缓存失败")), 0);
}

}  // namespace
}  // namespace tarvo::comm::userbackend
