/*
 * Produces a small playable video file by running an external encoder and waiting for it.
 * GStreamer is tried first, and ffmpeg also gets its turn when GStreamer is present but its run
 * fails. The caller gets the path back on success and an empty string otherwise, so a test can
 * check for that before using the file.
 */
#pragma once
// A real, tiny MP4 (a second of test pattern) made with GStreamer's
// gst-launch or with ffmpeg, whichever is installed; empty when neither is.
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace tarvo::testing {

inline QString make_tiny_mp4(const QString& path) {
    const auto run = [](const QString& program, const QStringList& args) {
        QProcess process;
        process.start(program, args);
        // False if the program can't start or takes over 30 seconds; the exit code means something
        // only after a normal exit, so that is checked first.
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    if (const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")); !gst.isEmpty()) {
        const QStringList pipeline = {QStringLiteral("-q"),
                                      QStringLiteral("videotestsrc"),
                                      QStringLiteral("num-buffers=15"),
                                      QStringLiteral("!"),
                                      QStringLiteral("video/x-raw,width=64,height=48,framerate=15/1"),
                                      QStringLiteral("!"),
                                      QStringLiteral("avenc_mpeg4"),
                                      QStringLiteral("!"),
                                      QStringLiteral("mp4mux"),
                                      QStringLiteral("!"),
                                      QStringLiteral("filesink"),
                                      QStringLiteral("location=") + path};
        if (run(gst, pipeline) && QFileInfo(path).size() > 0) return path;
    }
    if (const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); !ffmpeg.isEmpty()) {
        // With -y ffmpeg overwrites a file left by a failed GStreamer run instead of asking.
        const QStringList args = {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc=size=64x48:rate=15:duration=1"),
                                  QStringLiteral("-c:v"), QStringLiteral("mpeg4"), path};
        if (run(ffmpeg, args) && QFileInfo(path).size() > 0) return path;
    }
    return {};
}

}  // namespace tarvo::testing
