// The Secret Service layer on a private session bus with its own unlocked
// keyring (gnome-keyring), and the credential store on top of it; and the
// default layer without a session bus.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "app/comm/userbackend/secret_service_key_store.h"
#include "app/comm/userbackend/token_store.h"
#include "tests/support/scoped_env.h"

namespace tarvo::comm::userbackend {
namespace {

// Starts one bus and one keyring for the whole suite and shares them through static members.
// Set-up cannot fail the tests: when a step does not succeed it leaves ready false and the reason
// in why, and SetUp then skips each test with that reason.
class SecretServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const QString bus_program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring_program = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        // Leaves why at its initial text, which names the missing programs or library.
        if (!secret_service_built() || bus_program.isEmpty() || keyring_program.isEmpty()) return;
        dir = new QTemporaryDir;
        const QString socket = dir->filePath(QStringLiteral("bus"));
        const QString address = QStringLiteral("unix:path=") + socket;
        bus = new QProcess;
        // Without forking, the daemon stays this process's child, so the tear-down can kill it
        // through the QProcess object.
        bus->start(bus_program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--address=") + address});
        // Waits up to 100 times 50 ms, about 5 seconds, for the socket file to appear.
        for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i) QThread::msleep(50);
        if (!QFileInfo::exists(socket)) {
            why = "the session bus did not start";
            return;
        }
        // Changes a copy that is given to the keyring alone. With HOME inside the temporary
        // folder, it keeps its files there and does not touch the user's own keyrings.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir->path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        const QString runtime = dir->filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        // A runtime folder is expected to be accessible to its owner alone.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        keyring = new QProcess;
        keyring->setProcessEnvironment(env);
        keyring->start(keyring_program, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                         QStringLiteral("--components=secrets")});
        keyring->waitForStarted();
        // QProcess writes only inside a wait or an event loop.
        keyring->write("test-password");
        keyring->waitForBytesWritten(2000);
        // The keyring reads the password from standard input up to its end, so the channel has to
        // be closed for the unlocking to go on.
        keyring->closeWriteChannel();
        // Asking before the unlocked login keyring exists makes the daemon
        // answer for a collection it never creates: wait for its file.
        const QString login = dir->filePath(QStringLiteral(".local/share/keyrings/login.keyring"));
        for (int i = 0; i < 200 && !QFileInfo::exists(login); ++i) QThread::msleep(25);
        if (!QFileInfo::exists(login)) {
            why = "the keyring did not create its login collection";
            return;
        }
        QThread::msleep(500);  // the file comes a moment before the collection
        // From here this process talks to the private bus as well. It is held by pointer so that
        // the address lasts for all tests of the suite and ends in the tear-down.
        outer_bus = new tarvo::testing::ScopedEnv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        // The keyring answers before its login collection exists: wait until
        // an item can be stored.
        for (int i = 0; i < 100 && !ready; ++i) {
            // A trial item is written and removed, as a successful start says little about
            // storing. An error is kept in why and tried again after 50 ms, for at most 100
            // rounds.
            try {
                SecretServiceKeyStore probe;
                probe.write("Tarvo/probe", "probe", "x");
                probe.remove("Tarvo/probe", "probe");
                ready = secret_service_reachable();
            } catch (const KeyStoreError& error) {
                why = error.what();
                QThread::msleep(50);
            }
        }
    }
    // Runs after an early return from the set-up too, so each pointer may be null; the loop skips
    // such processes, and deleting a null pointer does nothing.
    static void TearDownTestSuite() {
        for (QProcess* process : {keyring, bus}) {
            if (!process) continue;
            process->kill();
            // Both processes have ended before the temporary folder is deleted, so neither can
            // write into it during the removal.
            process->waitForFinished();
            delete process;
        }
        keyring = bus = nullptr;
        delete dir;
        dir = nullptr;
        delete outer_bus;  // the caller's own bus address comes back
        outer_bus = nullptr;
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "no Secret Service could be started here: " << why;
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline QProcess* bus = nullptr;
    static inline QProcess* keyring = nullptr;
    static inline tarvo::testing::ScopedEnv* outer_bus = nullptr;
    static inline bool ready = false;
    static inline std::string why = "dbus-daemon, gnome-keyring-daemon or libsecret missing";
};

TEST_F(SecretServiceTest, ItemsByServiceAndName) {
    SecretServiceKeyStore layer;
    EXPECT_FALSE(layer.read("Tarvo/auth@test", "access_token"));
    layer.write("Tarvo/auth@test", "access_token", "secret-1");
    layer.write("Tarvo/auth@test", "user_meta", "{\"nickname\":\"小明\"}");
    // Uses the same item name under another service; it must survive the replacement and the
    // removal done under the first one.
    layer.write("Tarvo/auth@other", "access_token", "secret-2");
    EXPECT_EQ(layer.read("Tarvo/auth@test", "access_token"), std::optional<std::string>("secret-1"));
    EXPECT_EQ(layer.read("Tarvo/auth@test", "user_meta"), std::optional<std::string>("{\"nickname\":\"小明\"}"));
    layer.write("Tarvo/auth@test", "access_token", "secret-3");  // replaces
    EXPECT_EQ(layer.read("Tarvo/auth@test", "access_token"), std::optional<std::string>("secret-3"));
    layer.remove("Tarvo/auth@test", "access_token");
    EXPECT_FALSE(layer.read("Tarvo/auth@test", "access_token"));
    EXPECT_EQ(layer.read("Tarvo/auth@other", "access_token"), std::optional<std::string>("secret-2"));
    try {
        layer.remove("Tarvo/auth@test", "access_token");
        ADD_FAILURE() << "a missing item was removed";
    } catch (const KeyStoreDeleteError& error) {
        // Removing an absent item is an error, but not one that counts as a refused deletion, so
        // callers can tell the two apart.
        EXPECT_FALSE(_delete_refused(error));
    }
    // The first call checks for null and the second for the type. Each returned pointer lives to
    // the end of the expression, so the cast looks at a live object.
    EXPECT_EQ(make_default_key_store() != nullptr && dynamic_cast<SecretServiceKeyStore*>(make_default_key_store().get()),
              true);
}

TEST_F(SecretServiceTest, TokenStoreRoundTripAndClear) {
    // The registered layer and the switch below outlast the store, so the test resets both at its
    // end for the tests that follow.
    register_key_store(std::make_shared<SecretServiceKeyStore>());
    set_single_item_keychain_for_tests(false);
    QTemporaryDir legacy;
    TokenStore store(QStringLiteral("https://secret.example/api/user"), legacy.filePath(QStringLiteral("auth/token.json")));
    StoredToken token;
    // A long value, so that the round trip and the later check for access_token.0 also cover a
    // token kept in numbered items.
    token.access_token = QString(2600, QLatin1Char('k'));
    token.nickname = QStringLiteral("小明");
    store.save(token);
    const std::optional<StoredToken> back = store.load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->access_token, token.access_token);
    EXPECT_EQ(back->nickname, token.nickname);
    store.clear();
    EXPECT_FALSE(store.load());
    // Looks beneath the store: items left behind that load() merely ignores would be found here.
    SecretServiceKeyStore layer;
    EXPECT_FALSE(layer.read(store.service_name().toStdString(), "access_token"));
    EXPECT_FALSE(layer.read(store.service_name().toStdString(), "access_token.0"));
    register_key_store(nullptr);
    set_single_item_keychain_for_tests(std::nullopt);
}

TEST(DefaultKeyStore, WithoutASessionBusTheOwnerOnlyFileStandsIn) {
    // Given a name without a value, ScopedEnv unsets the variable, so no bus can be found through
    // it.
    tarvo::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(secret_service_reachable());
    // The default is never null in this case: the cast gives a null pointer for any other type,
    // which would fail the check.
    EXPECT_TRUE(dynamic_cast<OwnerOnlyFileKeyStore*>(make_default_key_store().get()));
}

}  // namespace
}  // namespace tarvo::comm::userbackend
