/*
 * Runs InstallerDownloader against a loopback HTTP server and checks what it asks for, what it
 * leaves on disk and how it reports failure. SetUp() builds the installer bytes and a spec with
 * their real size and SHA-256, and the server's handler notes the request headers before it picks
 * an answer. A test sets a server flag or plants a partial download with write_partial(), calls
 * run() on a fresh downloader, then compares the recorded headers, log lines and files. The flags
 * change what is served but not the expected hash, so altered bytes cannot pass verification.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

#include "app/core/update_installer.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_http_server.h"

namespace tarvo::core {
namespace {

// An installer server on loopback that honours Range requests; each request
// is recorded.
class InstallerDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The letters depend on the position, so a resume joined at the wrong offset usually
        // changes the hash. Byte 1200, for example, is 'e', because 1200 % 26 is 4.
        for (int i = 0; i < 5000; ++i) content.push_back(char('a' + i % 26));
        server.server().Get("/Tarvo_Suite_Setup_2.0.exe", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on a server thread while the test body runs on its own, so the
            // shared vectors are filled under the lock.
            std::lock_guard<std::mutex> lock(mutex);
            ranges.push_back(req.get_header_value("Range"));
            if_matches.push_back(req.get_header_value("If-Match"));
            agents.push_back(req.get_header_value("User-Agent"));
            res.set_header("ETag", "\"v1\"");
            // The headers are recorded before this return, so forced failures also count as
            // requests.
            if (forced_status) {
                res.status = forced_status;
                return;
            }
            // The server library answers a Range itself: 206 with the
            // Content-Range of the body it is given.
            const bool resumed = !req.get_header_value("Range").empty();
            if (resumed && stale_on_resume) {
                // Clears itself, so one resume is refused and later requests are served normally.
                stale_on_resume = false;
                res.status = 416;
                return;
            }
            // The two extra bytes make the library announce a total of 5002 where the spec says
            // 5000. A request without Range gets the correct body, which lets the restart succeed.
            res.set_content(resumed && bad_content_range ? served() + "xx" : served(), "application/octet-stream");
        });
        server.start();
        spec.version = QStringLiteral("2.0");
        spec.url = server.url(QStringLiteral("/Tarvo_Suite_Setup_2.0.exe"));
        // Hashes content and not served(), so the expected digest stays right when corrupt is set.
        spec.sha256 = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256).toHex());
        spec.size = std::int64_t(content.size());
    }
    // The corrupt body keeps the length of 5000, so a size check alone cannot notice it; the
    // digest has to.
    std::string served() const { return corrupt ? std::string(content.size(), 'x') : content; }
    std::unique_ptr<InstallerDownloader> downloader() {
        auto d = std::make_unique<InstallerDownloader>(spec, dir.path(), [this](std::int64_t done, std::int64_t total) {
            reports.push_back({done, total});
        }, QStringLiteral("Tarvo/1.0.9"));
        d->retry_delays = {0.0};
        // Claims 2^40 free bytes, which makes the result independent of the real disk. The cast
        // comes before the shift because a 32-bit int cannot be shifted by 40.
        d->disk_free = [](const QString&) { return std::int64_t(1) << 40; };
        // Well below the body size: 5000 bytes make four chunks of 1024 and a last one of 904.
        d->chunk_size = 1024;
        return d;
    }
    // Plants the state of an interrupted download: the first bytes of content plus the sidecar
    // describing them. bytes must not exceed content.size(). Both files are closed when the
    // function returns, so their data is on disk before a downloader looks.
    void write_partial(std::size_t bytes, const char* url_override = nullptr) {
        QFile part(QDir(dir.path()).filePath(spec.file_name() + ".part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(content.data(), qint64(bytes));
        QFile meta(QDir(dir.path()).filePath(spec.file_name() + ".part.json"));
        ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
        const std::string url = url_override ? url_override : spec.url.toStdString();
        // The etag value includes its quotes, as in the server's header, hence the double
        // escaping. The url is pasted in unescaped and must not contain quotes or backslashes.
        meta.write(("{\"url\": \"" + url + "\", \"sha256\": \"" + spec.sha256.toStdString() + "\", \"size\": " +
                    std::to_string(spec.size) + ", \"etag\": \"\\\"v1\\\"\"}")
                       .c_str());
    }
    QTemporaryDir dir;
    testing::ScriptedHttpServer server;
    InstallerSpec spec;
    std::string content;
    std::mutex mutex;
    std::vector<std::string> ranges, if_matches, agents;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    // Zero means a normal answer. It is atomic because a test changes it while the server threads
    // are running.
    std::atomic<int> forced_status{0};
    bool stale_on_resume = false, bad_content_range = false, corrupt = false;
};

TEST_F(InstallerDownloaderTest, FullDownloadIsVerifiedAndRenamed) {
    auto d = downloader();
    const QString path = d->run();
    EXPECT_EQ(path, QDir(dir.path()).filePath(QStringLiteral("Tarvo_Suite_Setup_2.0.exe")));
    EXPECT_TRUE(verify_installer(path, spec));
    EXPECT_FALSE(QFile::exists(d->part_path()));
    EXPECT_FALSE(QFile::exists(d->meta_path()));
    // One empty string proves two things: a single request was made, and it carried no Range
    // header.
    EXPECT_EQ(ranges, std::vector<std::string>{""});
    EXPECT_EQ(agents, std::vector<std::string>{"Tarvo/1.0.9"});
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), std::make_pair(std::int64_t(0), spec.size));
    EXPECT_EQ(reports.back(), std::make_pair(spec.size, spec.size));
    // A second run finds the verified file and asks nothing.
    EXPECT_EQ(downloader()->run(), path);
    EXPECT_EQ(ranges.size(), 1u);
}

TEST_F(InstallerDownloaderTest, PartialContinuesWithRangeAndIfMatch) {
    write_partial(1200);
    const QString path = downloader()->run();
    EXPECT_TRUE(verify_installer(path, spec));
    // The open-ended range asks for the remaining 3800 bytes. If-Match repeats the sidecar's ETag,
    // tying the rest to the same server file.
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=1200-"});
    EXPECT_EQ(if_matches, std::vector<std::string>{"\"v1\""});
}

TEST_F(InstallerDownloaderTest, SidecarForAnotherInstallerStartsFromZero) {
    // Hash and size in this sidecar still match the spec; the differing URL alone must discard the
    // 1200 bytes.
    write_partial(1200, "https://elsewhere.example.com/x.exe");
    EXPECT_TRUE(verify_installer(downloader()->run(), spec));
    EXPECT_EQ(ranges, std::vector<std::string>{""});
}

TEST_F(InstallerDownloaderTest, RefusedResumeRestartsFromZero) {
    write_partial(1200);
    stale_on_resume = true;
    testing::LogCapture log;
    EXPECT_TRUE(verify_installer(downloader()->run(), spec));
    // The first request resumes and gets 416; the second has no Range, so the partial was dropped
    // within the same run().
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=1200-", ""}));
    EXPECT_EQ(log.count_containing(QStringLiteral("Installer download restarts from zero: HTTP 416 on resume")), 1);
}

TEST_F(InstallerDownloaderTest, UnexpectedContentRangeThrowsThePartialAway) {
    bad_content_range = true;
    write_partial(1200);
    testing::LogCapture log;
    EXPECT_TRUE(verify_installer(downloader()->run(), spec));
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=1200-", ""}));
    EXPECT_EQ(log.count_containing(QStringLiteral("restarts from zero: unexpected Content-Range")), 1);
}

TEST_F(InstallerDownloaderTest, FailuresByStatusAndDisk) {
    struct Row {
        int status;
        const char* code;
        bool resumable;
    };
    // A 404 is final, while a 503 counts as a network failure that a later run may resume.
    for (const Row& row : {Row{404, "http", false}, Row{503, "network", true}}) {
        forced_status = row.status;
        try {
            downloader()->run();
            ADD_FAILURE() << row.status;
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.code, QString::fromLatin1(row.code)) << row.status;
            EXPECT_EQ(error.resumable, row.resumable) << row.status;
        }
    }
    forced_status = 0;
    auto d = downloader();
    // Ten free bytes cannot hold a 5000-byte installer. The status was reset above, so disk space
    // is the one remaining obstacle.
    d->disk_free = [](const QString&) { return std::int64_t(10); };
    try {
        d->run();
        ADD_FAILURE() << "no disk space check";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.code, QStringLiteral("disk_space"));
        EXPECT_EQ(error.detail, dir.path());
        EXPECT_TRUE(error.resumable);
    }
}

TEST_F(InstallerDownloaderTest, WrongBytesAreRetriedOnceThenChecksumFails) {
    corrupt = true;
    testing::LogCapture log;
    try {
        downloader()->run();
        ADD_FAILURE() << "accepted a corrupt installer";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.code, QStringLiteral("checksum"));
        EXPECT_FALSE(error.resumable);
    }
    EXPECT_EQ(ranges.size(), 2u);
    EXPECT_EQ(log.count_containing(QStringLiteral("Installer failed verification; downloading it again once")), 1);
    // Had the bad bytes stayed, a later run could try to resume from them.
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(spec.file_name() + ".part")));
}

TEST_F(InstallerDownloaderTest, RedirectsStayWithinTheFirstOrigin) {
    server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/Tarvo_Suite_Setup_2.0.exe");
    });
    server.server().Get("/away", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://localhost:9/Tarvo_Suite_Setup_2.0.exe");
    });
    spec.url = server.url(QStringLiteral("/moved"));
    EXPECT_TRUE(verify_installer(downloader()->run(), spec));
    // Requests are recorded by the installer's handler and not by /moved, so one entry means the
    // redirect was followed once.
    EXPECT_EQ(ranges.size(), 1u);
    spec.url = server.url(QStringLiteral("/away"));
    // Without this the finished file from the first half would satisfy run() before it sent a
    // request.
    QDir(dir.path()).remove(spec.file_name());
    testing::LogCapture log;
    try {
        downloader()->run();
        ADD_FAILURE() << "followed a redirect to another host";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.code, QStringLiteral("http"));
        EXPECT_FALSE(error.resumable);
    }
    // The log line tells a refused redirect from an attempted connection that failed.
    EXPECT_EQ(log.count_containing(QStringLiteral("Refusing redirect to another origin: http://localhost:9/")), 1);
}

TEST_F(InstallerDownloaderTest, StopBeforeRunKeepsThePartial) {
    write_partial(100);
    auto d = downloader();
    // The stop request comes before run() and still takes effect there: it throws before
    // contacting the server.
    d->stop();
    EXPECT_THROW(d->run(), DownloadStopped);
    EXPECT_TRUE(QFile::exists(d->part_path()));
    EXPECT_TRUE(ranges.empty());
}

}  // namespace
}  // namespace tarvo::core
