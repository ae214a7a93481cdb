/*
 * Checks how the edition, capture stage and distribution channel are resolved from the build kind,
 * environment variables and a bundle's property list. Tests set variables through a scope guard
 * that puts the previous environment back, and write their property lists into temporary
 * directories. Channels read from a property list are remembered by path across calls, so tests
 * that rely on fresh reads clear that memo first. The last test switches the shared current
 * language and leaves it at zh.
 */
#include "app/edition/edition.h"

#include "app/edition/plist_reader.h"
#include "app/i18n/i18n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarvo::edition;

namespace {

// Sets one environment variable for a scope, or unsets it when `value` is null, and restores the
// earlier state on exit. Two guards on one variable unwind in reverse order, so the outermost
// state comes back last.
struct EnvGuard {
    QByteArray name;
    QByteArray old;
    // Tells a variable that was set but empty from one that was unset; qgetenv returns an empty
    // array for both, and the destructor has to treat them differently.
    bool had;
    EnvGuard(const char* n, const char* value) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        if (value) {
            qputenv(n, value);
        } else {
            qunsetenv(n);
        }
    }
    ~EnvGuard() {
        if (had) {
            qputenv(name.constData(), old);
        } else {
            qunsetenv(name.constData());
        }
    }
};

// The file is flushed and closed when `f` goes out of scope on return, so callers can read the
// path at once. WriteOnly truncates an existing file but creates no folders, so the parent must
// already exist.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return path;
}

}  // namespace

// These calls take no build kind, so the expected values hold for a test binary that counts as a
// release build. The internal branch is reached through the *_for_build functions below.
TEST(EditionTest, ReleaseBuildIgnoresEveryOverride) {
    EnvGuard e(ENV_EDITION, "internal");
    EnvGuard s(ENV_CAPTURE_STAGE, "upload");
    EnvGuard c(ENV_CHANNEL, "mas");
    EXPECT_EQ(current_edition(), "release");
    EXPECT_EQ(cue_capture_stage(), "collect");
    EXPECT_EQ(distribution_channel(), "direct");
    EXPECT_TRUE(cue_capture_offered());
    EXPECT_TRUE(cue_capture_default_on());
    EXPECT_FALSE(cue_capture_upload_enabled());
    EXPECT_FALSE(ticketing_enabled());
    EXPECT_FALSE(ai_tracking_enabled());
    EXPECT_TRUE(self_update_enabled());
    EXPECT_EQ(update_check_target(), "website");
    EXPECT_FALSE(online_service_in_process());
}

TEST(EditionTest, InternalBuildReadsNormalisedEditionOverride) {
    // Outer white space and letter case are dropped before an exact match: "  RELEASE  " gives
    // "release", while an extra letter or an inner space leaves the default, "internal". A null
    // value tests the unset variable, as opposed to the empty one.
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {{"  RELEASE  ", "release"}, {"releases", "internal"}, {"rel ease", "internal"},
                 {"", "internal"},           {nullptr, "internal"},    {"internal", "internal"}};
    for (const auto& c : cases) {
        EnvGuard e(ENV_EDITION, c.value);
        EXPECT_EQ(edition_for_build(INTERNAL), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(EditionTest, InternalBuildCaptureStage) {
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {{"UPLOAD", "upload"}, {" off ", "off"}, {"uploads", "collect"}, {nullptr, "collect"}};
    for (const auto& c : cases) {
        EnvGuard s(ENV_CAPTURE_STAGE, c.value);
        EXPECT_EQ(capture_stage_for_build(INTERNAL), c.expected);
        // Checked under the same variable as the line above, so a release build must answer
        // "collect" even while the environment says upload or off.
        EXPECT_EQ(capture_stage_for_build(RELEASE), "collect");
    }
}

// The order of precedence is the property list, then the environment for internal builds, then
// "direct".
TEST(EditionTest, SealedChannelOutranksBuildAndEnvironment) {
    clear_plist_memo_for_tests();
    QTemporaryDir dir;
    // The value is padded and in capitals, and an unrelated key comes first, so the channel must
    // be found by key and then trimmed and lower-cased.
    const QString mas = write_file(dir, "mas.plist",
                                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key>"
                                   "<string>Tarvo</string><key>TarvoDistributionChannel</key><string> MAS </string>"
                                   "</dict></plist>");
    const QString direct = write_file(dir, "direct.plist",
                                      "<plist><dict><key>TarvoDistributionChannel</key><string>direct</string></dict></plist>");
    EnvGuard c(ENV_CHANNEL, "direct");
    EXPECT_EQ(channel_for_build(INTERNAL, mas), "mas");
    EXPECT_EQ(channel_for_build(RELEASE, mas), "mas");
    // This guard saves "direct", the value set by `c`. On exit it restores that, and then `c`
    // restores the state from before the test.
    EnvGuard c2(ENV_CHANNEL, "mas");
    EXPECT_EQ(channel_for_build(INTERNAL, direct), "direct");
    // An empty path means there is no property list: the internal build falls back to the
    // variable, the release build ignores it.
    EXPECT_EQ(channel_for_build(INTERNAL, QString()), "mas");
    EXPECT_EQ(channel_for_build(RELEASE, QString()), "direct");
}

TEST(EditionTest, UnusablePropertyListsFallThrough) {
    clear_plist_memo_for_tests();
    QTemporaryDir dir;
    // Unknown channel names, values that are not strings, a missing key, a top level that is no
    // dictionary and malformed data must all end in an empty channel. The last entry has ten
    // bytes, too few for the 32-byte trailer that ends a binary property list.
    const QByteArray cases[] = {
        "<plist><dict><key>TarvoDistributionChannel</key><string>store</string></dict></plist>",
        "<plist><dict><key>TarvoDistributionChannel</key><integer>1</integer></dict></plist>",
        "<plist><dict><key>TarvoDistributionChannel</key><true/></dict></plist>",
        "<plist><dict><key>Other</key><string>mas</string></dict></plist>",
        "<plist><array><string>mas</string></array></plist>",
        "not a property list",
        QByteArray::fromHex("62706c6973743030a101536d6173080a000000000000010100000000000000020000000000000000000000000000000e"),
        QByteArray::fromHex("62706c6973743030d101025f1018546172766f446973747269627574696f6e4368616e6e656c09080b26000000000000"
                            "0101000000000000000300000000000000000000000000000027"),
        QByteArray("bplist00\x01\x02", 10),
    };
    int i = 0;
    for (const auto& data : cases) {
        // Each case needs its own file name. With a shared one, the memo would answer later cases
        // with the first result and their data would not be read.
        const QString path = write_file(dir, QStringLiteral("p%1.plist").arg(i++), data);
        EXPECT_EQ(plist_channel(path), QString()) << data.left(60).constData();
    }
    EXPECT_EQ(plist_channel(dir.filePath("missing.plist")), QString());
}

TEST(EditionTest, BinaryPropertyLists) {
    struct Case {
        const char* hex;
        const char* expected;
    } cases[] = {
        {"62706c6973743030d101025f1018546172766f446973747269627574696f6e4368616e6e656c5620204d415320080b2600000000"
         "0000010100000000000000030000000000000000000000000000002d",
         "mas"},
        {"62706c6973743030d2010203045c434642756e646c654e616d655f1018546172766f446973747269627574696f6e4368616e6e65"
         "6c55546172766f56646972656374080d1a353b0000000000000101000000000000000500000000000000000000000000000042",
         "direct"},
    };
    for (const auto& c : cases) {
        auto value = read_plist_key(QByteArray::fromHex(c.hex), CHANNEL_PLIST_KEY);
        // ASSERT rather than EXPECT, because the lines below dereference the optional and that is
        // undefined when it is empty.
        ASSERT_TRUE(value.has_value());
        ASSERT_TRUE(value->is_string);
        EXPECT_EQ(value->text.trimmed().toLower(), c.expected);
    }
    // Binary property lists store text outside ASCII as big-endian UTF-16, so this exercises a
    // different string encoding. The result is compared without trimming or case folding.
    auto unicode = read_plist_key(QByteArray::fromHex("62706c6973743030d101025f1018546172766f446973747269627574696f6e"
                                                      "4368616e6e656c6300dc006e00ef080b26000000000000010100000000000000"
                                                      "030000000000000000000000000000002d"),
                                  CHANNEL_PLIST_KEY);
    ASSERT_TRUE(unicode.has_value());
    EXPECT_EQ(unicode->text, QStringLiteral("Ünï"));
}

TEST(EditionTest, ChannelIsReadOncePerPath) {
    clear_plist_memo_for_tests();
    QTemporaryDir dir;
    const QString path =
        write_file(dir, "Info.plist", "<plist><dict><key>TarvoDistributionChannel</key><string>mas</string></dict></plist>");
    EXPECT_EQ(plist_channel(path), "mas");
    // With the file gone, the second lookup can only succeed from the memo.
    QFile::remove(path);
    EXPECT_EQ(plist_channel(path), "mas");
    // Four further paths push the first one out of the memo.
    for (int i = 0; i < 4; ++i) {
        // These files do not exist, so failed lookups take up places in the memo too. The first
        // path and these four make five entries, one more than it keeps.
        plist_channel(dir.filePath(QStringLiteral("other%1").arg(i)));
    }
    EXPECT_EQ(plist_channel(path), QString());
}

TEST(EditionTest, BundleLayoutIsCaseSensitive) {
    QTemporaryDir dir;
    // The folders come first because write_file cannot create them. No Info.plist is written, so
    // the expected path is worked out from the layout alone.
    QDir(dir.path()).mkpath("App.app/Contents/MacOS");
    QDir(dir.path()).mkpath("Other/Contents/macos");
    const QString exe = write_file(dir, "App.app/Contents/MacOS/Tarvo", "x");
    const QString wrong = write_file(dir, "Other/Contents/macos/Tarvo", "x");
    const QString loose = write_file(dir, "Tarvo", "x");
    // The expected path is canonical because the temporary folder may be reached through a
    // symbolic link, as is usual on macOS.
    EXPECT_EQ(bundle_info_plist_of(exe), QDir(dir.path()).canonicalPath() + "/App.app/Contents/Info.plist");
    EXPECT_EQ(bundle_info_plist_of(wrong), QString());
    EXPECT_EQ(bundle_info_plist_of(loose), QString());
    // A development run never reads a property list.
    EXPECT_EQ(bundle_info_plist(exe), QString());
}

// A variable that is set but holds only spaces counts as no sandbox. Each case has its own block
// so that the first guard is undone before the second starts.
TEST(EditionTest, SandboxNeedsNonBlankValue) {
    {
        EnvGuard s(ENV_SANDBOX, "   ");
        EXPECT_FALSE(is_sandboxed());
    }
    {
        EnvGuard s(ENV_SANDBOX, "com.pelsa.tarvo");
        EXPECT_TRUE(is_sandboxed());
    }
}

TEST(EditionTest, BetaNoticesFollowTheLanguage) {
    tarvo::i18n::set_current_language_for_tests("zh");
    const auto notice = ticket_beta_notice();
    EXPECT_TRUE(notice.content().contains(QLatin1String(MAKER_WEBSITE_HOST)));
    EXPECT_TRUE(notice.content().startsWith(QStringLiteral("票根功能内测中")));
    tarvo::i18n::set_current_language_for_tests("en");
    // `notice` was built while the language was zh, yet renders in English here, so render() looks
    // up the language when called.
    EXPECT_TRUE(notice.render().startsWith("Ticket stubs are in closed beta"));
    EXPECT_TRUE(ai_subtitle_beta_notice().content().contains(QLatin1String(MAKER_WEBSITE_HOST)));
    // The language is not restored by a guard. A failed EXPECT does not leave the test, so this
    // line still runs after one.
    tarvo::i18n::set_current_language_for_tests("zh");
}
