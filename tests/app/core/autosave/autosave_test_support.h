/*
 * Gives the autosave tests scratch folders, whole-file reads and writes, and a recorder for log
 * output. A test builds a TempDir, writes files below its path, runs the code under test and reads
 * the results back; the folder goes when the object dies. LogCapture hooks the process-wide Qt
 * message handler and finds its instance through a static pointer, so one capture at a time may be
 * alive.
 */
#pragma once
// Temporary folders and a log capture for the autosave tests.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <QLoggingCategory>
#include <QList>
#include <QMutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace autosave_test {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        static int n = 0;
        // The process id separates test processes running side by side, the counter separates
        // folders within one process.
        path = fs::temp_directory_path() /
               ("tarvo-save-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken rights away from the folder; without them the removal fails. The
        // error code keeps the destructor from throwing.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    QString q(const std::string& name) const { return QString::fromStdString((path / name).string()); }
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    // The unnamed stream closes at the end of this statement, so a caller may set the file's
    // modification time straight afterwards.
    std::ofstream(p, std::ios::binary) << data;
}

inline std::size_t entry_count(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Captures the messages of one logging category while alive.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString text;
    };
    explicit LogCapture(const char* category) : _category(category) {
        current() = this;
        _previous = qInstallMessageHandler(&LogCapture::handler);
        _rules_set = true;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    }
    ~LogCapture() {
        qInstallMessageHandler(_previous);
        QLoggingCategory::setFilterRules(QString());
        current() = nullptr;
    }
    QList<Line> lines;
    int count(QtMsgType type) const {
        int n = 0;
        for (const auto& l : lines) n += l.type == type;
        return n;
    }
    bool contains(const QString& part) const {
        for (const auto& l : lines)
            if (l.text.contains(part)) return true;
        return false;
    }

private:
    static LogCapture*& current() {
        static LogCapture* c = nullptr;
        return c;
    }
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        LogCapture* c = current();
        // Compares the text of the names, not the pointers; other categories are dropped.
        if (c && ctx.category && c->_category == ctx.category) {
            QMutexLocker locker(&c->_mutex);
            c->lines.push_back({type, msg});
        }
    }
    QMutex _mutex;
    std::string _category;
    QtMessageHandler _previous = nullptr;
    bool _rules_set = false;
};

}  // namespace autosave_test
