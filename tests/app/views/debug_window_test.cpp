/*
 * Checks the window that displays log messages: which levels it keeps, in what order, and how
 * messages from other threads reach it. Messages enter through one slot, called directly or
 * connected to the emitter's signal.
 */
#include "app/views/debug_window.h"

#include <QCoreApplication>
#include <QTextEdit>
#include <QThread>
#include <gtest/gtest.h>

#include "app/utils/logging_handler.h"

using namespace tarvo::views;

TEST(DebugLogWindow, AppendsDebugAndAboveInOrder) {
    DebugLogWindow window;
    EXPECT_EQ(window.windowTitle(), "调试日志 (Debug Log)");
    EXPECT_EQ(window.geometry().size(), QSize(800, 600));
    EXPECT_TRUE(window.log_display->isReadOnly());
    EXPECT_EQ(window.centralWidget(), window.log_display);
    window.add_log_message("first", 10);
    // Levels 5 and 0 are dropped while 10 is kept. The message with a line break fills two blocks,
    // so two kept messages give three.
    window.add_log_message("quiet", 5);
    window.add_log_message("zero", 0);
    window.add_log_message("two\nlines", 40);
    EXPECT_EQ(window.log_display->toPlainText(), "first\ntwo\nlines");
    EXPECT_EQ(window.log_display->document()->blockCount(), 3);
}

TEST(DebugLogWindow, SignalFromAnotherThreadArrivesQueued) {
    DebugLogWindow window;
    tarvo::utils::QtLogSignalEmitter emitter;
    QObject::connect(&emitter, &tarvo::utils::QtLogSignalEmitter::message_written, &window,
                     &DebugLogWindow::add_log_message);
    // The emitting thread is not the window's, so Qt queues the call: nothing is shown until this
    // thread processes events, even after the worker has ended.
    QThread* worker = QThread::create([&] { emit emitter.message_written("from worker", 20); });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_TRUE(window.log_display->toPlainText().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.log_display->toPlainText(), "from worker");
}

TEST(DebugLogWindow, IconFromTheAssetsWhenInstalled) {
    DebugLogWindow window;
    const QString asset = application_asset("Pelsa.ico");
    // Qt sets this attribute when a widget is given its own icon, so it must match whether the
    // asset exists.
    EXPECT_EQ(window.testAttribute(Qt::WA_SetWindowIcon), !asset.isEmpty());
    if (!asset.isEmpty()) {
        EXPECT_FALSE(QIcon(asset).pixmap(32, 32).isNull());
    }
}
