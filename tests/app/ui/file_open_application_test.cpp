/*
 * Checks a queue that holds openable script paths until a handler is set, then hands them over and
 * passes later paths straight through.
 */
#include "app/ui/file_open_application.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarvo::ui;

TEST(FileOpenQueueTest, QueuesOpenableScriptsUntilAHandler) {
    QTemporaryDir dir;
    QStringList made;
    for (int i = 0; i < 10; ++i) {
        const QString path = dir.filePath(QStringLiteral("s%1.qivs").arg(i));
        QFile(path).open(QIODevice::WriteOnly);
        // Taken after the file is created, because canonicalFilePath() returns an empty string for
        // a missing file.
        made << QFileInfo(path).canonicalFilePath();
    }
    QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);
    FileOpenQueue queue;
    queue.on_file_open(dir.filePath("notes.txt"));
    queue.on_file_open(dir.filePath("missing.qivs"));
    EXPECT_TRUE(queue.pending().isEmpty());
    for (int i = 0; i < 10; ++i) {
        // The ./ spelling must come out as the canonical path, so that made[2] matches below.
        queue.on_file_open(dir.filePath(QStringLiteral("./s%1.qivs").arg(i)));
    }
    ASSERT_EQ(queue.pending().size(), 8);  // the two oldest are dropped
    EXPECT_EQ(queue.pending().first(), made[2]);
    QStringList delivered;
    queue.set_handler([&](const QString& p) {
        // s3 is among the eight still queued, hence seven deliveries.
        if (p == made[3]) {
            throw std::runtime_error("handler failed");
        }
        delivered << p;
    });
    EXPECT_EQ(delivered.size(), 7);  // delivered before set_handler returns; one failure skipped
    queue.on_file_open(made[0]);
    EXPECT_EQ(delivered.last(), made[0]);  // inside the event once a handler exists
}
