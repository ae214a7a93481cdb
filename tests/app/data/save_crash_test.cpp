// Crash-consistent saving: a child process saves and autosaves two scripts of
// several thousand cues in a loop and is killed with SIGKILL at random
// instants. After each kill the script file and the draft each load and hold
// exactly one of the versions that were written, no older than the last save
// the child saw confirmed and missing at most the edits of the last debounce
// window; the catalogue database passes SQLite's integrity check.
//
// TARVO_CRASH_KILLS sets the number of kills (12 by default; the long run
// under CTest's "long" label makes a few hundred).
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <climits>
#include <map>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <random>
#include <sqlite3.h>

#include "app/data/enhanced_script_loader.h"
#include "tests/crash/crash_versions.h"

namespace {

constexpr int CUES = 3000;
constexpr int DEBOUNCE_MS = 100;
// After its window closed, a debounced save may wait for the main thread (a
// formal save in progress), for the job ahead of it on the save worker and
// for its own write: three times the longest save the child reported (a
// save still running at the kill counting with the time it had taken), plus
// scheduling slack.
constexpr int SLACK_MS = 300;
constexpr int MAX_LIFE_MS = 3000;
constexpr int DEFAULT_KILLS = 12;

long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct ChildReport {
    QString file;
    QString draft;
    QString catalog;
    bool ready = false;
    std::vector<std::pair<long long, long long>> edits;  // version, time
    long long last_saved = 0;
    long long longest_save = 0;
    std::map<QString, long long> saving_since;  // autosaves handed to a worker, not finished
    QStringList notes;

    QStringList lines;  // everything, for the log of a failure

    void take(const QString& line) {
        lines << line;
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.value(0) == QLatin1String("path") && f.size() >= 3) {
            const QString p = line.section(QLatin1Char(' '), 2);
            if (f[1] == QLatin1String("file")) file = p;
            if (f[1] == QLatin1String("draft")) draft = p;
            if (f[1] == QLatin1String("catalog")) catalog = p;
        } else if (f.value(0) == QLatin1String("ready")) {
            ready = true;
        } else if (f.value(0) == QLatin1String("edit") && f.size() == 3) {
            edits.emplace_back(f[1].toLongLong(), f[2].toLongLong());
        } else if (f.value(0) == QLatin1String("saved") && f.size() == 2) {
            last_saved = std::max(last_saved, f[1].toLongLong());
        } else if (f.value(0) == QLatin1String("note")) {
            notes << line;
        } else if (f.value(0) == QLatin1String("saving") && f.size() == 3) {
            saving_since[f[1]] = f[2].toLongLong();
        } else if (f.value(0) == QLatin1String("took") && f.size() == 3) {
            longest_save = std::max(longest_save, f[2].toLongLong());
            saving_since.erase(f[1]);
        }
    }
    // The newest version whose debounce window and write had closed by `ms`.
    long long settled_by(long long ms) const {
        long long longest = longest_save;
        for (const auto& [script, since] : saving_since) longest = std::max(longest, ms - since);
        const long long allowance = 3 * longest + SLACK_MS;
        long long v = 0;
        for (std::size_t i = 0; i < edits.size(); ++i) {
            const long long next = i + 1 < edits.size() ? edits[i + 1].second : LLONG_MAX;
            // An edit followed by a pause of at least the window was saved after it.
            // (Half a window more: timers fire late, never early.)
            if (next - edits[i].second > DEBOUNCE_MS * 3 / 2 &&
                edits[i].second + DEBOUNCE_MS + allowance <= ms)
                v = edits[i].first;
        }
        return v;
    }
};

class LineReader {
public:
    explicit LineReader(QProcess& p) : _p(p) {}
    void pump(ChildReport& report) {
        _buffer += _p.readAllStandardOutput();
        int cut;
        while ((cut = _buffer.indexOf('\n')) >= 0) {
            report.take(QString::fromUtf8(_buffer.left(cut)));
            _buffer.remove(0, cut + 1);
        }
    }

private:
    QProcess& _p;
    QByteArray _buffer;
};

// The version a file holds; fails the test unless it is one that was written.
long long check_version(const QString& path, const ChildReport& report, const char* what) {
    tarvo::data::EnhancedScriptLoader loader;
    tarvo::models::SubtitleDocument doc;
    try {
        doc = loader.load_script(path);
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << " does not load: " << e.what();
        return -1;
    }
    QStringList lines;
    long long version = 0;
    for (const auto& cue : *doc.cues) {
        lines << cue->line;
        if (cue->line.startsWith(QLatin1Char('v'))) version = std::max(version, cue->line.mid(1).toLongLong());
    }
    EXPECT_EQ(lines, crash_versions::lines_of(version, CUES)) << what << " is no version that was written";
    const long long last_edit = report.edits.empty() ? 0 : report.edits.back().first;
    EXPECT_LE(version, last_edit) << what;
    return version;
}

std::string integrity_of(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    std::string result;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            if (!result.empty()) result += "; ";
            result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
    } else {
        result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

}  // namespace

TEST(SaveCrash, EverySurvivingFileIsAWrittenVersion) {
    const int kills = qEnvironmentVariableIsSet("TARVO_CRASH_KILLS")
                          ? qEnvironmentVariableIntValue("TARVO_CRASH_KILLS")
                          : DEFAULT_KILLS;
    const QString child_program = QStringLiteral(TARVO_BINARY_DIR "/tests/save_crash_child");
    ASSERT_TRUE(QFileInfo::exists(child_program)) << child_program.toStdString();
    std::mt19937 random(std::random_device{}());
    long long settled_checks = 0;
    long long confirmed_saves = 0;
    int kills_done = 0;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        QTemporaryDir folder;
        QProcess child;
        // The child's log stays in its folder; a failure shows its end.
        const QString child_log = folder.filePath(QStringLiteral("child.log"));
        child.setStandardErrorFile(child_log);
        const unsigned seed = random();
        child.start(child_program, {folder.path(), QString::number(CUES), QString::number(DEBOUNCE_MS),
                                    QString::number(seed)});
        ASSERT_TRUE(child.waitForStarted(10000));
        ChildReport report;
        LineReader reader(child);
        const long long start = monotonic_ms();
        while (!report.ready && child.state() == QProcess::Running && monotonic_ms() - start < 60000) {
            child.waitForReadyRead(100);
            reader.pump(report);
        }
        if (!report.ready) {
            QFile log(child_log);
            if (log.open(QIODevice::ReadOnly)) std::fprintf(stderr, "%s\n", log.readAll().right(4000).constData());
        }
        ASSERT_TRUE(report.ready) << "the child did not start (seed " << seed << ")";
        // Long enough that some kills come after a whole window and its saves,
        // however slow this build saves (the first saves tell).
        const long long life = std::max<long long>(MAX_LIFE_MS, 4 * (3 * report.longest_save + SLACK_MS + DEBOUNCE_MS));
        const long long kill_at = monotonic_ms() + std::uniform_int_distribution<long long>(0, life)(random);
        while (monotonic_ms() < kill_at && child.state() == QProcess::Running) {
            child.waitForReadyRead(static_cast<int>(std::max(1LL, std::min(50LL, kill_at - monotonic_ms()))));
            reader.pump(report);
        }
        ASSERT_EQ(child.state(), QProcess::Running) << "the child ended by itself (seed " << seed << ")";
        const long long killed = monotonic_ms();
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        reader.pump(report);

        ++kills_done;
        const long long settled = report.settled_by(killed);
        if (settled > 0) ++settled_checks;
        if (report.last_saved > 0) ++confirmed_saves;
        const long long file_version = check_version(report.file, report, "the script file");
        EXPECT_GE(file_version, report.last_saved) << "a confirmed save was lost (seed " << seed << ")";
        EXPECT_GE(file_version, settled) << "the file lost edits older than the debounce window (seed " << seed << ")";
        const long long draft_version = check_version(report.draft, report, "the draft");
        EXPECT_GE(draft_version, settled) << "the draft lost edits older than the debounce window (seed " << seed << ")";
        ASSERT_TRUE(QFileInfo::exists(report.catalog)) << report.catalog.toStdString();
        EXPECT_EQ(integrity_of(report.catalog), "ok");
        if (HasFailure()) {
            QFile log(child_log);
            if (log.open(QIODevice::ReadOnly)) {
                const QByteArray text = log.readAll();
                std::fprintf(stderr, "--- end of the child's log\n%s\n", text.right(4000).constData());
                std::fprintf(stderr, "--- the child's notes\n%s\n", report.notes.join(QLatin1Char('\n')).toUtf8().constData());
                std::fprintf(stderr, "--- the child's last reports (killed at %lld)\n%s\n", killed,
                             report.lines.mid(std::max<qsizetype>(0, report.lines.size() - 60))
                                 .join(QLatin1Char('\n'))
                                 .toUtf8()
                                 .constData());
            }
            break;
        }
    }
    std::printf("save crash: %d kills, %lld with edits older than the window, %lld after a confirmed formal save\n",
                kills_done, settled_checks, confirmed_saves);
    // The window rule was put to the test, not only the loading.
    if (kills >= DEFAULT_KILLS) {
        EXPECT_GT(settled_checks, 0);
    }
}
