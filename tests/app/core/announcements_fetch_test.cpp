// The announcement fetch against a scripted loopback server, the cache file
// and the read-state file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/announcements.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_http_server.h"

namespace tarvo::core {
namespace {

using Json = nlohmann::ordered_json;

// Tests the announcement fetch together with its cache file, and the store that remembers which
// ids were read. A fetch uses a fresh cache entry for the same request URL, otherwise asks the
// server, and after most failures returns to a stale entry before it reports plain failure. The
// fixture's hit counter and the bytes of the cache file show which way was taken. The request URL
// serves as the cache key, so a changed channel is enough for a miss. The read-state tests need no
// server: they compare ids, log warnings and the exact bytes on disk.
Json document_with(std::vector<const char*> ids) {
    Json doc{{"schema_version", 1}, {"announcements", Json::array()}};
    for (const char* id : ids)
        doc["announcements"].push_back({{"id", id}, {"level", "info"}, {"published_at", "2025-01-01T00:00:00Z"},
                                        {"title", {{"zh", "t"}}}, {"body", {{"zh", "b"}}}});
    return doc;
}

// Holds the server's answer and what it saw of the last request. The fields are plain, without a
// lock, because fetch_announcements hands back its outcome directly and the tests touch them only
// between calls.
struct Fixture {
    QTemporaryDir dir;
    testing::ScriptedHttpServer http;
    std::string body = document_with({"a"}).dump();
    std::string content_type = "application/json";
    int status = 200;
    int hits = 0;
    httplib::Headers last_headers;
    std::string last_query;
    config::AnnouncementSettings settings;

    Fixture() {
        http.server().Get("/api/user/announcements", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            last_headers = req.headers;
            // Takes what follows the question mark. Without one, find gives npos, and npos + 1
            // wraps to 0, so the whole target is kept.
            last_query = req.target.substr(req.target.find('?') + 1);
            res.status = status;
            res.set_content(body, content_type.c_str());
        });
        http.start();
        settings.endpoint_url = http.url(QStringLiteral("/api/user/announcements"));
        // Neither subfolder exists at first, so the code that saves has to create it.
        settings.cache_file_path = dir.filePath(QStringLiteral("cache/announcements_cache.json"));
        settings.state_file_path = dir.filePath(QStringLiteral("config/announcements_state.json"));
        settings.current_version_provider = [] { return QStringLiteral("1.0.9"); };
    }
    // A missing file and an empty one both give empty bytes.
    QByteArray cache_bytes() const {
        QFile f(settings.cache_file_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Replaces the whole file, since WriteOnly truncates. The folder is made here because a test
    // may write the cache before any fetch has done so.
    void write_cache(const Json& entry) {
        QDir().mkpath(QFileInfo(settings.cache_file_path).path());
        QFile f(settings.cache_file_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(entry.dump()));
    }
};

// Gives an empty list both for no entries and for an outcome without a list; tests that must tell
// these apart look at the optional itself.
std::vector<QString> ids(const FetchOutcome& outcome) {
    std::vector<QString> out;
    if (outcome.entries)
        for (const AnnouncementEntry& e : *outcome.entries) out.push_back(e.id);
    return out;
}

TEST(AnnouncementRequestUrl, KeepsForeignPairsAndReplacesReservedOnes) {
    config::AnnouncementSettings s;
    // Spaces around the URL are trimmed and the fragment stays last. Of the pairs, kind=news gives
    // way to the reserved kind, while Kind=x stays because names are compared with their case. The
    // bare flag becomes "flag=", the empty pair between the two ampersands vanishes, and "a%20b"
    // is written again as "a+b".
    s.endpoint_url = QStringLiteral(" https://example.com/api?lang=zh&kind=news&Kind=x&flag&&q=a%20b#frag ");
    // Trimmed and lowered to "beta". The blank product below falls back to "tarvo".
    s.channel = QStringLiteral(" Beta ");
    s.product = QStringLiteral("   ");
    EXPECT_EQ(build_request_url(s, QStringLiteral("darwin")),
              QStringLiteral("https://example.com/api?lang=zh&Kind=x&flag=&q=a+b&platform=darwin&channel=beta"
                             "&kind=announcements&product=tarvo#frag"));
    // A channel that is not known is sent as "stable" rather than passed on.
    s.channel = QStringLiteral("nightly");
    EXPECT_TRUE(build_request_url(s, QStringLiteral("linux")).contains(QStringLiteral("platform=linux&channel=stable")));
    EXPECT_TRUE(build_request_url(s, QStringLiteral("win10")).contains(QStringLiteral("platform=win32")));
    s.endpoint_url = QStringLiteral("  ");
    // An empty URL is how a blank endpoint is reported, instead of a query without a host.
    EXPECT_EQ(build_request_url(s), QString());
}

TEST(AnnouncementFetch, NetworkSuccessIsCachedAndReusedWhileFresh) {
    Fixture f;
    const FetchOutcome first = fetch_announcements(&f.settings);
    EXPECT_EQ(ids(first), (std::vector<QString>{QStringLiteral("a")}));
    EXPECT_EQ(first.source, QStringLiteral("network"));
    EXPECT_FALSE(first.network_error);
    ASSERT_TRUE(first.data_time);
    EXPECT_EQ(f.hits, 1);
    EXPECT_NE(f.last_query.find("kind=announcements&product=tarvo"), std::string::npos);
    EXPECT_EQ(f.last_headers.find("Accept")->second, "application/json");
    EXPECT_EQ(f.last_headers.find("X-Tarvo-Version")->second, "1.0.9");
    EXPECT_NE(f.last_headers.find("User-Agent")->second.find("Announcements"), std::string::npos);

    const Json cached = Json::parse(f.cache_bytes().toStdString());
    // ordered_json keeps the order of the file, so the first key here is the first one written.
    EXPECT_EQ(cached.begin().key(), "cached_at");
    EXPECT_EQ(cached["request_url"], build_request_url(f.settings).toStdString());
    // Compares raw bytes, because the space after the colon is lost once the text is parsed.
    EXPECT_TRUE(f.cache_bytes().startsWith("{\"cached_at\": "));

    const FetchOutcome second = fetch_announcements(&f.settings);
    EXPECT_EQ(second.source, QStringLiteral("cache"));
    // The time is that of the original download; reading the cache does not renew it.
    EXPECT_EQ(second.data_time, first.data_time);
    EXPECT_EQ(f.hits, 1);
    // The second argument forces a request although the cache is still fresh, as the hit count
    // confirms.
    EXPECT_EQ(fetch_announcements(&f.settings, true).source, QStringLiteral("network"));
    EXPECT_EQ(f.hits, 2);
}

TEST(AnnouncementFetch, FailuresFallBackToAStaleCacheOrReportTheError) {
    struct Row {
        const char* name;
        std::function<void(Fixture&)> break_server;
        const char* error_part;
    };
    // One byte more than the limit of 262144. It is held outside the table because its row
    // captures it by reference.
    const std::string big(262145, ' ');
    // Each row spoils one stage of the fetch, and the error text tells which one refused it. The
    // oversized body is nothing but spaces and would fail to parse as well, so the text must name
    // the size. The deep nesting hides under an extra key of an otherwise valid document. The
    // single byte \xe9 is a legal Latin-1 letter, so there the parser fails and not the decoding.
    const Row rows[] = {
        {"http error", [](Fixture& f) { f.status = 503; }, "HTTP Error 503"},
        {"oversized", [&](Fixture& f) { f.body = big; }, "Announcements response exceeds 262144 bytes"},
        {"bad json", [](Fixture& f) { f.body = "{"; }, "parse"},
        {"invalid document", [](Fixture& f) { f.body = R"({"schema_version":1,"announcements":{}})"; },
         "announcements must be a list"},
        {"nested past the limit", [](Fixture& f) {
             f.body = R"({"schema_version":1,"announcements":[],"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
         }, "nests deeper than 64 levels"},
        {"latin-1 declared, bad json", [](Fixture& f) { f.body = "\xe9"; f.content_type = "application/json; charset=iso-8859-1"; },
         "parse"},
    };
    for (const Row& row : rows) {
        // A new log and a new fixture for each row let the counts below start from zero.
        testing::LogCapture log;
        Fixture f;
        // With a lifetime of 0 the entry is stale as soon as it is written, and the fallback must
        // accept it all the same.
        f.settings.cache_ttl_seconds = 0;
        // Fills the cache while the server still answers well; the row breaks it afterwards.
        ASSERT_EQ(fetch_announcements(&f.settings).source, QStringLiteral("network")) << row.name;
        const QByteArray before = f.cache_bytes();
        row.break_server(f);
        const FetchOutcome fallback = fetch_announcements(&f.settings, true);
        EXPECT_EQ(fallback.source, QStringLiteral("fallback")) << row.name;
        EXPECT_EQ(ids(fallback), (std::vector<QString>{QStringLiteral("a")})) << row.name;
        ASSERT_TRUE(fallback.network_error) << row.name;
        EXPECT_TRUE(fallback.network_error->contains(QString::fromLatin1(row.error_part))) << row.name << " "
                                                                                            << fallback.network_error->toStdString();
        EXPECT_EQ(f.cache_bytes(), before) << row.name;  // a bad answer never overwrites the cache
        EXPECT_EQ(log.count_containing(QStringLiteral("Announcements request failed (")), 1) << row.name;

        // The same failure without a cache: no entries and no source, just the error, and a
        // different log line from the one for a fallback.
        QFile::remove(f.settings.cache_file_path);
        const FetchOutcome failed = fetch_announcements(&f.settings, true);
        EXPECT_FALSE(failed.entries) << row.name;
        EXPECT_FALSE(failed.source) << row.name;
        EXPECT_TRUE(failed.network_error) << row.name;
        EXPECT_EQ(log.count_containing(QStringLiteral("Announcements fetch failed: ")), 1) << row.name;
    }
}

TEST(AnnouncementFetch, EdgesOfTheSizeCapAndCharsets) {
    Fixture f;
    Json doc = document_with({"a"});
    std::string text = doc.dump();
    // Spaces after a JSON document do not change it, so this pads a valid answer to exactly 262144
    // bytes. The limit itself is accepted; the oversized row in the test above is one byte longer.
    text.append(262144 - text.size(), ' ');
    f.body = text;
    EXPECT_EQ(fetch_announcements(&f.settings, true).source, QStringLiteral("network"));
    // The fetch just before has filled the cache, so a fallback would have had an entry to offer.
    f.content_type = "application/json; charset=x-unknown";
    const FetchOutcome unknown = fetch_announcements(&f.settings, true);
    EXPECT_FALSE(unknown.entries);  // no fallback for a charset nobody knows
    ASSERT_TRUE(unknown.network_error);
    EXPECT_TRUE(unknown.network_error->contains(QStringLiteral("unknown encoding")));
}

TEST(AnnouncementFetch, DisabledUnconfiguredAndOfflineReads) {
    testing::LogCapture log;
    Fixture f;
    config::AnnouncementSettings off = f.settings;
    off.enabled = false;
    // An outcome equal to the default has no entries, no source and no error: being switched off
    // does not count as a failure.
    EXPECT_EQ(fetch_announcements(&off), FetchOutcome{});
    config::AnnouncementSettings blank = f.settings;
    blank.endpoint_url = QStringLiteral(" ");
    EXPECT_EQ(fetch_announcements(&blank), FetchOutcome{});
    EXPECT_EQ(log.count_containing(QStringLiteral("endpoint URL is not configured")), 1);
    EXPECT_EQ(load_cached_announcements(&blank), FetchOutcome{});
    // Up to here nothing has reached the server, neither when disabled, nor with a blank endpoint,
    // nor when only the cache is read.
    EXPECT_EQ(f.hits, 0);

    // No cache file exists yet; an offline read answers with an empty outcome, not with an error.
    EXPECT_EQ(load_cached_announcements(&f.settings), FetchOutcome{});
    fetch_announcements(&f.settings);
    f.settings.cache_ttl_seconds = -5;  // stale, still good for the offline read
    const FetchOutcome offline = load_cached_announcements(&f.settings);
    EXPECT_EQ(offline.source, QStringLiteral("cache"));
    EXPECT_EQ(ids(offline), (std::vector<QString>{QStringLiteral("a")}));
    config::AnnouncementSettings beta = f.settings;
    beta.channel = QStringLiteral("beta");  // another request URL: a miss
    EXPECT_EQ(load_cached_announcements(&beta), FetchOutcome{});
}

TEST(AnnouncementCache, DamagedOrForeignFilesAreMisses) {
    Fixture f;
    const QString url = build_request_url(f.settings);
    const Json good = document_with({"a"});
    struct Row {
        const char* name;
        std::function<void(Fixture&)> write;
        bool hit;
    };
    // The order matters: the rows that open the file themselves do not create its folder and rely
    // on the first row having done so. A stamp may be a number or a number as text, but not null.
    // The unfinished object is what a write cut off halfway would leave. A cache for another URL
    // or with another schema version is intact JSON and still a miss.
    const Row rows[] = {
        {"good", [&](Fixture& x) { x.write_cache({{"cached_at", 1e12}, {"request_url", url.toStdString()}, {"document", good}}); }, true},
        {"stamp as text", [&](Fixture& x) { x.write_cache({{"cached_at", "1e12"}, {"request_url", url.toStdString()}, {"document", good}}); }, true},
        {"stamp null", [&](Fixture& x) { x.write_cache({{"cached_at", nullptr}, {"request_url", url.toStdString()}, {"document", good}}); }, false},
        {"other url", [&](Fixture& x) { x.write_cache({{"cached_at", 1e12}, {"request_url", "https://x/"}, {"document", good}}); }, false},
        {"bad document", [&](Fixture& x) { x.write_cache({{"cached_at", 1e12}, {"request_url", url.toStdString()}, {"document", {{"schema_version", 2}}}}); }, false},
        {"not json", [](Fixture& x) {
             QFile file(x.settings.cache_file_path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("{\"cached_at\": 1");
         }, false},
        {"array", [](Fixture& x) { x.write_cache(Json::array()); }, false},
        {"nested past the limit", [](Fixture& x) {
             QFile file(x.settings.cache_file_path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray(100000, '[') + QByteArray(100000, ']'));
         }, false},
    };
    for (const Row& row : rows) {
        row.write(f);
        // Damage must come back as an empty optional; an exception would end the test.
        EXPECT_EQ(_load_cached_document(f.settings, url).has_value(), row.hit) << row.name;
    }
}

// ---- read state ----

TEST(AnnouncementReadState, LoadsTolerantlyAndKeepsTheMostRecent) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state/announcements_state.json"));
    struct Row {
        const char* name;
        QByteArray content;
        QStringList ids;
        // Null where no warning is checked.
        const char* warning;
    };
    // "Malformed" is for JSON of the wrong shape, "unreadable" for bytes that cannot be decoded or
    // parsed. The deep array falls under the second, as parsing stops at the depth limit before
    // its shape matters. In the mixed row the empty text, the number and null are dropped, and the
    // repeated "a" keeps its first place, which gives a, b.
    const Row rows[] = {
        {"null", "null", {}, "Ignoring malformed announcements state"},
        {"array", "[]", {}, "Ignoring malformed announcements state"},
        {"object", "{}", {}, "Ignoring malformed announcements state"},
        {"string ids", R"({"read_ids": "a"})", {}, "Ignoring malformed announcements state"},
        {"not json", "{", {}, "Ignoring unreadable announcements state"},
        {"not utf-8", "{\"read_ids\": [\"\xff\"]}", {}, "Ignoring unreadable announcements state"},
        {"mixed", R"({"read_ids": ["a", "", 5, null, "b", "a"], "x": 1})", {"a", "b"}, nullptr},
        {"nested past the limit", QByteArray(100000, '[') + QByteArray(100000, ']'), {}, "Ignoring unreadable announcements state"},
    };
    for (const Row& row : rows) {
        testing::LogCapture log;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.content);
        // Closing flushes the bytes, so the store built next reads the complete file.
        file.close();
        ReadStateStore store(path);
        EXPECT_EQ(store.ordered_ids(), row.ids) << row.name;
        if (row.warning) { EXPECT_EQ(log.count_containing(QString::fromLatin1(row.warning)), 1) << row.name; }
        QFile again(path);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), row.content) << row.name;  // loading never writes
    }
    Json many{{"read_ids", Json::array()}};
    // Writes id0 to id599. The store keeps the last 500, since new ids go to the end, so the first
    // 600 - 500 = 100 are dropped and id100 leads.
    for (int i = 0; i < 600; ++i) many["read_ids"].push_back("id" + std::to_string(i));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(many.dump()));
    file.close();
    ReadStateStore store(path);
    EXPECT_EQ(store.ordered_ids().size(), 500);
    EXPECT_EQ(store.ordered_ids().first(), QStringLiteral("id100"));
}

TEST(AnnouncementReadState, MarkingMovesToTheEndAndSavesOnlyOnChange) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/announcements_state.json"));
    ReadStateStore store(path);
    EXPECT_TRUE(store.read_ids().empty());
    // Empty ids are ignored, so nothing has changed and no file is created.
    EXPECT_FALSE(store.mark_read(QStringList{QString(), QString()}));
    EXPECT_FALSE(QFileInfo::exists(path));
    // The repeated "a" counts once and keeps its first place within the call, so the file holds a,
    // b.
    EXPECT_TRUE(store.mark_read(QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(R"({"read_ids": ["a", "b"]})"));
    // "b" is already the most recent, so the order stays the same and the call returns false.
    // Marking a, b again in that order changes nothing either.
    EXPECT_FALSE(store.mark_read(QStringList{QStringLiteral("b")}));
    EXPECT_FALSE(store.mark_read(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Turns a, b into b, a. A new order counts as a change although the set of ids is the same,
    // because the cap drops ids from the front.
    EXPECT_TRUE(store.mark_read(QStringList{QStringLiteral("a")}));
    // A new store on the same path proves that the order reached the disk.
    EXPECT_EQ(ReadStateStore(path).ordered_ids(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    // This overload takes raw JSON values and passes over the number and null, so only "z" is
    // added.
    EXPECT_TRUE(store.mark_read(std::vector<Json>{"z", 5, nullptr}));
    EXPECT_EQ(store.ordered_ids().last(), QStringLiteral("z"));

    // A cap of 0 still keeps one id, the most recent: of x and y, y remains.
    ReadStateStore tiny(dir.filePath(QStringLiteral("tiny.json")), 0);
    tiny.mark_read(QStringList{QStringLiteral("x"), QStringLiteral("y")});
    EXPECT_EQ(tiny.ordered_ids(), QStringList{QStringLiteral("y")});
}

TEST(AnnouncementReadState, FailedSaveKeepsTheReadsForTheRun) {
    testing::LogCapture log;
    QTemporaryDir dir;
    // A regular file takes the name that the state file needs for its folder, so saving must fail.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ReadStateStore store(dir.filePath(QStringLiteral("file/state.json")));  // its folder cannot exist
    // The result tells whether the reads changed, not whether they were saved, so it is true in
    // spite of the failed write.
    EXPECT_TRUE(store.mark_read(QStringList{QStringLiteral("a")}));
    EXPECT_EQ(store.read_ids(), (IdSet{QStringLiteral("a")}));
    EXPECT_EQ(log.count_containing(QStringLiteral("Unable to persist announcements state")), 1);
}

}  // namespace
}  // namespace tarvo::core
