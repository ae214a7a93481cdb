// Whole Info.plist dictionaries, XML and binary, and refusals.
#include <QFile>
#include <gtest/gtest.h>

#include "app/edition/plist_reader.h"

namespace tarvo::edition {
namespace {

QByteArray seed(const char* name) {
    QFile f(QStringLiteral(TARVO_SOURCE_DIR "/tests/fuzz/seeds/plist_dict/") + QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString* text(const PlistDict& d, const char* key) {
    const auto it = d.find(QString::fromLatin1(key));
    return it == d.end() ? nullptr : std::get_if<QString>(&it->second.value);
}

TEST(PlistDict, ReadsNestedXmlAndBinaryDictionaries) {
    const std::optional<PlistDict> info = read_plist_dict(seed("info.xml"));
    ASSERT_TRUE(info);
    ASSERT_TRUE(text(*info, "CFBundleIdentifier"));
    EXPECT_EQ(*text(*info, "CFBundleIdentifier"), QStringLiteral("com.quenbro.TarvoEditor"));
    const auto intents = std::get_if<std::shared_ptr<PlistDict>>(&info->at(QStringLiteral("TarvoEditorIntents")).value);
    ASSERT_TRUE(intents && *intents);
    EXPECT_EQ(std::get<QStringList>((*intents)->at(QStringLiteral("import")).value), QStringList{QStringLiteral("--import")});

    const std::optional<PlistDict> binary = read_plist_dict(seed("binary.plist"));
    ASSERT_TRUE(binary);
    ASSERT_TRUE(text(*binary, "a"));
    EXPECT_EQ(*text(*binary, "a"), QStringLiteral("b"));
    // The existing single-key reader agrees on the same bytes.
    EXPECT_EQ(read_plist_key(seed("binary.plist"), QStringLiteral("a"))->text, QStringLiteral("b"));
}

TEST(PlistDict, RefusesWhatIsNoDictionaryOrLoops) {
    EXPECT_FALSE(read_plist_dict(seed("top_array.xml")));
    EXPECT_FALSE(read_plist_dict(seed("cycle.plist")));
    // Thirty arrays that each name the next twice: refused by the visit
    // budget instead of walking 2^30 paths.
    EXPECT_FALSE(read_plist_dict(seed("shared_chain.plist")));
    EXPECT_FALSE(read_plist_dict(QByteArray("<plist><dict><key>a</key>")));
    EXPECT_FALSE(read_plist_dict(QByteArray("bplist00")));
    EXPECT_FALSE(read_plist_dict(QByteArray(MAX_PLIST_BYTES + 1, ' ')));
    // A nested array holding a number is kept as no value.
    const std::optional<PlistDict> nested = read_plist_dict(seed("nested.xml"));
    ASSERT_TRUE(nested);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<PlistDict>>(nested->at(QStringLiteral("a")).value));
    QByteArray deep = "<plist><dict>";
    for (int i = 0; i < 40; ++i) deep += "<key>k</key><dict>";
    for (int i = 0; i < 40; ++i) deep += "</dict>";
    deep += "</dict></plist>";
    EXPECT_FALSE(read_plist_dict(deep));
}

}  // namespace
}  // namespace tarvo::edition
