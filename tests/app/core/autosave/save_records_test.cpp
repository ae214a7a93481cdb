/*
 * Pins down the small records passed around a save: file identities, the error for a write still
 * running, job ids, default values and the check on snapshots bound for a worker. Identities are
 * compared in two ways: by matches(), which asks whether two readings can be of the same file
 * version, and by ==, which compares the fields. The tests need no running save, just values and a
 * few files in a temporary folder.
 */
#include "app/core/autosave/save_records.h"

#include <gtest/gtest.h>

#include <functional>

#include <QRegularExpression>
#include <QSet>

#include "tests/app/core/autosave/autosave_test_support.h"

using namespace tarvo::core::autosave;
using autosave_test::TempDir;
namespace fs = std::filesystem;

TEST(FileIdentityHint, CaptureOfMissingOrUnreadablePathIsAbsent) {
    TempDir dir;
    // Capture does not throw for a missing file, a null path or a missing folder; the result is
    // absent with size and time 0.
    for (const QString& path : {dir.q("missing.qivs"), QString(), dir.q("no/such/dir/x")}) {
        const auto hint = FileIdentityHint::capture(path);
        EXPECT_EQ(hint, (FileIdentityHint{false, 0, 0})) << path.toStdString();
    }
}

TEST(FileIdentityHint, CaptureFollowsSymbolicLinks) {
    TempDir dir;
    autosave_test::write_file(dir.path / "real.qivs", "12345");
    fs::create_symlink(dir.path / "real.qivs", dir.path / "link.qivs");
    const auto real = FileIdentityHint::capture(dir.q("real.qivs"));
    const auto link = FileIdentityHint::capture(dir.q("link.qivs"));
    EXPECT_TRUE(real.exists);
    EXPECT_EQ(real.size, 5);
    EXPECT_GT(real.mtime_ns, 0);
    EXPECT_EQ(link, real);
}

TEST(FileIdentityHint, MatchingRules) {
    // Carries stray numbers on purpose: two absent files match whatever their size and time say.
    const FileIdentityHint absent_hand{false, 12, 34};
    const FileIdentityHint absent{false, 0, 0};
    const FileIdentityHint a{true, 10, 1000};
    EXPECT_TRUE(absent_hand.matches(absent));
    EXPECT_TRUE(absent.matches(absent_hand));
    EXPECT_FALSE(absent_hand == absent);  // value equality still sees the fields
    EXPECT_FALSE(a.matches(FileIdentityHint{true, 10, 1001}));
    EXPECT_FALSE(a.matches(FileIdentityHint{true, 11, 1000}));
    EXPECT_TRUE(a.matches(FileIdentityHint{true, 10, 1000}));
    EXPECT_FALSE(a.matches(absent));
    EXPECT_FALSE(absent.matches(a));
}

// A rewrite that keeps the size and sets the modification time back.
TEST(FileIdentityHint, RewriteWithEqualSizeAndRestoredTimeIsSeen) {
    TempDir dir;
    const fs::path file = dir.path / "play.qivs";
    struct Case {
        const char* label;
        std::function<void()> rewrite;
    };
    const std::vector<Case> cases = {
        {"in place", [&] { autosave_test::write_file(file, "abcdf"); }},
        {"replaced by another file", [&] {
             // The rename puts a different inode under the same name, while the in-place case
             // keeps the inode and gets a new change time.
             autosave_test::write_file(dir.path / "other", "abcdg");
             fs::rename(dir.path / "other", file);
         }},
    };
    for (const auto& c : cases) {
        autosave_test::write_file(file, "abcde");
        const auto before = FileIdentityHint::capture(dir.q("play.qivs"));
        const auto mtime = fs::last_write_time(file);
        c.rewrite();
        // Setting the modification time back itself updates the change time, which ordinary calls
        // cannot set, so the rewrite still leaves a trace.
        fs::last_write_time(file, mtime);
        const auto after = FileIdentityHint::capture(dir.q("play.qivs"));
        // These must hold first: with size 5 and the time equal, the mismatch can come from
        // nothing but the other recorded fields.
        ASSERT_EQ(after.size, before.size) << c.label;
        ASSERT_EQ(after.mtime_ns, before.mtime_ns) << c.label;
        EXPECT_FALSE(before.matches(after)) << c.label;
        EXPECT_TRUE(after.matches(FileIdentityHint::capture(dir.q("play.qivs")))) << c.label;
        // An identity read without inode and change time still matches by size and time.
        EXPECT_TRUE(after.matches(FileIdentityHint{true, after.size, after.mtime_ns})) << c.label;
    }
}

TEST(SaveWritePendingError, DefaultsAndDefaultMessage) {
    const SaveWritePendingError plain(QStringLiteral("/x/a.qivs"));
    EXPECT_EQ(plain.job_id, QString());
    EXPECT_EQ(plain.reason, QString());
    EXPECT_EQ(plain.generation, 0);
    EXPECT_FALSE(plain.doc_uuid);
    EXPECT_FALSE(plain.online_script_id);
    EXPECT_FALSE(plain.intent);
    EXPECT_EQ(plain.message(), QStringLiteral("写入仍在进行（等待结果超时）: /x/a.qivs"));
    EXPECT_EQ(QString::fromStdString(plain.what()), plain.message());

    // An empty message is treated like none at all and gives the default text.
    const SaveWritePendingError empty_message(QStringLiteral("/x/a.qivs"), QString());
    EXPECT_EQ(empty_message.message(), plain.message());
    const SaveWritePendingError own(QStringLiteral("/x/a.qivs"), QStringLiteral("busy"));
    EXPECT_EQ(own.message(), QStringLiteral("busy"));
}

TEST(SaveWritePendingError, IntentWinsOverArguments) {
    SaveIntent intent;
    intent.generation = 7;
    SaveWritePendingError::Options options;
    options.generation = 3;
    options.doc_uuid = QStringLiteral("arg-uuid");
    options.online_script_id = QStringLiteral("arg-online");
    options.intent = intent;
    options.job_id = QStringLiteral("j1");
    // The intent replaces the loose arguments as a whole: generation becomes 7 instead of 3, and
    // its empty ids win over arg-uuid and arg-online. The job id still comes from the options.
    const SaveWritePendingError e(QStringLiteral("/t"), std::nullopt, options);
    EXPECT_EQ(e.generation, 7);
    EXPECT_FALSE(e.doc_uuid);  // the intent's absent value, not the argument
    EXPECT_FALSE(e.online_script_id);
    EXPECT_EQ(e.job_id, QStringLiteral("j1"));

    options.intent.reset();
    const SaveWritePendingError without(QStringLiteral("/t"), std::nullopt, options);
    EXPECT_EQ(without.generation, 3);
    EXPECT_EQ(without.doc_uuid, QStringLiteral("arg-uuid"));
}

TEST(NewJobId, IsAVersion4UuidInHex) {
    // Without dashes that is 12 + 1 + 3 + 1 + 15 = 32 digits: the 4 marks the version and one of
    // 8, 9, a or b the variant.
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString id = new_job_id();
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST(SaveRecords, DefaultsOfJobsAndResults) {
    RawWriteJob a{new_job_id(), QStringLiteral("/a"), Json::object()};
    RawWriteJob b{new_job_id(), QStringLiteral("/b"), Json::object()};
    EXPECT_EQ(a.reason, QStringLiteral("manual"));
    EXPECT_EQ(a.intent, SaveIntent{});
    EXPECT_EQ(b.intent, SaveIntent{});
    EXPECT_FALSE(a.intent.affects_current_document);

    SaveResult r;
    r.job_id = QStringLiteral("j");
    r.generation = 4;
    r.ok = true;
    EXPECT_FALSE(r.error || r.conflict || r.content_hash || r.written_file || r.content_signature ||
                 r.intent);
    EXPECT_EQ(r.encode_ms + r.write_ms + r.signature_ms, 0.0);
    EXPECT_TRUE(r.reason.isEmpty());
    EXPECT_FALSE(r.timed_out || r.history_created || r.history_resolved || r.commit_verified);
    // The copy differs in this one flag, so equality of results has to take it into account.
    SaveResult verified = r;
    verified.commit_verified = true;
    EXPECT_FALSE(verified == r);
}

TEST(AssertSnapshotQtFree, RefusesSnapshotWithoutDetachedDocument) {
    // The document pointer is left null, and that alone is refused, named as document in the
    // message.
    ScriptSaveSnapshot snapshot{new_job_id(), 1, QStringLiteral("/t")};
    try {
        assert_snapshot_qt_free(snapshot);
        FAIL() << "expected a refusal";
    } catch (const SnapshotQtObjectError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("保存快照不允许携带 QObject（document）；请在主线程深拷贝为纯数据 DTO 后再提交 worker"));
    }
    snapshot.document = std::make_shared<const tarvo::models::SubtitleDocument>();
    EXPECT_NO_THROW(assert_snapshot_qt_free(snapshot));
    // Several offending paths are joined by a comma and a space in the order given.
    EXPECT_EQ(qt_object_violation_message({QStringLiteral("document.meta"), QStringLiteral("document.cues[0]"),
                                           QStringLiteral("document.cues[2]")}),
              QStringLiteral("保存快照不允许携带 QObject（document.meta, document.cues[0], document.cues[2]）；"
                             "请在主线程深拷贝为纯数据 DTO 后再提交 worker"));
}
