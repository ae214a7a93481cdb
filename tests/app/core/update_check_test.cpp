/*
 * Exercises the update check from its small rules up to complete runs. Table tests feed version
 * records, link rules, manifest parsing and installer blocks directly, without a server. The cache
 * fixture adds settings and a cache file in a temporary folder, and the service fixture derives
 * from it to add a loopback HTTP server that counts requests. In a complete run the manifest
 * address is built, requested, validated and stored, and a failed request falls back to a stored
 * entry. Entries are matched by request address, so tests that plant one for a complete run must
 * build that address with build_manifest_request_url.
 */
#include "app/core/update_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

#include "app/config/update_settings.h"
#include "app/core/update_checker.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_http_server.h"

namespace tarvo::core::update_checker {
namespace {

using config::UpdateCheckSettings;

// This has 64 lowercase hex digits, the shape an installer block must have; the refused variants
// below change, drop or add a single character.
const char* const SHA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Both the installer host and the page host are listed, so a row that uses another host fails for
// that reason alone, and the page link stays usable as the last choice.
UpdateCheckSettings hosts_settings() {
    UpdateCheckSettings s;
    s.allowed_download_hosts = {QStringLiteral("dl.example.com"), QStringLiteral("www.example.com")};
    s.download_page_url = QStringLiteral("https://www.example.com/download");
    return s;
}

// Gives seconds since the epoch with fractions, the same scale as cached_at, so ages can be
// written as now() minus seconds.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(UpdateCheckRecords, InstallerFileNamesAndKinds) {
    InstallerSpec spec{QStringLiteral("2.4.1"), QString(), QString(), 1};
    EXPECT_EQ(spec.kind, QStringLiteral("exe"));
    EXPECT_EQ(spec.file_name(), QStringLiteral("Tarvo_Suite_Setup_2.4.1.exe"));
    // The kind is matched exactly: anything but lowercase "pkg" gets the exe name, including
    // "PKG".
    for (const char* kind : {"PKG", "", "zip"}) {
        spec.kind = QString::fromLatin1(kind);
        EXPECT_EQ(spec.file_name(), QStringLiteral("Tarvo_Suite_Setup_2.4.1.exe")) << kind;
    }
    spec.kind = QStringLiteral("pkg");
    EXPECT_EQ(spec.file_name(), QStringLiteral("Tarvo_Suite_2.4.1.pkg"));
    EXPECT_EQ(installer_kind_for_platform(QStringLiteral("darwin")), QStringLiteral("pkg"));
    // The platform name is neither trimmed nor lowercased, so "Darwin" and " darwin" count as
    // other platforms and get exe.
    for (const char* name : {"win32", "linux", "Darwin", " darwin"})
        EXPECT_EQ(installer_kind_for_platform(QString::fromLatin1(name)), QStringLiteral("exe")) << name;
}

TEST(UpdateCheckRecords, ForceUpdateAndResultFlags) {
    UpdateInfo info;
    // An unparsable running version shows whether parsing happens at all: it must go unnoticed
    // while there is no minimum, and throw once one is set further down.
    info.current_version = QStringLiteral("abc");
    EXPECT_FALSE(info.is_force_update());  // no minimum: nothing parsed
    info.minimum_supported_version = QString();
    EXPECT_FALSE(info.is_force_update());
    struct Row {
        const char* current;
        const char* minimum;
        bool forced;
    };
    // Segments compare as numbers and missing ones count as zero: 1.2.0 equals 1.2 and is not
    // forced, 1.1.9 is below 1.2, and 1.10 is above 1.9 although it would sort lower as text.
    for (const Row& row : {Row{"1.2.0", "1.2", false}, Row{"1.1.9", "1.2", true}, Row{"1.10", "1.9", false}}) {
        info.current_version = QString::fromLatin1(row.current);
        info.minimum_supported_version = QString::fromLatin1(row.minimum);
        EXPECT_EQ(info.is_force_update(), row.forced) << row.current << " vs " << row.minimum;
    }
    info.current_version = QStringLiteral("abc");
    info.minimum_supported_version = QStringLiteral("1.0");
    EXPECT_THROW(info.is_force_update(), InvalidVersion);

    UpdateCheckResult empty;
    EXPECT_FALSE(empty.has_update() || empty.is_failed() || empty.network_confirmed());
    // An error message that is present but blank does not make the result a failure.
    UpdateCheckResult blank_error;
    blank_error.error_message = QString();
    EXPECT_FALSE(blank_error.is_failed());
    // A fallback result carries a network error yet is not failed, because failure is read from
    // error_message. It can still offer an update, but it does not count as confirmed by the
    // network.
    UpdateCheckResult fallback;
    fallback.source = QString::fromLatin1(SOURCE_FALLBACK);
    fallback.network_error = QStringLiteral("timed out");
    fallback.update_info = UpdateInfo{};
    EXPECT_FALSE(fallback.is_failed());
    EXPECT_FALSE(fallback.network_confirmed());
    EXPECT_TRUE(fallback.has_update());
    UpdateCheckResult network;
    network.source = QString::fromLatin1(SOURCE_NETWORK);
    EXPECT_TRUE(network.network_confirmed());
}

// The link must be https, on a listed host, with a path that ends in a dot and the wanted kind.
TEST(UpdateCheckLinks, InstallerLinkRule) {
    const UpdateCheckSettings s = hosts_settings();
    struct Row {
        const char* url;
        const char* kind;
        bool allowed;
    };
    // The extension ignores case, so ".PKG" passes for pkg. A bare "?" is tolerated as an empty
    // query, while "?x=" and "#top" are refused, and "/pkg" fails for lack of the dot.
    const Row rows[] = {
        {"https://dl.example.com/Tarvo_Suite_Setup_2.0.exe", "exe", true},
        {"https://dl.example.com/Tarvo_Suite_2.0.PKG", "pkg", true},
        {"https://dl.example.com/Tarvo_Suite_2.0.pkg", "exe", false},
        {"https://dl.example.com/Tarvo_Suite_2.0.pkg?", "pkg", true},
        {"https://dl.example.com/Tarvo_Suite_2.0.pkg?x=", "pkg", false},
        {"https://dl.example.com/Tarvo_Suite_2.0.pkg#top", "pkg", false},
        {"https://dl.example.com/pkg", "pkg", false},
        {"http://dl.example.com/a.exe", "exe", false},
        {"https://other.example.com/a.exe", "exe", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(is_allowed_installer_url(QString::fromLatin1(row.url), &s, QString::fromLatin1(row.kind)), row.allowed)
            << row.url;
}

TEST(UpdateCheckLinks, DownloadLinkChoiceByPlatform) {
    UpdateCheckSettings s = hosts_settings();
    s.download_url_windows = QStringLiteral("https://www.example.com/win");
    UpdateInfo info;
    info.download_url = QStringLiteral("https://dl.example.com/general");
    info.download_url_windows = QStringLiteral("https://dl.example.com/windows");
    info.download_url_macos = QStringLiteral("https://dl.example.com/mac");
    EXPECT_EQ(select_download_url(info, &s, QStringLiteral("win32")), info.download_url_windows);
    EXPECT_EQ(select_download_url(info, &s, QStringLiteral("darwin")), info.download_url_macos);
    // Linux has no link field of its own here, so it takes the general one.
    EXPECT_EQ(select_download_url(info, &s, QStringLiteral("linux")), info.download_url);

    // A refused manifest link falls through to the settings' link, silently.
    info.download_url_windows = QStringLiteral("http://dl.example.com/windows");
    {
        testing::LogCapture log;
        EXPECT_EQ(select_download_url(info, &s, QStringLiteral("win32")), s.download_url_windows);
        EXPECT_EQ(log.count_containing(QStringLiteral("No allowed download URL")), 0);
    }
    // Every candidate refused: empty, and the refusals are named in order.
    UpdateCheckSettings strict = s;
    // With no allowed host even the https links are refused. The logged list then shows the order
    // of choice: the manifest's platform link, the settings' platform link, the manifest's general
    // link, and the settings' page link.
    strict.allowed_download_hosts = {};
    {
        testing::LogCapture log;
        EXPECT_EQ(select_download_url(info, &strict, QStringLiteral("win32")), QString());
        EXPECT_EQ(log.count_containing(QStringLiteral(
                      "No allowed download URL for update; rejected: ['http://dl.example.com/windows', "
                      "'https://www.example.com/win', 'https://dl.example.com/general', "
                      "'https://www.example.com/download']")),
                  1);
    }
    // Every candidate empty: empty, nothing logged.
    UpdateCheckSettings none;
    // The page link is the last candidate, so it has to be cleared as well for the list to hold
    // nothing but blanks.
    none.download_page_url.clear();
    testing::LogCapture log;
    EXPECT_EQ(select_download_url(UpdateInfo{}, &none, QStringLiteral("linux")), QString());
    EXPECT_TRUE(log.lines().isEmpty());
}

// Old platform and channel parameters are dropped and the new ones appended in that order, so
// asking twice for the same thing gives the same address, which also serves as the cache key.
TEST(UpdateCheckManifest, RequestAddressReplacesPlatformAndChannel) {
    struct Row {
        const char* base;
        const char* platform;
        const char* channel;
        const char* expected;
    };
    // The second row trims the base, turns " BETA " into beta and keeps the fragment last. The
    // third keeps "a+b%2F" as written but gives the bare flag an equals sign. A blank base gives a
    // blank address instead of an error.
    const Row rows[] = {
        {"https://u.example.com/m", "darwin", nullptr, "https://u.example.com/m?platform=darwin&channel=stable"},
        {"  https://u.example.com/m?channel=beta&a=1#frag ", "win32", " BETA ",
         "https://u.example.com/m?a=1&platform=win32&channel=beta#frag"},
        {"https://u.example.com/m?flag&platform=x&q=a+b%2F", "linux", "Stable",
         "https://u.example.com/m?flag=&q=a+b%2F&platform=linux&channel=stable"},
        {"   ", "darwin", "beta", ""},
    };
    for (const Row& row : rows) {
        // A null pointer in the table stands for no channel passed, which ends up as stable.
        const std::optional<QString> channel =
            row.channel ? std::optional<QString>(QString::fromLatin1(row.channel)) : std::nullopt;
        EXPECT_EQ(build_manifest_request_url(QString::fromLatin1(row.base), QString::fromLatin1(row.platform), channel),
                  QString::fromLatin1(row.expected))
            << row.base;
    }
    // The IPv6 bracket is not closed, so the address cannot be parsed; unlike a blank base, this
    // throws.
    EXPECT_THROW(build_manifest_request_url(QStringLiteral("https://[::1/m")), InvalidManifest);
}

TEST(UpdateCheckManifest, PayloadAcceptanceTable) {
    struct Row {
        const char* json;
        const char* error;  // nullptr: accepted
    };
    // A JSON null is read as the text "None", so as a version it fails on its segment and not as
    // missing. A blank minimum is accepted but a null one is not. Null links and a junk installer
    // pass, since a bad installer block does not make the manifest invalid.
    const Row rows[] = {
        {R"({"latest_version": "2.0"})", nullptr},
        {R"({"latest_version": 2})", nullptr},
        {R"({"latest_version": null})", "Invalid version segment: 'None'"},
        {R"({"latest_version": "  "})", "Missing latest_version in update payload"},
        {R"({"latest_version": "2.0", "minimum_supported_version": " "})", nullptr},
        {R"({"latest_version": "2.0", "minimum_supported_version": null})", "Invalid version segment: 'None'"},
        {R"({"latest_version": "2.0", "release_notes": 5})", "release_notes must be a string or list of strings"},
        {R"({"latest_version": "2.0", "release_notes": {}})", "release_notes must be a string or list of strings"},
        {R"({"latest_version": "2.0", "download_url": null, "installer": "junk"})", nullptr},
        {R"([1, 2])", "Update payload must be a JSON object"},
        {R"(null)", "Update payload must be a JSON object"},
    };
    for (const Row& row : rows) {
        const Json payload = Json::parse(row.json);
        if (!row.error) {
            EXPECT_NO_THROW(validate_update_payload(payload)) << row.json;
            continue;
        }
        // The exception is caught by hand because the message is compared as well as the type.
        try {
            validate_update_payload(payload);
            // Reached only if no exception came, so a wrongly accepted payload is reported with
            // its JSON.
            ADD_FAILURE() << "accepted " << row.json;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), row.error) << row.json;
        }
    }
}

TEST(UpdateCheckManifest, ParsedFieldsAndTextReading) {
    // The version is a JSON number here, so 1.10 becomes 1.1 before it is turned into text and the
    // trailing zero is lost. A manifest that means 1.10 must send it as a string.
    const Json payload = Json::parse(R"({"latest_version": 1.10, "release_notes": ["  A ", " ", "B"],
        "download_url": " https://x.example.com/ ", "download_url_macos": null})");
    const UpdateInfo info = parse_update_payload(payload, QStringLiteral("1.0"));
    EXPECT_EQ(info.latest_version, QStringLiteral("1.1"));
    EXPECT_EQ(info.current_version, QStringLiteral("1.0"));
    EXPECT_FALSE(info.minimum_supported_version.has_value());
    // List entries are trimmed and blank ones dropped, so three entries leave two.
    EXPECT_EQ(info.release_notes, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(info.download_url, QStringLiteral("https://x.example.com/"));
    // A link missing from the payload reads as empty, while the explicit null below reads as the
    // text "None".
    EXPECT_EQ(info.download_url_windows, QString());
    EXPECT_EQ(info.download_url_macos, QStringLiteral("None"));
    EXPECT_FALSE(info.installer.has_value());
    // Floating-point values keep a mark of being one: 1e3 reads as "1000.0" and 1e16 switches to
    // exponent form.
    const Json big = 1e16, thousand = 1e3;
    EXPECT_EQ(read_text(&big), QStringLiteral("1e+16"));
    EXPECT_EQ(read_text(&thousand), QStringLiteral("1000.0"));
    const Json note = "  one\ntwo  ";
    // A single string becomes one note, trimmed at its ends; the line break inside does not split
    // it.
    EXPECT_EQ(normalize_release_notes(&note), QStringList{QStringLiteral("one\ntwo")});
}

// A bad installer block is dropped with a log line and never throws, so the rest of the manifest
// stays usable.
TEST(UpdateCheckManifest, InstallerBlockRules) {
    const UpdateCheckSettings s = hosts_settings();
    // Wraps a block in an otherwise valid manifest, so the block is the only thing that can be
    // refused.
    const auto payload_with = [](const Json& installer) {
        Json p = Json::object();
        p["latest_version"] = "2.0";
        p["installer"] = installer;
        return p;
    };
    // The size is the largest one accepted, 4294967296 bytes; one byte more is refused in the
    // table below.
    const Json good = {{"url", "https://dl.example.com/Tarvo_Suite_2.0.pkg"}, {"sha256", SHA}, {"size", 4294967296LL}};
    const std::optional<InstallerSpec> spec =
        parse_installer_spec(payload_with(good), QStringLiteral("2.0"), &s, QStringLiteral("darwin"));
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(*spec, (InstallerSpec{QStringLiteral("2.0"), QStringLiteral("https://dl.example.com/Tarvo_Suite_2.0.pkg"),
                                    QString::fromLatin1(SHA), 4294967296LL, QStringLiteral("pkg")}));

    struct Row {
        const char* name;
        Json block;
        const char* message;
    };
    Json extra = good;
    extra["x"] = 1;
    Json no_size = good;
    no_size.erase("size");
    // Works on a copy of the good block and replaces one value, so each row built with it has a
    // single reason to fail.
    const auto with = [&](const char* key, Json value) {
        Json b = good;
        b[key] = std::move(value);
        return b;
    };
    // Only the last digit changes, from f to F, which shows that uppercase hex is refused.
    const std::string upper = std::string(SHA).substr(0, 63) + "F";
    // The keys are checked as an exact set, so an extra one is as wrong as a missing one. The size
    // must be a JSON integer: true, 1.0 and "12" are all out of range even though they could be
    // converted to a number.
    const Row rows[] = {
        {"string", "junk", "installer must have exactly url, sha256 and size"},
        {"fourth key", extra, "installer must have exactly url, sha256 and size"},
        {"no size", no_size, "installer must have exactly url, sha256 and size"},
        {"exe link for pkg", with("url", "https://dl.example.com/a.exe"), "installer.url is not an allowed installer link"},
        {"query", with("url", "https://dl.example.com/a.pkg?x=1"), "installer.url is not an allowed installer link"},
        {"upper hex", with("sha256", upper), "installer.sha256 must be 64 lowercase hex digits"},
        {"63 digits", with("sha256", std::string(SHA).substr(1)), "installer.sha256 must be 64 lowercase hex digits"},
        {"line break", with("sha256", std::string(SHA) + "\n"), "installer.sha256 must be 64 lowercase hex digits"},
        {"size 0", with("size", 0), "installer.size is out of range"},
        {"size too big", with("size", 4294967297LL), "installer.size is out of range"},
        {"size true", with("size", true), "installer.size is out of range"},
        {"size 1.0", with("size", 1.0), "installer.size is out of range"},
        {"size text", with("size", "12"), "installer.size is out of range"},
    };
    for (const Row& row : rows) {
        // A new capture per row keeps the count at one line for this row alone.
        testing::LogCapture log;
        EXPECT_FALSE(parse_installer_spec(payload_with(row.block), QStringLiteral("2.0"), &s, QStringLiteral("darwin")))
            << row.name;
        EXPECT_EQ(log.count_containing(QStringLiteral("Ignoring the installer in the update manifest: ") +
                                       QString::fromLatin1(row.message)),
                  1)
            << row.name;
    }
    testing::LogCapture log;
    // A null block counts as no installer offered, so unlike a malformed one it leaves no log
    // line.
    EXPECT_FALSE(parse_installer_spec(payload_with(nullptr), QStringLiteral("2.0"), &s, QStringLiteral("darwin")));
    EXPECT_TRUE(log.lines().isEmpty());
    // One byte is the smallest size accepted, next to the refused 0 in the table.
    EXPECT_TRUE(parse_installer_spec(payload_with(with("size", 1)), QStringLiteral("2.0"), &s, QStringLiteral("darwin")));
}

// Gives each test its own cache folder and the means to plant files by hand, so reading can be
// tested with content that the writer would not produce.
class UpdateCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path has blanks around it and two folders that do not exist yet, so trimming and
        // folder creation are tested along with writing.
        settings.cache_file_path = QStringLiteral("  ") + dir.filePath(QStringLiteral("deep/er/cache.json")) + QStringLiteral(" ");
        settings.cache_ttl_seconds = 3600;
    }
    // Writes raw bytes without the code under test. The file closes when it goes out of scope, so
    // the bytes are complete before the caller loads them.
    void write_file(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void write_entry(const Json& cached_at, const QString& url, const Json& payload) {
        Json e = Json::object();
        // A discarded value means leaving the key out; null cannot serve as that mark because a
        // null time is a case of its own.
        if (!cached_at.is_discarded()) e["cached_at"] = cached_at;
        e["request_url"] = url.toStdString();
        e["payload"] = payload;
        write_file(QByteArray::fromStdString(e.dump()));
    }
    QString path() const { return dir.filePath(QStringLiteral("deep/er/cache.json")); }
    QTemporaryDir dir;
    UpdateCheckSettings settings;
    const QString url = QStringLiteral("https://u.example.com/m?platform=linux&channel=stable");
    // The Chinese text shows whether the writer keeps characters as they are or turns them into
    // escapes.
    const Json payload = Json::parse(R"({"latest_version": "2.0", "note": "中文"})");
};

TEST_F(UpdateCacheTest, WriteCreatesFoldersAndReadsBack) {
    EXPECT_EQ(get_cache_path(settings), path());
    EXPECT_FALSE(load_cached_entry(settings, url));
    // The returned time must be the one stored in the file, which the comparison after loading
    // confirms.
    const double at = write_cached_payload(settings, url, payload);
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The raw text is checked because loading alone would not notice a change in key order or
    // spacing.
    EXPECT_TRUE(text.startsWith("{\"cached_at\": ")) << text.constData();
    EXPECT_TRUE(text.contains("\"request_url\": \"https://u.example.com/m?platform=linux&channel=stable\", \"payload\": {"));
    EXPECT_TRUE(text.contains("中文"));
    EXPECT_FALSE(text.endsWith('\n'));
    // Only the cache file itself may remain, so a write must not leave a helper file behind.
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("cache.json")});
    const std::optional<CachedEntry> entry = load_cached_entry(settings, url);
    ASSERT_TRUE(entry);
    EXPECT_DOUBLE_EQ(entry->cached_at, at);
    EXPECT_EQ(entry->payload, payload);
    // Another address (the other channel) never answers.
    EXPECT_FALSE(load_cached_entry(settings, QStringLiteral("https://u.example.com/m?platform=linux&channel=beta"), true));
}

TEST_F(UpdateCacheTest, AgeAndShapeRules) {
    struct Row {
        const char* name;
        Json cached_at;  // discarded: key left out
        bool fresh;
        bool stale;
    };
    // The lifetime is 3600 seconds, so 10 seconds old is fresh and 7200 is only usable as stale. A
    // time ahead of the clock counts as fresh, and a numeric text is converted. A missing time
    // acts as too old, but a null or a list makes the entry unusable even when stale ones are
    // allowed.
    const Row rows[] = {
        {"within ttl", now() - 10, true, true},
        {"too old", now() - 7200, false, true},
        {"one hour ahead", now() + 3600, true, true},
        {"missing time", Json(Json::value_t::discarded), false, true},
        {"time as text", std::to_string(now() - 5), true, true},
        {"time null", nullptr, false, false},
        {"time list", Json::array(), false, false},
    };
    // The same file is read twice, first under the age limit and then with stale entries allowed,
    // so the two columns separate too old from unusable.
    for (const Row& row : rows) {
        write_entry(row.cached_at, url, payload);
        EXPECT_EQ(load_cached_entry(settings, url).has_value(), row.fresh) << row.name;
        EXPECT_EQ(load_cached_entry(settings, url, true).has_value(), row.stale) << row.name;
    }
    settings.cache_ttl_seconds = -5;  // behaves as 0
    // With a lifetime of 0 an entry from 60 seconds ahead is still fresh, while one 60 seconds old
    // is not.
    write_entry(now() + 60, url, payload);
    EXPECT_TRUE(load_cached_entry(settings, url));
    write_entry(now() - 60, url, payload);
    EXPECT_FALSE(load_cached_entry(settings, url));
}

TEST_F(UpdateCacheTest, DamagedFilesAreMissesWithTheirLogLines) {
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* log;  // nullptr: silent
    };
    // Bytes that cannot be read as JSON and a payload that fails validation have different log
    // lines, and a list is passed over silently. The last row has the right address and a time far
    // ahead, so only its empty payload can cause the miss.
    const Row rows[] = {
        {"not utf-8", QByteArray("\xff\xfe{}"), "Ignoring unreadable update cache"},
        {"truncated", QByteArray("{\"cached_at\": 1, \"req"), "Ignoring unreadable update cache"},
        {"a list", QByteArray("[1]"), nullptr},
        {"invalid manifest", QByteArray("{\"request_url\": \"") + url.toUtf8() + "\", \"payload\": {}, \"cached_at\": 1e12}",
         "Ignoring invalid update cache entry"},
    };
    for (const Row& row : rows) {
        write_file(row.bytes);
        // The capture starts after the file is written and so covers just the load.
        testing::LogCapture log;
        EXPECT_FALSE(load_cached_entry(settings, url, true)) << row.name;
        if (row.log)
            EXPECT_EQ(log.count_containing(QString::fromLatin1(row.log)), 1) << row.name;
        else
            EXPECT_TRUE(log.lines().isEmpty()) << row.name;
    }
}

TEST_F(UpdateCacheTest, SwitchedOffAndMockModeKeepNothing) {
    settings.cache_enabled = false;
    const double before = now();
    // The time is returned even when nothing is stored, so a caller still gets a time for its
    // answer.
    EXPECT_GE(write_cached_payload(settings, url, payload), before);
    EXPECT_FALSE(QFile::exists(path()));
    settings.cache_enabled = true;
    settings.manifest_url = QStringLiteral("https://u.example.com/m");
    // The last success is looked up through the cache entry, so it has to be stored under the
    // address these settings produce.
    write_entry(now(), build_manifest_request_url(settings.manifest_url, std::nullopt, settings.update_channel), payload);
    EXPECT_TRUE(get_last_network_success_at(&settings));
    // The entry is still on disk at this point; mock mode alone hides it.
    settings.use_mock_response = true;
    EXPECT_FALSE(get_last_network_success_at(&settings));
}

// The check against a scripted update service on loopback.
class UpdateCheckServiceTest : public UpdateCacheTest {
protected:
    void SetUp() override {
        // The base sets the cache path and lifetime first; without it these tests would not use
        // the temporary folder.
        UpdateCacheTest::SetUp();
        // The handler runs on the server's thread while the test waits in the check, so the
        // counter and the status are atomic. The recorded headers are read after the check has
        // returned.
        server.server().Get("/m", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            last_query = req.get_param_value("platform") + "/" + req.get_param_value("channel");
            last_accept = req.get_header_value("Accept");
            last_version = req.get_header_value("X-Tarvo-Version");
            last_agent = req.get_header_value("User-Agent");
            res.status = status;
            res.set_content(body, "application/json; charset=utf-8");
        });
        server.start();
        // The address is taken once the server has started and replaces the manifest address in
        // the settings.
        settings.manifest_url = server.url(QStringLiteral("/m"));
        settings.current_version_provider = [] { return QStringLiteral("1.0.0"); };
    }
    testing::ScriptedHttpServer server;
    std::atomic<int> requests{0};
    std::atomic<int> status{200};
    // Against the running version 1.0.0 this is an update, and a forced one because 1.0.0 is below
    // the minimum 1.1.
    std::string body = R"({"latest_version": "1.2.0", "minimum_supported_version": "1.1"})";
    std::string last_query, last_accept, last_version, last_agent;
};

TEST_F(UpdateCheckServiceTest, NetworkAnswerThenFreshCacheThenForcedRequest) {
    const UpdateCheckResult first = check_for_update_detailed(&settings);
    EXPECT_EQ(first.source, QStringLiteral("network"));
    ASSERT_TRUE(first.has_update());
    EXPECT_EQ(first.update_info->latest_version, QStringLiteral("1.2.0"));
    EXPECT_TRUE(first.update_info->is_force_update());
    EXPECT_TRUE(first.data_time.has_value());
    EXPECT_EQ(last_query, running_platform_name().toStdString() + "/stable");
    EXPECT_EQ(last_accept, "application/json");
    EXPECT_EQ(last_version, "1.0.0");  // the running version the answer is compared with
    EXPECT_NE(last_agent.find("UpdateChecker"), std::string::npos) << last_agent;
    // The result and the cache entry must carry the same time, so the last success shown later
    // matches the answer delivered now.
    EXPECT_EQ(get_last_network_success_at(&settings), first.data_time);

    // The first run stored its answer moments ago, well within 3600 seconds, so this one must not
    // reach the server.
    const UpdateCheckResult second = check_for_update_detailed(&settings);
    EXPECT_EQ(second.source, QStringLiteral("cache"));
    EXPECT_EQ(requests.load(), 1);
    // The second argument forces a request although the cache entry is still fresh.
    EXPECT_EQ(check_for_update_detailed(&settings, true).source, QStringLiteral("network"));
    EXPECT_EQ(requests.load(), 2);
}

TEST_F(UpdateCheckServiceTest, FailedRequestFallsBackToAnyCacheOrFails) {
    status = 503;
    // The cache is still empty, so nothing can stand in: the network error becomes the error
    // message and no source is set.
    UpdateCheckResult failed = check_for_update_detailed(&settings, true);
    EXPECT_TRUE(failed.is_failed());
    EXPECT_EQ(failed.error_message, failed.network_error);
    EXPECT_FALSE(failed.source.has_value());

    // An old valid entry stands in; its data time is the entry's.
    write_entry(1000.0, build_manifest_request_url(settings.manifest_url, std::nullopt, settings.update_channel),
                Json::parse(R"({"latest_version": "1.0.0"})"));
    const UpdateCheckResult fallback = check_for_update_detailed(&settings, true);
    EXPECT_EQ(fallback.source, QStringLiteral("fallback"));
    EXPECT_FALSE(fallback.is_failed());
    // The stored version equals the running 1.0.0, so the fallback succeeds without offering an
    // update.
    EXPECT_FALSE(fallback.has_update());
    // The cause is kept beside the fallback result, so a caller can tell that the request failed
    // with status 503.
    EXPECT_TRUE(fallback.network_error && fallback.network_error->contains(QStringLiteral("503")));
    EXPECT_EQ(fallback.data_time, 1000.0);

    // A body that fails validation is a failed request too, and is not stored.
    status = 200;
    body = R"({"latest_version": "v2"})";
    const UpdateCheckResult invalid = check_for_update_detailed(&settings, true);
    EXPECT_EQ(invalid.source, QStringLiteral("fallback"));
    EXPECT_EQ(invalid.network_error, QStringLiteral("Invalid version segment: 'v2'"));
    // The time is still that of the planted entry, which proves that the refused body did not
    // overwrite it.
    EXPECT_EQ(get_last_network_success_at(&settings), 1000.0);
}

TEST_F(UpdateCheckServiceTest, OversizedAnswerIsAFailedRequest) {
    // The padding alone fills the limit, so the JSON around it pushes the body over. The content
    // is otherwise valid, which leaves size as the only reason for refusal.
    body = R"({"latest_version": "2.0", "pad": ")" + std::string(MAX_MANIFEST_BYTES, 'x') + R"("})";
    const UpdateCheckResult result = check_for_update_detailed(&settings, true);
    EXPECT_TRUE(result.is_failed());
    EXPECT_EQ(result.network_error, QStringLiteral("Update manifest is larger than 1048576 bytes"));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(UpdateCheckServiceTest, SwitchedOffUnconfiguredAndBadRunningVersion) {
    UpdateCheckSettings off = settings;
    off.enabled = false;
    const UpdateCheckResult disabled = check_for_update_detailed(&off);
    // Being switched off or having a blank address is not an error: the result has no source, no
    // message and no update.
    EXPECT_FALSE(disabled.source || disabled.error_message || disabled.update_info);
    UpdateCheckSettings unconfigured = settings;
    unconfigured.manifest_url = QStringLiteral("   ");
    const UpdateCheckResult blank = check_for_update_detailed(&unconfigured);
    EXPECT_FALSE(blank.source || blank.error_message || blank.update_info);
    UpdateCheckSettings bad = settings;
    // The running version cannot be parsed, and this is found before any request: the error
    // message is set, the network error is not, and the request count stays 0.
    bad.current_version_provider = [] { return QStringLiteral("dev"); };
    const UpdateCheckResult broken = check_for_update_detailed(&bad);
    EXPECT_EQ(broken.error_message, QStringLiteral("Invalid version segment: 'dev'"));
    EXPECT_FALSE(broken.network_error.has_value());
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(UpdateCheckServiceTest, MockResponseNeedsNoServer) {
    settings.use_mock_response = true;
    settings.mock_response = Json::parse(R"({"latest_version": "9.0"})");
    const UpdateCheckResult result = check_for_update_detailed(&settings);
    // A mock answer is labelled as a network one, so code that looks at the source treats it like
    // a real answer.
    EXPECT_EQ(result.source, QStringLiteral("network"));
    // The short form returns the update itself and has a value here because 9.0 is above the
    // running 1.0.0.
    ASSERT_TRUE(check_for_update(&settings).has_value());
    EXPECT_EQ(requests.load(), 0);
    EXPECT_FALSE(QFile::exists(path()));
}

}  // namespace
}  // namespace tarvo::core::update_checker
