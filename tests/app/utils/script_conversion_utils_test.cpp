/*
 * Pins down the conversion of French script lines, climbing from phonemes, cleaning, tokens and
 * n-grams to whole cues and files. A converter either uses a registered G2P component or works in
 * fallback mode, and the registration is shared by the process. The tests therefore expect no
 * component at the start, and the one that registers some clears the registration at its end.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/utils/script_conversion_utils.h"

using namespace tarvo::utils;

namespace {
QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items) out << QString::fromUtf8(item);
    return out;
}

// Fails on its first call and answers later ones. The counter stays in the test, since the
// component itself is handed over as a unique_ptr, and it must outlive the converter.
class FlakyG2P : public G2PComponent {
public:
    explicit FlakyG2P(int* calls) : _calls(calls) {}
    QString convert(const QString& text) override {
        if ((*_calls)++ == 0) throw std::runtime_error("engine hiccup");
        return QStringLiteral("<") + text + QStringLiteral(">");
    }

private:
    int* _calls;
};
}  // namespace

TEST(DialogueConverter, FallbackRenderingsAndCleaning) {
    ScriptConverter converter;
    EXPECT_TRUE(converter.fallback_mode());
    // The rules work on letter groups and ignore case: "question" is read as qu, es and tion,
    // giving k, es and sjɔ̃, while spaces and the question mark pass through.
    const struct {
        const char* in;
        const char* out;
    } renderings[] = {{"Bonjour", "bɔ̃ʒur"}, {"Château", "ʃâto"},  {"question", "kessjɔ̃"}, {"maison", "mɛsɔ̃"},
                      {"moins", "mwɑ̃s"},    {"pain", "pɛn"},     {"xylophone", "ksylophɔ̃e"}, {"Ça va ?", "sa va ?"}};
    for (const auto& r : renderings) {
        EXPECT_EQ(converter.convert_to_phonemes(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << r.in;
    }
    EXPECT_EQ(converter.convert_to_phonemes("   "), "");

    // Apostrophes and hyphens stay, other punctuation goes, the underscore included, and runs of
    // white space shrink to one space. An 'e' with a separate combining accent loses the accent
    // while the precomposed é stays, so the text is not composed first.
    const struct {
        const char* in;
        const char* out;
    } cleaned[] = {{"  Où est-il ? « Ici ! »  ", "Où est-il Ici"},
                   {"Qu'est-ce que c'est… 3½ km_h", "Qu'est-ce que c'est 3½ kmh"},
                   {"!!!", ""},
                   {"a\tb\nc", "a b c"},
                   {"e\xcc\x81t\xc3\xa9", "et\xc3\xa9"},
                   {"àáâäæçèéêëîïñôùúûüÿœÀÁÂÄÆÇÈÉÊËÎÏÑÔÙÚÛÜŒŸ 中文 Ж", "àáâäæçèéêëîïñôùúûüÿœÀÁÂÄÆÇÈÉÊËÎÏÑÔÙÚÛÜŒŸ 中文 Ж"}};
    for (const auto& c : cleaned) {
        EXPECT_EQ(ScriptConverter::clean_french_text(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(DialogueConverter, TokensNgramsHeadsAndTails) {
    // By default tokens are lower-case words that keep inner apostrophes and hyphens. With false
    // each punctuation mark becomes its own token, except the underscore, which counts as part of
    // a word.
    EXPECT_EQ(ScriptConverter::tokenize_text("Qu'est-ce que c'est ?"), list({"qu'est-ce", "que", "c'est"}));
    EXPECT_EQ(ScriptConverter::tokenize_text("Qu'est-ce que c'est ?", false),
              list({"qu", "'", "est", "-", "ce", "que", "c", "'", "est", "?"}));
    EXPECT_EQ(ScriptConverter::tokenize_text("Peut-être, oui.", false), list({"peut", "-", "être", ",", "oui", "."}));
    EXPECT_EQ(ScriptConverter::tokenize_text("km_h", false), list({"km_h"}));
    EXPECT_TRUE(ScriptConverter::tokenize_text(" \t").isEmpty());

    // A list of m tokens gives m - n + 1 windows: with n = 3, four tokens give two, three give one
    // and two give none.
    EXPECT_EQ(ScriptConverter::create_ngrams(list({"a", "b", "c", "d"}), 3),
              (TokenGroups{list({"a", "b", "c"}), list({"b", "c", "d"})}));
    EXPECT_TRUE(ScriptConverter::create_ngrams(list({"a", "b"}), 3).isEmpty());
    EXPECT_EQ(ScriptConverter::create_ngrams(list({"a", "b", "c"}), 3), TokenGroups{list({"a", "b", "c"})});

    // The head is the first two tokens and the tail the last three, or fewer when the list is
    // shorter. They may overlap: with four tokens, b is in both.
    const struct {
        QStringList tokens, head, tail;
    } cases[] = {{list({"a"}), list({"a"}), list({"a"})},
                 {list({"a", "b", "c"}), list({"a", "b"}), list({"a", "b", "c"})},
                 {list({"a", "b", "c", "d"}), list({"a", "b"}), list({"b", "c", "d"})},
                 {list({"a", "b", "c", "d", "e"}), list({"a", "b"}), list({"c", "d", "e"})},
                 {QStringList{}, QStringList{}, QStringList{}}};
    for (const auto& c : cases) {
        const auto [head, tail] = ScriptConverter::get_head_tail_tokens(c.tokens);
        EXPECT_EQ(head, c.head);
        EXPECT_EQ(tail, c.tail);
    }
}

TEST(DialogueConverter, ProcessCue) {
    ScriptConverter converter;
    // Heads and tails are taken from the cleaned line, split at punctuation, so the tail ends in
    // "est" and not in "?". By default n-grams have three tokens: the two of the head are too few,
    // the three of the tail give one. Comparing dumps also fixes the order of the keys.
    const Json out = converter.process_cue(Json::parse(R"({"id":7,"line":"Qu'est-ce que c'est ?"})"));
    EXPECT_EQ(out.dump(), Json::parse(R"({"id":7,"line":"Qu'est-ce que c'est ?","pure_line":"Qu'est-ce que c'est",
        "phonemes":"k'est-ke ke k'est","translation":{},"notes":"","style":"default",
        "head_tok":["qu","'"],"head_phonemes":["k","'"],"tail_tok":["c","'","est"],"tail_phonemes":["k","'","est"],
        "head_ngram":[],"tail_ngram":[["c","'","est"]],"head_ngram_phonemes":[],"tail_ngram_phonemes":[["k","'","est"]]})").dump());
    const Json two = converter.process_cue(Json::parse(R"({"line":"Qu'est-ce que c'est ?"})"), 2);
    EXPECT_EQ(two["head_ngram"], Json::parse(R"([["qu","'"]])"));
    EXPECT_EQ(two["tail_ngram"], Json::parse(R"([["c","'"],["'","est"]])"));
    // A null line counts as empty text. Fields already there keep their value and place, so
    // "notes" stays first and is not reset to the empty default.
    const Json empty = converter.process_cue(Json::parse(R"({"notes":"keep","line":null})"));
    EXPECT_EQ(empty["pure_line"], "");
    EXPECT_EQ(empty["tail_ngram"], Json::array());
    EXPECT_EQ(empty.begin().key(), "notes");
    EXPECT_EQ(empty["notes"], "keep");
}

TEST(DialogueConverter, ComponentModeFallsBackPerCall) {
    EXPECT_THROW(ScriptConverter("fra-Latn", false), G2PUnavailableError);
    int calls = 0;
    register_g2p_component([&](const QString&) { return std::make_unique<FlakyG2P>(&calls); });
    ScriptConverter converter;
    EXPECT_FALSE(converter.fallback_mode());
    EXPECT_EQ(converter.convert_to_phonemes("on"), "ɔ̃");   // first call fails: fallback
    EXPECT_EQ(converter.convert_to_phonemes("on"), "<on>");  // next call asks the component again
    EXPECT_EQ(converter.convert_to_phonemes("  "), "");
    // Three conversions but two calls: the blank text is answered without asking the component.
    EXPECT_EQ(calls, 2);
    register_g2p_component([](const QString&) -> std::unique_ptr<G2PComponent> { throw std::runtime_error("no"); });
    EXPECT_TRUE(ScriptConverter().fallback_mode());
    EXPECT_THROW(ScriptConverter("fra-Latn", false), std::runtime_error);
    register_g2p_component({});
}

TEST(DialogueConverter, ConvertFiles) {
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return dir.filePath(name);
    };
    // The output has a fixed set of sections: "extra" is dropped, and the absent meta and styles
    // are filled in. The title is the file name without its last suffix, here "Act 1.scene".
    const QString input = write("Act 1.scene.json", R"({"cues":[{"line":"Bonjour"}],"extra":1})");
    const QString output = dir.filePath("out.json");
    ASSERT_TRUE(convert_script_dialogues_to_converted(input, output));
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.endsWith('\n'));
    const Json out = Json::parse(text.toStdString());
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"meta", "styles", "cues"}));
    EXPECT_EQ(out["meta"]["title"], "Act 1.scene");
    EXPECT_EQ(out["meta"]["description"], "转换自 Act 1.scene.json");
    EXPECT_EQ(out["styles"]["default"]["size"], 42);

    ScriptConverter converter;
    // Input and output are the same path, so the file must be read completely before it is
    // replaced. A meta that is present but null is kept; the default is for an absent one.
    const QString null_meta = write("n.json", R"({"meta":null,"cues":[]})");
    EXPECT_TRUE(converter.convert_script(null_meta, null_meta));
    QFile again(null_meta);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_TRUE(Json::parse(again.readAll().toStdString())["meta"].is_null());

    const QString missing_out = dir.filePath("never.json");
    // Bad in turn: no cues, a byte order mark before the JSON, an array or a number as the root,
    // and a cue that is not an object. The last fails inside the list of cues, and even then no
    // output file may remain.
    for (const QByteArray& bad : {QByteArray(R"({"meta":{}})"), QByteArray("\xef\xbb\xbf{\"cues\":[]}"),
                                  QByteArray("[]"), QByteArray("3"), QByteArray(R"({"cues":[1]})")}) {
        EXPECT_FALSE(converter.convert_script(write("bad.json", bad), missing_out, 3, 2, 3, false)) << bad.constData();
    }
    EXPECT_FALSE(QFile::exists(missing_out));
}
