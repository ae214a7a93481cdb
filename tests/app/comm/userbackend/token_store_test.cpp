// The credential store over a fake key-store layer: both item layouts,
// legacy migration and wipe, logout intents, save and clear.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "app/comm/userbackend/token_store.h"
#include "tests/support/log_capture.h"

namespace tarvo::comm::userbackend {
namespace {

using utils::Json;

// In-memory key store that maps a (service, item) pair to its secret. The failure sets below match
// the item name alone, so an injected failure applies under whatever service the store uses.
class FakeKeyStore : public KeyStore {
public:
    std::map<std::pair<std::string, std::string>, std::string> items;
    std::set<std::string> fail_read, fail_write, refuse_delete;
    int writes = 0;

    std::optional<std::string> read(const std::string& service, const std::string& item) override {
        // Checked before the lookup, so a denied read throws even for an item that does not exist.
        // Callers can then tell "could not read" from "not there", which is nullopt.
        if (fail_read.count(item)) throw KeyStoreError("read denied");
        auto it = items.find({service, item});
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    void write(const std::string& service, const std::string& item, const std::string& secret) override {
        // Throws before the counter moves, so writes counts only secrets that were really stored.
        // SaveRefusals relies on this when it expects zero.
        if (fail_write.count(item)) throw KeyStoreError("write denied");
        ++writes;
        items[{service, item}] = secret;
    }
    void remove(const std::string& service, const std::string& item) override {
        // A refusal carries the cause kind AccessDenied and wins even if the item is absent. A
        // missing item throws the same exception type without a kind, which is the difference
        // _delete_refused looks at.
        if (refuse_delete.count(item)) throw KeyStoreDeleteError("refused", std::string("AccessDenied"));
        if (!items.erase({service, item})) throw KeyStoreDeleteError("missing");
    }
    std::optional<std::string> get(const QString& service, const std::string& item) const {
        auto it = items.find({service.toStdString(), item});
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    // Item names without their service, in the map's sorted order. Items of all services are
    // included, so an empty result means the whole fake is empty.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [key, value] : items) out.push_back(key.second);
        return out;
    }
};

// Registers a fresh fake for one test and undoes the process-wide settings at its end. The
// destructor also runs after a failed ASSERT, so no layer, layout choice or absent flag leaks into
// the next test.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<FakeKeyStore> keys = std::make_shared<FakeKeyStore>();
    Fixture() { register_key_store(keys); }
    ~Fixture() {
        register_key_store(nullptr);
        set_single_item_keychain_for_tests(std::nullopt);
        set_key_store_absent_for_tests(false);
    }
    // The logout marker is placed in the same folder as this path, so both the legacy file and the
    // marker stay inside the temporary directory. The auth folder does not exist until something
    // creates it.
    QString legacy() const { return dir.filePath(QStringLiteral("auth/token.json")); }
    TokenStore store(const QString& hint = QStringLiteral("https://api.example/api/user")) const {
        return TokenStore(hint, legacy());
    }
    // ASSERT_TRUE needs a void function and leaves only this helper, so a failed open is reported
    // but the calling test goes on. The QFile destructor closes the file, which puts the text on
    // disk before the store looks at it.
    void write_legacy(const QByteArray& text) const {
        QDir().mkpath(QFileInfo(legacy()).absolutePath());
        QFile file(legacy());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
};

// Builds a token with the usual metadata but no expiry and no saved_at, since save stamps the
// latter. The nickname is deliberately not ASCII, so the chunked test can see whether the JSON
// escapes it.
StoredToken token(const QString& access) {
    StoredToken t;
    t.access_token = access;
    t.refresh_token = QStringLiteral("r");
    t.user_id = QStringLiteral("u1");
    t.nickname = QStringLiteral("小明");
    t.login_method = QStringLiteral("email");
    return t;
}

TEST(StoredToken, Expiry) {
    StoredToken t;
    // A token without expires_at does not expire, even with a huge margin of 1e9 seconds.
    EXPECT_FALSE(t.is_expired(1e9));
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // The argument is a margin in seconds before the real expiry. With the default margin 29
    // seconds left counts as expired and 60 seconds left does not, while a margin of 0 still
    // accepts the 29 seconds.
    t.expires_at = now + 29;
    EXPECT_TRUE(t.is_expired());
    EXPECT_FALSE(t.is_expired(0));
    t.expires_at = now + 60;
    EXPECT_FALSE(t.is_expired());
    t.expires_at = now - 0.001;
    EXPECT_TRUE(t.is_expired(0));
}

TEST(TokenStoreNames, ServiceNameAndMarker) {
    const QString legacy = QStringLiteral("/tmp/x/auth/token.json");
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash("default", QCryptographicHash::Sha256).toHex());
    // An absent, an empty and a blank hint must all mean the same account. Otherwise a sign-out
    // recorded under one form would not block a restore under another.
    for (const std::optional<QString>& hint : {std::optional<QString>(), std::optional<QString>(QString()),
                                               std::optional<QString>(QStringLiteral("   "))}) {
        EXPECT_EQ(TokenStore(hint, legacy).service_name(), QStringLiteral("Tarvo/auth@default"));
        EXPECT_EQ(logout_marker_path(hint, legacy), QStringLiteral("/tmp/x/auth/logout-") + digest + QStringLiteral(".marker"));
    }
    EXPECT_EQ(TokenStore(QStringLiteral(" https://a/api "), legacy).service_name(), QStringLiteral("Tarvo/auth@https://a/api"));
    EXPECT_EQ(logout_marker_path(QStringLiteral(" https://a/api "), legacy), logout_marker_path(QStringLiteral("https://a/api"), legacy));
    // Only surrounding blanks are trimmed. A trailing slash is kept, so these two hints name two
    // separate services.
    EXPECT_NE(TokenStore(QStringLiteral("https://a/api/"), legacy).service_name(),
              TokenStore(QStringLiteral("https://a/api"), legacy).service_name());
    EXPECT_NE(logout_marker_path(QStringLiteral("https://a"), legacy), logout_marker_path(QStringLiteral("https://b"), legacy));
    // With an empty legacy path the marker falls back to the folder of the default token path.
    // Only the folders are compared, as the file names differ.
    EXPECT_EQ(QFileInfo(logout_marker_path(std::nullopt, QString())).absolutePath(),
              QFileInfo(_legacy_default_token_path()).absolutePath());
}

TEST(TokenStoreNames, ChunkText) {
    EXPECT_TRUE(_chunk_text(QString(), 1200).isEmpty());
    const QString long_text = QString(2500, QLatin1Char('a'));
    // 2500 characters at 1200 a piece give 1200, 1200 and 100. A text of exactly 1200 stays one
    // piece, with no empty piece after it.
    const QStringList pieces = _chunk_text(long_text, 1200);
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[0].size(), 1200);
    EXPECT_EQ(pieces[2].size(), 100);
    EXPECT_EQ(_chunk_text(QString(1200, QLatin1Char('b')), 1200).size(), 1);
    // A size of zero must still end and lose nothing: the text comes back as one piece.
    EXPECT_EQ(_chunk_text(QStringLiteral("abc"), 0), QStringList{QStringLiteral("abc")});
    // Code points, never half a surrogate pair.
    const QString emoji = QString::fromUtf8("😀😀😀");
    EXPECT_EQ(_chunk_text(emoji, 2), (QStringList{QString::fromUtf8("😀😀"), QString::fromUtf8("😀")}));
}

// The marker is a folder and each sign-out adds one file with its own 32-character name. Separate
// names matter because a later login removes just the intents it captured, so two sign-outs must
// not merge into one.
TEST(LogoutIntents, RecordListBlock) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("a/b/logout-x.marker"));
    EXPECT_FALSE(restore_is_blocked(marker));
    EXPECT_TRUE(pending_logout_intents(marker).isEmpty());
    record_logout_intent(marker);
    record_logout_intent(marker);
    const QStringList names = pending_logout_intents(marker);
    ASSERT_EQ(names.size(), 2);
    EXPECT_NE(names[0], names[1]);
    for (const QString& name : names) {
        EXPECT_EQ(name.size(), 32);
        QFile file(QDir(marker).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("logged_out\n"));
    }
    EXPECT_TRUE(restore_is_blocked(marker));
    QFile foreign(QDir(marker).filePath(QStringLiteral("README")));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.close();
    // The listing does not filter by name: the two recorded intents and the foreign README make
    // three.
    EXPECT_EQ(pending_logout_intents(marker).size(), 3);

    const QString empty_marker = dir.filePath(QStringLiteral("empty.marker"));
    QDir().mkpath(empty_marker);
    // The existence of the marker path is what blocks, not its content. An empty folder and a
    // plain file block a restore as well.
    EXPECT_TRUE(restore_is_blocked(empty_marker));
    const QString file_marker = dir.filePath(QStringLiteral("file.marker"));
    QFile plain(file_marker);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_TRUE(restore_is_blocked(file_marker));
    // A plain file sits where the folder should be, so the intent cannot be written. The error
    // must surface with its cause, because a sign-out that was not recorded could be undone by the
    // next load.
    try {
        record_logout_intent(file_marker);
        ADD_FAILURE();
    } catch (const TokenStoreError& error) {
        EXPECT_STREQ(error.what(), "Could not persist local logout intent");
        EXPECT_TRUE(error.cause());
    }
    // Listing throws here instead of returning an empty list, which would read as "nobody signed
    // out".
    EXPECT_THROW(pending_logout_intents(file_marker), TokenStoreError);
}

// With mode 0000 on the parent, the marker can be neither found nor ruled out, and the answer must
// then be "blocked". The mode is put back at the end so that QTemporaryDir can remove the folder.
TEST(LogoutIntents, UnreadableMarkerBlocks) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    QTemporaryDir dir;
    const QString parent = dir.filePath(QStringLiteral("locked"));
    QDir().mkpath(parent);
    ::chmod(parent.toLocal8Bit().constData(), 0000);
    EXPECT_TRUE(restore_is_blocked(parent + QStringLiteral("/logout-y.marker")));
    ::chmod(parent.toLocal8Bit().constData(), 0700);
}

// A delete error without a kind, or with NotFound, means the item is gone anyway and cleanup may
// go on. AccessDenied means the secret is still there.
TEST(DeleteRefused, CauseKinds) {
    EXPECT_FALSE(_delete_refused(KeyStoreDeleteError("x")));
    EXPECT_FALSE(_delete_refused(KeyStoreDeleteError("x", std::string("NotFound"))));
    EXPECT_TRUE(_delete_refused(KeyStoreDeleteError("x", std::string("AccessDenied"))));
}

TEST(TokenStore, ChunkedSaveAndLoad) {
    Fixture f;
    set_single_item_keychain_for_tests(false);
    TokenStore store = f.store();
    // 2500 characters need three chunk items, access_token.0 to access_token.2, the last holding
    // 100. The access_token item itself then holds only the header with the chunk count.
    StoredToken t = token(QString(2500, QLatin1Char('t')));
    store.save(t);
    // save stamps the time into the caller's object, which is why t is not const and is compared
    // with the loaded copy below. The bound only separates current Unix seconds from an unset
    // value.
    EXPECT_GT(t.saved_at, 1.6e9);
    const QString service = store.service_name();
    EXPECT_EQ(f.keys->get(service, "access_token"), std::optional<std::string>(R"({"version":2,"chunks":3})"));
    EXPECT_EQ(f.keys->get(service, "access_token.2")->size(), 100u);
    const Json meta = Json::parse(*f.keys->get(service, "user_meta"));
    EXPECT_FALSE(meta.contains("access_token"));
    EXPECT_EQ(meta["nickname"], "小明");
    EXPECT_NE(f.keys->get(service, "user_meta")->find("小明"), std::string::npos);  // not escaped
    const std::optional<StoredToken> back = store.load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->access_token, t.access_token);
    EXPECT_EQ(back->nickname, t.nickname);
    EXPECT_DOUBLE_EQ(back->saved_at, t.saved_at);
}

// Feeds hand-made items straight to _load_chunked. A count that is zero, negative or fractional
// gives no token and one warning, while text that is not a chunk header is taken as the token
// itself, as older entries stored it.
TEST(TokenStore, ChunkedReadingRules) {
    Fixture f;
    set_single_item_keychain_for_tests(false);
    TokenStore store = f.store();
    const std::string service = store.service_name().toStdString();
    struct Case {
        const char* name;
        std::string header;
        std::map<std::string, std::string> chunks;
        // nullopt means the read must give no token. A null warning means the log is not checked
        // for that case.
        std::optional<QString> token;
        const char* warning;
    } cases[] = {
        {"placeholder", R"({"version":2,"chunks":0})", {}, std::nullopt, "chunks 字段异常"},
        {"negative", R"({"version":2,"chunks":-1})", {}, std::nullopt, "chunks 字段异常"},
        {"fraction", R"({"version":2,"chunks":1.5})", {}, std::nullopt, "chunks 字段异常"},
        {"older unchunked", "plain-token", {}, QStringLiteral("plain-token"), nullptr},
        {"object without chunks", R"({"version":2})", {}, QStringLiteral(R"({"version":2})"), nullptr},
        {"gap", R"({"chunks":3})", {{"access_token.0", "a"}, {"access_token.2", "c"}}, std::nullopt, "access_token 分片 1/3 缺失"},
        {"empty piece counts", R"({"chunks":2})", {{"access_token.0", "ab"}, {"access_token.1", ""}}, QStringLiteral("ab"), nullptr},
    };
    for (const Case& c : cases) {
        // Chunks left from the previous case could fill the gap that the "gap" case depends on.
        // There, pieces 0 and 2 exist and index 1 does not, hence "1/3". An empty piece that is
        // present counts: "ab" plus "" loads as "ab".
        f.keys->items.clear();
        f.keys->items[{service, "access_token"}] = c.header;
        for (const auto& [item, text] : c.chunks) f.keys->items[{service, item}] = text;
        tarvo::testing::LogCapture log;
        const std::optional<StoredToken> loaded = store._load_chunked(*f.keys);
        EXPECT_EQ(loaded ? std::optional<QString>(loaded->access_token) : std::nullopt, c.token) << c.name;
        if (c.warning) {
            EXPECT_EQ(log.count_containing(QString::fromUtf8(c.warning)), 1) << c.name;
        }
    }
    // The metadata item never replaces the token; a wrong kind keeps the token alone.
    f.keys->items.clear();
    f.keys->items[{service, "access_token"}] = "tok";
    f.keys->items[{service, "user_meta"}] = R"({"access_token":"evil","nickname":"n","saved_at":"x"})";
    tarvo::testing::LogCapture log;
    const std::optional<StoredToken> loaded = store._load_chunked(*f.keys);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->access_token, QStringLiteral("tok"));
    // The nickname is a valid string, yet it is dropped too: one field of the wrong kind, here
    // saved_at, discards the whole metadata item.
    EXPECT_FALSE(loaded->nickname);
    EXPECT_EQ(log.count_containing(QStringLiteral("令牌元数据不兼容")), 1);
    // A chunk that is missing gives a warning and no token, but one that cannot be read throws.
    // The rfind call at position 0 is a prefix test, because the reason from the key store follows
    // the fixed text.
    f.keys->fail_read.insert("access_token.0");
    f.keys->items[{service, "access_token"}] = R"({"chunks":1})";
    try {
        store._load_chunked(*f.keys);
        ADD_FAILURE();
    } catch (const TokenStoreError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("读取 access_token 分片 0/1 失败: ", 0), 0u);
    }
}

TEST(TokenStore, SingleItemLayoutAndConversion) {
    Fixture f;
    set_single_item_keychain_for_tests(true);
    TokenStore store = f.store();
    const std::string service = store.service_name().toStdString();
    // Only chunked items (an earlier version): the load converts them.
    f.keys->items[{service, "access_token"}] = R"({"version":2,"chunks":1})";
    f.keys->items[{service, "access_token.0"}] = "tok";
    f.keys->items[{service, "user_meta"}] = R"({"saved_at":123.5,"user_id":"u"})";
    const std::optional<StoredToken> loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->access_token, QStringLiteral("tok"));
    // After the conversion the header, the chunk and the metadata item are gone, so only one copy
    // of the token remains.
    EXPECT_EQ(f.keys->names(), std::vector<std::string>{"credential"});
    const Json credential = Json::parse(f.keys->items[{service, "credential"}]);
    // The version key has to come first as written. In a sorted JSON object access_token would
    // precede it.
    EXPECT_EQ(credential.begin().key(), "version");
    // Converting between layouts keeps the original saved_at, unlike the legacy file migration,
    // which stamps a new one.
    EXPECT_EQ(credential["saved_at"], 123.5);
    EXPECT_EQ(credential["user_id"], "u");

    // Both present: the single item wins and the chunks stay untouched.
    f.keys->items[{service, "credential"}] = R"({"version":7,"access_token":"single","extra":1})";
    f.keys->items[{service, "access_token"}] = "chunked";
    // The unknown version 7 and the extra field do not stop the single item from being used.
    EXPECT_EQ(store.load()->access_token, QStringLiteral("single"));
    EXPECT_TRUE(f.keys->get(store.service_name(), "access_token"));

    StoredToken fresh = token(QStringLiteral("new"));
    store.save(fresh);
    // Saving in this layout also removes the chunked item that the load above left alone, so a
    // stale token cannot come back later.
    EXPECT_EQ(f.keys->names(), std::vector<std::string>{"credential"});
    f.keys->fail_write.insert("credential");
    StoredToken again = token(QStringLiteral("newer"));
    try {
        store.save(again);
        ADD_FAILURE();
    } catch (const TokenStoreError& error) {
        EXPECT_NE(std::string(error.what()).find("请确认 macOS Keychain 可用"), std::string::npos);
    }
}

// With no token in the key store, load reads the legacy file, saves its token through the key
// store and then deletes the file. Only the envelope with schema 1 and a token under data is
// accepted.
TEST(TokenStore, LegacyFileMigratesOnceAndIsWiped) {
    Fixture f;
    set_single_item_keychain_for_tests(false);
    TokenStore store = f.store();
    f.write_legacy(R"({"schema":1,"data":{"access_token":"legacy-tok","refresh_token":"r","expires_at":99.0,"saved_at":5}})");
    const std::optional<StoredToken> loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->access_token, QStringLiteral("legacy-tok"));
    EXPECT_EQ(loaded->expires_at, 99.0);
    EXPECT_GT(loaded->saved_at, 1.6e9);  // stamped by the migration
    EXPECT_FALSE(QFileInfo::exists(f.legacy()));

    // Unusable legacy files stay while the key store is empty.
    f.keys->items.clear();
    // Three ways to be unusable: another schema, no token, and no JSON at all. Each gives no token
    // without an exception, and the file stays.
    for (const char* text : {R"({"schema":2,"data":{"access_token":"x"}})", R"({"schema":1,"data":{}})", "not json"}) {
        f.write_legacy(text);
        EXPECT_FALSE(store.load()) << text;
        EXPECT_TRUE(QFileInfo::exists(f.legacy())) << text;
    }
    // ...and go with the next load that finds a token in the key store.
    StoredToken t = token(QStringLiteral("kept"));
    store.save(t);
    f.write_legacy("not json");
    EXPECT_TRUE(store.load());
    EXPECT_FALSE(QFileInfo::exists(f.legacy()));
}

// The migration cannot write to the key store, so load throws, yet the plain-text file is removed
// all the same. A failed migration therefore cannot be retried from that file.
TEST(TokenStore, FailedMigrationStillWipesTheLegacyFile) {
    Fixture f;
    set_single_item_keychain_for_tests(false);
    f.keys->fail_write.insert("access_token");
    TokenStore store = f.store();
    f.write_legacy(R"({"schema":1,"data":{"access_token":"legacy-tok"}})");
    EXPECT_THROW(store.load(), TokenStoreError);
    EXPECT_FALSE(QFileInfo::exists(f.legacy()));
}

// A failed read does not show that the key store is empty. Load throws before it turns to the
// legacy file, which stays in place, where an empty key store would have started the migration.
TEST(TokenStore, FailingKeyStoreNeverReadsTheLegacyFile) {
    Fixture f;
    set_single_item_keychain_for_tests(false);
    f.keys->fail_read.insert("access_token");
    TokenStore store = f.store();
    f.write_legacy(R"({"schema":1,"data":{"access_token":"legacy-tok"}})");
    EXPECT_THROW(store.load(), TokenStoreError);
    EXPECT_TRUE(QFileInfo::exists(f.legacy()));
}

TEST(TokenStore, SaveRefusals) {
    Fixture f;
    set_single_item_keychain_for_tests(false);
    TokenStore store = f.store();
    StoredToken empty;
    try {
        store.save(empty);
        ADD_FAILURE();
    } catch (const TokenStoreError& error) {
        EXPECT_STREQ(error.what(), "拒绝保存空的 access_token");
    }
    // A pending sign-out blocks an ordinary save, for example a token refresh that finishes late.
    // Only a save with the explicit flag may replace it.
    record_logout_intent(store.logout_marker());
    StoredToken t = token(QStringLiteral("tok"));
    try {
        store.save(t);
        ADD_FAILURE();
    } catch (const TokenStoreError& error) {
        EXPECT_STREQ(error.what(), "Only an explicit login may supersede local logout");
    }
    // Covers both refusals above: the checks run before the first write, so nothing is left half
    // stored.
    EXPECT_EQ(f.keys->writes, 0);
    StoredToken bad = token(QStringLiteral("tok"));
    // Captured names refer to files inside the marker folder, so a name with path parts is refused
    // even for an explicit login.
    EXPECT_THROW(store.save(bad, true, QStringList{QStringLiteral("../../etc")}), TokenStoreError);
}

TEST(TokenStore, ExplicitLoginSupersedesOnlyCapturedIntents) {
    Fixture f;
    set_single_item_keychain_for_tests(false);
    TokenStore store = f.store();
    record_logout_intent(store.logout_marker());
    // The order is the point: this list holds one name, and the intent recorded next is not in it.
    // The save may drop the first and must fail on the second, which leaves one pending.
    const QStringList captured = pending_logout_intents(store.logout_marker());
    // A sign-out recorded during the sign-in wins.
    record_logout_intent(store.logout_marker());
    StoredToken t = token(QStringLiteral("tok"));
    try {
        store.save(t, true, captured);
        ADD_FAILURE();
    } catch (const TokenStoreError& error) {
        EXPECT_STREQ(error.what(), "Could not supersede local logout intent");
    }
    EXPECT_TRUE(restore_is_blocked(store.logout_marker()));
    EXPECT_EQ(pending_logout_intents(store.logout_marker()).size(), 1);
    EXPECT_FALSE(store.load());  // still blocked

    StoredToken again = token(QStringLiteral("tok2"));
    // Without a list, save takes the intents pending at the time of the call. The remaining one is
    // removed and the marker no longer blocks.
    store.save(again, true);  // captures what is there now
    EXPECT_FALSE(restore_is_blocked(store.logout_marker()));
    EXPECT_EQ(store.load()->access_token, QStringLiteral("tok2"));
}

TEST(TokenStore, ClearRecordsIntentAndErasesEverything) {
    Fixture f;
    set_single_item_keychain_for_tests(false);
    TokenStore store = f.store();
    // 1300 characters make two chunks, so clear has a header, two pieces and the metadata to
    // delete, besides the legacy file.
    StoredToken t = token(QString(1300, QLatin1Char('x')));
    store.save(t);
    f.write_legacy(R"({"schema":1,"data":{"access_token":"legacy"}})");
    store.clear();
    EXPECT_TRUE(f.keys->names().empty());
    EXPECT_FALSE(QFileInfo::exists(f.legacy()));
    EXPECT_TRUE(restore_is_blocked(store.logout_marker()));
    EXPECT_EQ(pending_logout_intents(store.logout_marker()).size(), 1);

    // With the marker present, load returns none and cleans up again.
    f.keys->items[{store.service_name().toStdString(), "credential"}] = R"({"access_token":"t"})";
    // The item put back belongs to the single-item layout while the chunked one is active. A
    // blocked load must erase the items of both layouts, and return no token.
    EXPECT_FALSE(store.load());
    EXPECT_TRUE(f.keys->names().empty());
}

// Three outcomes of clear on one store: a refused token item throws, a refused metadata item is
// only logged, and a failed check afterwards throws.
TEST(TokenStore, ClearReportsRefusalsAndUnverifiedRemoval) {
    Fixture f;
    set_single_item_keychain_for_tests(false);
    TokenStore store = f.store();
    StoredToken t = token(QStringLiteral("tok"));
    store.save(t);
    f.keys->refuse_delete.insert("access_token");
    try {
        store.clear();
        ADD_FAILURE();
    } catch (const TokenStoreError& error) {
        EXPECT_STREQ(error.what(), "Credential cleanup incomplete; logout marker retained");
    }
    f.keys->refuse_delete = {"user_meta"};
    // The refused header is still stored from the first attempt. It is taken out by hand so that
    // user_meta is the only item left to refuse.
    f.keys->items.erase({store.service_name().toStdString(), "access_token"});
    tarvo::testing::LogCapture log;
    store.clear();  // a refused metadata item cannot restore a token: only logged
    EXPECT_EQ(log.count_containing(QStringLiteral("钥匙串拒绝删除 1 个无法恢复令牌的旧条目，已保留: user_meta")), 1);
    f.keys->refuse_delete.clear();
    // Clear reads the items again to prove they are gone. No credential item exists here, but a
    // denied read cannot prove that, so it must not report success.
    f.keys->fail_read.insert("credential");
    try {
        store.clear();
        ADD_FAILURE();
    } catch (const TokenStoreError& error) {
        EXPECT_STREQ(error.what(), "Could not verify credential removal; logout marker retained");
    }
}

TEST(TokenStore, ReadBackMismatchFailsTheSave) {
    // A layer that loses what it is given.
    class Forgetful : public FakeKeyStore {
        // Changes only the first chunk and leaves the header intact, so the fault shows up only
        // when the token is read back. The override is private but is still reached through the
        // public virtual function of the base.
        void write(const std::string& service, const std::string& item, const std::string& secret) override {
            FakeKeyStore::write(service, item, item == "access_token.0" ? std::string("other") : secret);
        }
    };
    Fixture f;
    auto forgetful = std::make_shared<Forgetful>();
    // Replaces the fake that the fixture registered, so the items must be looked up in forgetful
    // and not in f.keys.
    register_key_store(forgetful);
    set_single_item_keychain_for_tests(false);
    TokenStore store = f.store();
    StoredToken t = token(QStringLiteral("tok"));
    tarvo::testing::LogCapture log;
    EXPECT_THROW(store.save(t), TokenStoreError);
    // After the mismatch save removes what it wrote. Otherwise the header would lead a later load
    // to the wrong token "other".
    EXPECT_FALSE(forgetful->get(store.service_name(), "access_token"));
    EXPECT_FALSE(forgetful->get(store.service_name(), "access_token.0"));
    // No log line may show the expected and the stored text together. "tok" alone proves nothing,
    // as it is also part of the item name access_token.
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("tok")) && line.contains(QStringLiteral("other")));
}

TEST(TokenStore, AbsentKeyStoreLayer) {
    Fixture f;
    set_key_store_absent_for_tests(true);
    TokenStore store = f.store();
    EXPECT_THROW(store.load(), TokenStoreError);
    // The save comes before an intent is recorded, so its exception stems from the absent layer
    // and not from a pending sign-out.
    StoredToken t = token(QStringLiteral("tok"));
    EXPECT_THROW(store.save(t), TokenStoreError);
    // The marker side works without the layer.
    record_logout_intent(store.logout_marker());
    EXPECT_TRUE(restore_is_blocked(store.logout_marker()));
}

TEST(TokenStore, LegacyFileIsZeroedBeforeDeletionButNeverThroughALink) {
    Fixture f;
    TokenStore store = f.store();
    const QByteArray secret = R"({"schema":1,"data":{"access_token":"plain-secret"}})";
    f.write_legacy(secret);
    // A second name for the same file shows what the wipe wrote.
    const QString twin = f.dir.filePath(QStringLiteral("twin"));
    // A hard link gives the same file content a second name. Deleting the legacy name leaves the
    // twin readable, so the zeros written before the deletion can be seen, as many as the secret
    // had bytes.
    ASSERT_EQ(::link(f.legacy().toLocal8Bit().constData(), twin.toLocal8Bit().constData()), 0);
    store._purge_legacy_file(false);
    EXPECT_FALSE(QFileInfo::exists(f.legacy()));
    QFile wiped(twin);
    ASSERT_TRUE(wiped.open(QIODevice::ReadOnly));
    EXPECT_EQ(wiped.readAll(), QByteArray(secret.size(), '\0'));

    const QString elsewhere = f.dir.filePath(QStringLiteral("elsewhere.json"));
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep me");
    target.close();
    // On Unix this makes a symbolic link, and it needs the path to be free, which the first purge
    // has ensured. A wipe that followed the link would overwrite an unrelated file.
    ASSERT_TRUE(QFile::link(elsewhere, f.legacy()));
    store._purge_legacy_file(false);
    struct stat link_info;
    // lstat looks at the link itself, where stat would follow it to the target.
    EXPECT_NE(::lstat(f.legacy().toLocal8Bit().constData(), &link_info), 0) << "the link itself is gone";
    QFile kept(elsewhere);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
}

TEST(OwnerOnlyFileKeyStore, ItemsPersistPrivately) {
    QTemporaryDir dir;
    OwnerOnlyFileKeyStore layer(dir.filePath(QStringLiteral("keys")).toStdString());
    EXPECT_FALSE(layer.read("svc", "a"));
    layer.write("svc", "a", "secret-1");
    layer.write("svc", "b", "2");
    layer.write("other", "a", "3");
    EXPECT_EQ(layer.read("svc", "a"), std::optional<std::string>("secret-1"));
    // A second object over the same folder sees the item, so the data comes from disk and not from
    // memory of the first object.
    EXPECT_EQ(OwnerOnlyFileKeyStore(dir.filePath(QStringLiteral("keys")).toStdString()).read("other", "a"),
              std::optional<std::string>("3"));
    struct stat info;
    ASSERT_EQ(::stat(layer.file_for("svc").c_str(), &info), 0);
    // The mask keeps the nine permission bits: the file is readable and writable by its owner
    // only, and the folder can be entered by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.filePath(QStringLiteral("keys")).toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(QFileInfo(QString::fromStdString(layer.file_for("svc"))).fileName().size(), 64 + 5);
    layer.remove("svc", "a");
    EXPECT_FALSE(layer.read("svc", "a"));
    try {
        layer.remove("svc", "a");
        ADD_FAILURE();
    } catch (const KeyStoreDeleteError& error) {
        // Removing an item twice throws, but as "missing" and not as a refusal, so a cleanup can
        // pass over it.
        EXPECT_FALSE(_delete_refused(error));
    }
    QFile damaged(QString::fromStdString(layer.file_for("svc")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{broken");
    damaged.close();
    // A damaged file must throw. Returning nullopt would look like an empty key store, which is
    // the case where TokenStore turns to the legacy file.
    EXPECT_THROW(layer.read("svc", "b"), KeyStoreError);
}

}  // namespace
}  // namespace tarvo::comm::userbackend
