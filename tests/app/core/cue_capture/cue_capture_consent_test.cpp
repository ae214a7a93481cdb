/*
 * Pins down how stored capture consent is read, defaulted and changed, using a settings file in a
 * temporary directory. Consent objects are built over that store with a flag for the default, then
 * asked whether capture is granted, a prompt is due and a purge is owed. The last tests change
 * that state and check that the purge flag is stored before the changed signal goes out and stays
 * until set_purge_pending(false).
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/core/cue_capture/cue_capture_consent.h"

namespace cc = tarvo::core::cue_capture;

namespace {

class ConsentTest : public ::testing::Test {
protected:
    // Must stay ahead of store, whose initialiser asks it for the file path. Destruction runs in
    // reverse, so the settings object is gone before its directory is removed.
    QTemporaryDir dir;
    QSettings store{dir.filePath("settings.ini"), QSettings::IniFormat};
};

}  // namespace

TEST(ConsentAsBool, Table) {
    // Text is trimmed and compared without regard to case, so " TRUE " passes. The number 1 counts
    // as true, but 2 does not, nor do "yes", "on" or an unset value.
    const std::vector<std::pair<QVariant, bool>> cases{
        {true, true},         {QString(" TRUE "), true}, {QString("1"), true},  {1, true},
        {false, false},       {QString("false"), false}, {QString("0"), false}, {QString("yes"), false},
        {QString("on"), false}, {2, false},              {QVariant(), false}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(cc::consent_as_bool(value), expected) << value.toString().toStdString();
}

TEST_F(ConsentTest, FreshStoreWithoutDefault) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    EXPECT_FALSE(consent.granted());
    EXPECT_TRUE(consent.prompt_due());
    // Owed although the store is empty, so it is derived at construction and not read from a saved
    // flag; the next check shows that no key was written either.
    EXPECT_TRUE(consent.purge_pending());
    EXPECT_TRUE(store.allKeys().isEmpty());
}

TEST_F(ConsentTest, FreshStoreCapturingByDefault) {
    cc::CueCaptureConsent consent(&store, nullptr, true);
    EXPECT_TRUE(consent.granted());
    EXPECT_FALSE(consent.prompt_due());
    EXPECT_FALSE(consent.purge_pending());
}

TEST_F(ConsentTest, StartStates) {
    struct Case {
        QVariant version;
        QString choice;
        bool default_on;
        bool granted, purge, removed;
    };
    // Version 1 keeps the stored choice, as number or text. Version 0 or a missing one discards
    // it: {0, "granted"} falls back to default_on, drops both keys and owes a purge even when the
    // default grants capture again. The unreadable "x" keeps its keys and the refusal, despite a
    // default of true.
    const std::vector<Case> cases{
        {1, "granted", false, true, false, false},   {1, "declined", true, false, true, false},
        {QString("1"), "granted", false, true, false, false},
        {0, "granted", false, false, true, true},    {0, "granted", true, true, true, true},
        {QVariant(), "declined", false, false, true, true}, {QString("x"), "declined", true, false, true, false},
    };
    for (const auto& c : cases) {
        // The rows share one store, so keys left by the previous row would otherwise decide this
        // one.
        store.clear();
        if (c.version.isValid()) store.setValue("capture/consent_version", c.version);
        store.setValue("capture/consent_choice", c.choice);
        store.setValue("capture/prompt_shown", true);
        cc::CueCaptureConsent consent(&store, nullptr, c.default_on);
        EXPECT_EQ(consent.granted(), c.granted) << c.choice.toStdString() << c.version.toString().toStdString();
        EXPECT_EQ(consent.purge_pending(), c.purge) << c.choice.toStdString();
        EXPECT_EQ(!store.contains("capture/consent_choice"), c.removed) << c.choice.toStdString();
        EXPECT_EQ(!store.contains("capture/prompt_shown"), c.removed);
        if (c.removed) { EXPECT_TRUE(store.value("capture/purge_pending").toBool()); }
    }
}

TEST_F(ConsentTest, PromptShownReadsTextTrueOnly) {
    store.setValue("capture/consent_version", 1);
    store.setValue("capture/prompt_shown", QString("yes"));
    EXPECT_TRUE(cc::CueCaptureConsent(&store, nullptr, false).prompt_due());
    store.setValue("capture/prompt_shown", QString("true"));
    EXPECT_FALSE(cc::CueCaptureConsent(&store, nullptr, false).prompt_due());
}

TEST_F(ConsentTest, WithdrawalStoresPurgeBeforeListenersRun) {
    cc::CueCaptureConsent consent(&store, nullptr, true);
    std::vector<std::pair<bool, bool>> seen;  // (granted, purge stored and owed)
    QObject::connect(&consent, &cc::CueCaptureConsent::changed, [&](bool granted) {
        // Runs inside choose(), so it sees the store as it is at the moment of the signal; a flag
        // written only afterwards would give false here.
        seen.emplace_back(granted, consent.purge_pending() && store.value("capture/purge_pending").toBool());
    });
    consent.choose(false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(false, true));
    const int calls = 1;
    EXPECT_EQ(store.value("capture/consent_choice").toString(), "declined");
    EXPECT_EQ(store.value("capture/consent_version").toInt(), 1);
    consent.choose(false);  // repeated: rewritten, no signal
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(calls));
    consent.choose(true);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].first);
    EXPECT_TRUE(consent.granted());
    EXPECT_TRUE(consent.purge_pending());  // only the cleanup clears it
    consent.set_purge_pending(false);
    EXPECT_FALSE(consent.purge_pending());
    EXPECT_FALSE(store.value("capture/purge_pending").toBool());
}

TEST_F(ConsentTest, ClearingWithoutStoredFlagWritesNothing) {
    cc::CueCaptureConsent consent(&store, nullptr, true);
    consent.set_purge_pending(false);
    EXPECT_FALSE(store.contains("capture/purge_pending"));
}
