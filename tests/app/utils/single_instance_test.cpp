/*
 * Plays both sides of the single-instance protocol: one coordinator claims a lock and a local
 * endpoint, and others, or a raw client, talk to it. A request is one line of JSON and is answered
 * with "accepted"; its path then waits in a queue until a handler is set, which runs on a later
 * turn of the event loop. The primary needs that loop, so a test either waits with it running or
 * puts a blocking sender on another thread.
 */
#include "app/utils/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>
#include <atomic>

using namespace tarvo::utils;

namespace {

// Gives each test its own endpoint name and lock file, so it cannot meet a running console or
// another test. Coordinators that are to compete for the claim share one lock; a mere sender can
// have a different one.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        name = "tarvo-test-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
        lock = dir.filePath("instance.lock");
    }
    QTemporaryDir dir;
    QString name;
    QString lock;
};

// A raw client that speaks the protocol while the primary's loop runs.
struct Client {
    QLocalSocket socket;
    QByteArray received;
    // Connecting does not need the primary's loop, because the system completes the connection
    // once the socket is listening. EXPECT is used since ASSERT cannot return from a constructor.
    explicit Client(const QString& name) {
        socket.connectToServer(name);
        EXPECT_TRUE(socket.waitForConnected(1000));
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // The client and the primary share this thread, so this wait is what lets the primary read and
    // reply. Replies add up in received over several pumps.
    void pump(int ms = 100) {
        QTest::qWait(ms);
        received += socket.readAll();
    }
};

}  // namespace

TEST_F(SingleInstanceTest, NamesDeriveFromTheDataLocation) {
    const QString server = build_single_instance_server_name();
    EXPECT_TRUE(QDir::isAbsolutePath(server)) << server.toStdString();
    EXPECT_EQ(QFileInfo(server).fileName().size(), 30);
    EXPECT_TRUE(QFileInfo(server).fileName().startsWith("Tarvo.desktop."));
    // The name must not change between calls, or a second process would look for the primary at
    // another endpoint.
    EXPECT_EQ(server, build_single_instance_server_name());
    const QString path = build_single_instance_lock_path(server);
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("tarvo-instance-"));
    EXPECT_TRUE(path.endsWith(".lock"));
}

// Another user could create a file under a name in the shared temporary
// folder; the endpoint lives in a folder of this user only, and a stale
// endpoint of this user there is replaced as before.
TEST_F(SingleInstanceTest, EndpointLivesInAPrivateFolderAndSurvivesPlantedFiles) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // An unset variable and an empty one both read as an empty array, so this flag decides which
    // to restore.
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    struct Case {
        const char* label;
        QByteArray runtime_dir;  // empty: unset
        QString expected_folder;
    };
    const QString data_run =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath("run");
    QTemporaryDir open_dir;  // world-accessible: not a runtime folder
    ASSERT_TRUE(QFile::setPermissions(open_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                           QFile::ReadOther | QFile::ExeOther));
    const std::vector<Case> cases = {
        {"runtime folder", QFile::encodeName(runtime.path()), runtime.path()},
        {"no runtime folder", QByteArray(), data_run},
        {"runtime folder open to others", QFile::encodeName(open_dir.path()), data_run},
    };
    for (const auto& c : cases) {
        if (c.runtime_dir.isEmpty()) qunsetenv("XDG_RUNTIME_DIR"); else qputenv("XDG_RUNTIME_DIR", c.runtime_dir);
        const QString server = build_single_instance_server_name();
        EXPECT_EQ(QFileInfo(server).absolutePath(), QFileInfo(c.expected_folder).absoluteFilePath()) << c.label;
        EXPECT_EQ(QFileInfo(QFileInfo(server).absolutePath()).permissions() &
                      (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                       QFile::WriteOther | QFile::ExeOther),
                  QFile::Permissions()) << c.label;
        // Planted at the old shared place and, as a stale leftover, at the new one.
        const QString old_place = QDir(QDir::tempPath()).filePath(QFileInfo(server).fileName());
        QFile planted_old(old_place);
        // A file already at the shared place is left alone; only one planted here is removed at
        // the end of the case.
        const bool planted_here = !QFileInfo::exists(old_place) && planted_old.open(QIODevice::WriteOnly);
        QFile planted_new(server);
        ASSERT_TRUE(planted_new.open(QIODevice::WriteOnly)) << c.label;
        planted_new.close();
        {
            // The inner scope ends the primary before the next case, which claims with the same
            // lock path.
            SingleInstanceCoordinator primary(server, lock);
            EXPECT_EQ(primary.claim_primary(), InstanceClaimResult::PRIMARY) << c.label;
            Client client(server);
            EXPECT_EQ(client.socket.state(), QLocalSocket::ConnectedState) << c.label;
        }
        if (planted_here) QFile::remove(old_place);
    }
    if (had) qputenv("XDG_RUNTIME_DIR", saved); else qunsetenv("XDG_RUNTIME_DIR");
}

TEST_F(SingleInstanceTest, RequestLineIsCompactUtf8) {
    EXPECT_EQ(build_open_script_request(QStringLiteral("/戏/a \"b\".qivs")),
              QByteArray("{\"version\":1,\"command\":\"open_script\",\"path\":\"/戏/a \\\"b\\\".qivs\"}\n"));
}

TEST_F(SingleInstanceTest, SecondClaimIsSecondaryAndCloseHandsOver) {
    SingleInstanceCoordinator first(name, lock);
    ASSERT_EQ(first.claim_primary(), InstanceClaimResult::PRIMARY);
    SingleInstanceCoordinator second(name, lock);
    EXPECT_EQ(second.claim_primary(), InstanceClaimResult::SECONDARY);
    // Closing gives up the claim while the first object still exists, and it may be repeated.
    // Without it the third claim would end as SECONDARY, like the second.
    first.close();
    first.close();
    SingleInstanceCoordinator third(name, lock);
    EXPECT_EQ(third.claim_primary(), InstanceClaimResult::PRIMARY);
}

TEST_F(SingleInstanceTest, ValidLinesAreAcceptedInOrderAndQueuedUntilAHandler) {
    SingleInstanceCoordinator primary(name, lock);
    ASSERT_EQ(primary.claim_primary(), InstanceClaimResult::PRIMARY);
    Client client(name);
    const QByteArray a = build_open_script_request("/a.qivs");
    const QByteArray b = build_open_script_request("  /b.qivs");
    // Two lines in one write, the second split across two writes.
    client.send(a + b.left(10));
    // Lets the primary read a together with the first ten bytes of b; it must keep that fragment
    // until the rest arrives.
    client.pump(50);
    client.send(b.mid(10));
    client.pump();
    EXPECT_EQ(client.received, QByteArray("accepted\naccepted\n"));
    EXPECT_EQ(primary.pending_open_paths(), (QStringList{"/a.qivs", "  /b.qivs"}));
    QStringList delivered;
    primary.set_open_script_handler([&](const QString& p) { delivered << p; });
    EXPECT_TRUE(delivered.isEmpty());  // delivered on later turns of the loop
    QTest::qWait(20);
    EXPECT_EQ(delivered, (QStringList{"/a.qivs", "  /b.qivs"}));
}

TEST_F(SingleInstanceTest, InvalidLinesGetNoReplyAndKeepTheConnection) {
    SingleInstanceCoordinator primary(name, lock);
    ASSERT_EQ(primary.claim_primary(), InstanceClaimResult::PRIMARY);
    Client client(name);
    // Nine lines, each wrong in its own way: empty, an array, version 2, no version, another
    // command, a blank path, no path, not JSON and invalid UTF-8.
    client.send("\n[1,2]\n{\"version\":2,\"command\":\"open_script\",\"path\":\"/x\"}\n"
                "{\"command\":\"open_script\",\"path\":\"/x\"}\n{\"version\":1,\"command\":\"close\",\"path\":\"/x\"}\n"
                "{\"version\":1,\"command\":\"open_script\",\"path\":\"   \"}\n{\"version\":1,\"command\":\"open_script\"}\n"
                "not json\n\xff\xfe\n");
    client.pump();
    EXPECT_TRUE(client.received.isEmpty());
    // Key order does not matter and 1.0 counts as version 1. The single reply shows that the
    // connection survived and that the bad lines got no late answer.
    client.send("{\"path\":\"/ok.qivs\",\"command\":\"open_script\",\"version\":1.0}\n");
    client.pump();
    EXPECT_EQ(client.received, QByteArray("accepted\n"));
    EXPECT_EQ(primary.pending_open_paths(), QStringList{"/ok.qivs"});
}

TEST_F(SingleInstanceTest, OversizedBufferDropsTheConnection) {
    SingleInstanceCoordinator primary(name, lock);
    ASSERT_EQ(primary.claim_primary(), InstanceClaimResult::PRIMARY);
    Client client(name);
    // Without a newline the bytes never form a request and would pile up in the buffer, so past
    // the limit the primary disconnects.
    client.send(QByteArray(SINGLE_INSTANCE_MAX_MESSAGE_BYTES + 10, 'x'));
    client.pump(200);
    EXPECT_EQ(client.socket.state(), QLocalSocket::UnconnectedState);
    EXPECT_TRUE(primary.pending_open_paths().isEmpty());
}

TEST_F(SingleInstanceTest, QueueKeepsTheSixteenNewest) {
    SingleInstanceCoordinator primary(name, lock);
    // Numbers 0 to 16 go in. The seventeenth pushes out the oldest, 0, so the queue starts at 1.
    // Queueing needs no claim.
    for (int i = 0; i < 17; ++i) {
        primary.request_open_script(QString::number(i));
    }
    ASSERT_EQ(primary.pending_open_paths().size(), 16);
    EXPECT_EQ(primary.pending_open_paths().first(), "1");
}

TEST_F(SingleInstanceTest, HandlerFailureDoesNotStopLaterDeliveries) {
    SingleInstanceCoordinator primary(name, lock);
    QStringList delivered;
    primary.set_open_script_handler([&](const QString& p) {
        if (p == "bad") {
            // The exception must end with the delivery of this one path, or "good" would not be
            // reached.
            throw std::runtime_error("boom");
        }
        delivered << p;
    });
    primary.request_open_script("bad");
    primary.request_open_script("good");
    QTest::qWait(20);
    EXPECT_EQ(delivered, QStringList{"good"});
    // A handler removed before its delivery runs sends the path back to the queue.
    primary.request_open_script("later");
    primary.set_open_script_handler({});
    QTest::qWait(20);
    EXPECT_EQ(primary.pending_open_paths(), QStringList{"later"});
}

TEST_F(SingleInstanceTest, ForwardFromASecondProcessSide) {
    SingleInstanceCoordinator primary(name, lock);
    ASSERT_EQ(primary.claim_primary(), InstanceClaimResult::PRIMARY);
    // -1 means the sender has not finished; 0 and 1 are its answers. It is atomic because one
    // thread writes it while the other polls.
    std::atomic<int> result{-1};
    QThread* sender = QThread::create([&] {
        // Forwarding waits for the reply, so on the primary's thread it would hold up the very
        // loop that has to answer.
        SingleInstanceCoordinator secondary(name, dir.filePath("other.lock"));
        result = secondary.forward_open_script(QStringLiteral("/剧本.qivs")) ? 1 : 0;
    });
    sender->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.load() >= 0; }, 5000));
    sender->wait();
    delete sender;
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(primary.pending_open_paths(), QStringList{QStringLiteral("/剧本.qivs")});
}

TEST_F(SingleInstanceTest, ForwardLimits) {
    SingleInstanceCoordinator secondary(name, lock);
    // Line of exactly the limit is sent; one byte more is refused before connecting.
    const qsizetype overhead = build_open_script_request(QString()).size();
    EXPECT_FALSE(secondary.forward_open_script(QString(SINGLE_INSTANCE_MAX_MESSAGE_BYTES - overhead + 1, 'p')));
    // Nobody listens: four attempts, then false.
    EXPECT_FALSE(secondary.forward_open_script("/a.qivs"));

    SingleInstanceCoordinator primary(name, dir.filePath("p.lock"));
    ASSERT_EQ(primary.claim_primary(), InstanceClaimResult::PRIMARY);
    std::atomic<int> result{-1};
    QThread* sender = QThread::create([&] {
        SingleInstanceCoordinator s(name, dir.filePath("s.lock"));
        result = s.forward_open_script(QString(SINGLE_INSTANCE_MAX_MESSAGE_BYTES - overhead, 'p')) ? 1 : 0;
    });
    sender->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.load() >= 0; }, 5000));
    sender->wait();
    delete sender;
    // A line of exactly the limit must also be accepted by the receiving side, so its size check
    // has to let that length pass.
    EXPECT_EQ(result.load(), 1);
}
