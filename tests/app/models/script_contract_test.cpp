/*
 * Checks the lowest layer of the script contract: canonical JSON text, the SHA-256 hashes taken of
 * it, and canonical times. A hash can be reached by a general path, which builds a projection
 * record, writes it as canonical JSON and hashes that, or by a direct path that writes the bytes
 * without the record; many tests take both and compare. Fixed digests tie the results to known
 * values, so the two paths cannot drift away together. Other tests change one member at a time to
 * show which ones a hash covers.
 */
#include "app/models/script_contract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <random>

using namespace tarvo::models;

namespace {
// The digest of the two bytes [], the canonical text of a projection without entries; an empty cue
// list and an empty anchor list share it.
const char* const EMPTY_ARRAY_HASH =
    "sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945";

CuePtr make_cue(qint64 id, std::optional<QString> character, const QString& line) {
    return std::make_shared<Cue>(id, std::move(character), line);
}
}  // namespace

TEST(CanonicalJson, SortsKeysEscapesMinimallyAndKeepsNonAscii) {
    const Json value = Json::parse(
        R"({"b":[1,-2,true,null],"a":{"y":"\u00e9/\u007f\u2028","x":"q\"\\\b\f\n\r\t\u0001"},"\u00e9":0,"Z":1})");
    // Keys are sorted by code and not by alphabet, on each level: Z before a, and é last. Quotes,
    // backslashes and characters below U+0020 are escaped, in the short form where JSON has one,
    // while DEL, U+2028 and é stand as plain UTF-8.
    EXPECT_EQ(canonical_json_bytes(value).toStdString(),
              "{\"Z\":1,\"a\":{\"x\":\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\",\"y\":\"\xC3\xA9/\x7F\xE2\x80\xA8\"},"
              "\"b\":[1,-2,true,null],\"\xC3\xA9\":0}");
}

TEST(CanonicalJson, FractionalNumbers) {
    // The text has a point or an exponent, so 1.0 stays distinct from the integer 1, and negative
    // zero keeps its sign. Exponents have at least two digits and begin at 1e16 upwards and below
    // 0.0001: 9999999999999998 is still written in full, and 0.00001 becomes 1e-05.
    const struct {
        double value;
        const char* text;
    } cases[] = {{1.0, "1.0"},     {0.1, "0.1"},         {100.0, "100.0"},       {1e16, "1e+16"},
                 {1e-5, "1e-05"},  {1.5e-5, "1.5e-05"},  {0.0001, "0.0001"},     {-0.0, "-0.0"},
                 {123456789012345.6, "123456789012345.6"}, {1.2, "1.2"}, {1e100, "1e+100"},
                 {9999999999999998.0, "9999999999999998.0"}, {-2.5, "-2.5"}};
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_float_text(c.value), c.text) << c.text;
    }
    // JSON has no text for NaN or infinity. nlohmann's own dump writes null for them, which would
    // hash like a real null, so they are refused, inside an array as well.
    EXPECT_THROW(canonical_json_bytes(Json(std::nan(""))), CanonicalJsonError);
    EXPECT_THROW(canonical_json_bytes(Json::array({std::numeric_limits<double>::infinity()})),
                 CanonicalJsonError);
    // 2^53 + 1 does not fit a double, so exact digits show that integers do not pass through
    // floating point.
    EXPECT_EQ(canonical_json_bytes(Json(std::int64_t{-9007199254740993})).toStdString(),
              "-9007199254740993");
}

TEST(CanonicalJson, RefusesUnpairedSurrogates) {
    // These bytes follow the UTF-8 pattern for U+D800, which valid UTF-8 excludes. A QString can
    // hold such a half by itself, so the check below starts from that side.
    EXPECT_THROW(canonical_json_bytes(Json(std::string("\xED\xA0\x80"))), CanonicalJsonError);
    const QString lone = QString(QChar(0xD800));
    EXPECT_ANY_THROW(line_context_hash(Cue(1, lone, QStringLiteral("x"))));
}

// nlohmann's strict dump escapes the same characters as the canonical form
// and refuses the same malformed UTF-8: an independent oracle for strings.
TEST(CanonicalJson, StringsMatchAnIndependentEncoder) {
    // The NUL needs the constructor with a length, since a plain literal would end before it and
    // give an empty string.
    const std::vector<std::string> valid = {"a", "Z", " ", "~", "/", "\x7F", "\"", "\\", "\n", "\t", "\r", "\b",
                                            "\f", "\x01", "\x1F", std::string(1, '\0'), "\xC3\xA9", "\xE5\x8F\xB0",
                                            "\xF0\x9F\x98\x80", "\xE2\x80\xA8", "plain ascii run"};
    // Covers overlong forms, a surrogate, values above U+10FFFF, stray continuation bytes,
    // sequences cut short and bytes that cannot start a sequence.
    const std::vector<std::string> malformed = {"\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80",
                                                "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80", "\xBF",
                                                "\xE4\xB8", "\xF0\x9F\x98", "\xFF", "\xF8\x88\x80\x80\x80"};
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    int refused_count = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text;
        const int pieces = static_cast<int>(rng() % 24);
        for (int i = 0; i < pieces; ++i) {
            // Only one round in three may take malformed pieces, and then about one piece in
            // sixteen, so long valid texts are covered too.
            const bool bad = round % 3 == 0 && rng() % 16 == 0;
            text += bad ? malformed[rng() % malformed.size()] : valid[rng() % valid.size()];
        }
        std::string expected;
        bool refused = false;
        // The oracle decides whether the text is malformed, and bad does not: the cut piece E4 B8
        // followed by the stray byte 80 forms a valid character.
        try {
            expected = Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
        } catch (const Json::type_error&) {
            refused = true;
        }
        std::string out = "prefix";
        if (refused) {
            ++refused_count;
            // The failure message uses the replacing handler, because a strict dump of the same
            // text would throw while the message is built.
            EXPECT_THROW(append_canonical_json_text(out, text), CanonicalJsonError) << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
            // A refusal must leave the buffer as it was, without half a string after the prefix.
            EXPECT_EQ(out, "prefix");
        } else {
            append_canonical_json_text(out, text);
            EXPECT_EQ(out, "prefix" + expected);
            EXPECT_EQ(canonical_json_bytes(Json(text)).toStdString(), expected);
        }
    }
    // Makes sure the refusal branch was really exercised; 2000 of the 6000 rounds can hold
    // malformed pieces.
    EXPECT_GT(refused_count, 100);
}

TEST(ContentHashes, KnownValues) {
    EXPECT_EQ(script_hash(CueList{}), EMPTY_ARRAY_HASH);
    EXPECT_EQ(anchor_hash(std::vector<ScriptAnchor>{}), EMPTY_ARRAY_HASH);
    auto alice = make_cue(1, QStringLiteral("Alice"), QStringLiteral("Hello\r\nworld"));
    EXPECT_EQ(line_context_hash(*alice),
              "sha256:0898a118700a5de34aadb5b35f296292be7d78d51d4615e1a1b9584bccffde4e");
    EXPECT_EQ(script_hash(CueList{alice}),
              "sha256:6fa7c0740edb917c7cbd50721a813fbea7153b53b7757f0184e59699764b2ece");
    // Shows the bytes behind the line hash: CR LF has become LF, and the identifier is absent.
    EXPECT_EQ(canonical_json_bytes(line_context_projection(Json("Alice"), Json("Hello\r\nworld"))),
              QByteArray(R"({"character":"Alice","line":"Hello\nworld"})"));
}

TEST(ContentHashes, LineContextNormalisation) {
    const QString base = line_context_hash(Cue(1, std::nullopt, QStringLiteral("a\nb")));
    // A null QString counts as no character, just like nullopt, a JSON null and a missing member.
    // The id changes from 1 to 9 without effect.
    EXPECT_EQ(line_context_hash(Cue(9, QString(), QStringLiteral("a\r\nb"))), base);
    EXPECT_EQ(line_context_hash(Cue(9, QString(), QStringLiteral("a\rb"))), base);
    EXPECT_EQ(line_context_hash(Json::parse(R"({"line": "a\nb"})")), base);
    EXPECT_EQ(line_context_hash(Json::parse(R"({"character": null, "line": "a\nb"})")), base);
    // Text is brought to NFC first, so é as one code point and e with a combining accent hash
    // alike.
    EXPECT_EQ(line_context_hash(Cue(1, std::nullopt, QStringLiteral("caf\u00e9"))),
              line_context_hash(Cue(2, std::nullopt, QStringLiteral("cafe\u0301"))));
    // Normalisation ends there: a trailing space, an extra line break, a capital letter and spaces
    // before a break each count as a change.
    for (const char* changed : {"a\nb ", "a\n\nb", "A\nb", "a  \nb"}) {
        EXPECT_NE(line_context_hash(Cue(1, std::nullopt, QString::fromUtf8(changed))), base) << changed;
    }
    EXPECT_NE(line_context_hash(Cue(1, QStringLiteral("X"), QStringLiteral("a\nb"))), base);
}

namespace {
// The line context hash the long way: the projection record, canonical JSON, SHA-256.
QString general_line_context_hash(const Json& cue) {
    const auto character = cue.find("character");
    const auto line = cue.find("line");
    // The defaults differ: a missing character stands for null, a missing line for empty text.
    return canonical_sha256(line_context_projection(character == cue.end() ? Json(nullptr) : *character,
                                                    line == cue.end() ? Json("") : *line));
}

std::string utf8_of(char32_t cp) { return QString::fromUcs4(&cp, 1).toStdString(); }
}  // namespace

// The reader hashes text that NFC leaves alone without converting it; every
// other text takes the general path. Both must agree on every value.
TEST(ContentHashes, LineContextOfMappingsMatchesTheGeneralPath) {
    const char* const texts[] = {
        "", "plain ascii", "tab\tand \"quotes\" \\ and \x01", "crlf\r\nline", "lone\rcr",
        "caf\xC3\xA9", "cafe\xCC\x81", "\xE2\x84\xAB",              // é, e + acute, ANGSTROM SIGN
        "A\xCC\x8A", "\xE1\x84\x80\xE1\x85\xA1",                     // A + ring, Hangul L + V jamo
        "\xE7\xAC\xAC 1 \xE5\x8F\xA5\xEF\xBC\x8C\xE3\x80\x82",       // 第 1 句，。
        "\xE4\xB8\x80\xE3\x80\xAA", "\xE3\x81\x8B\xE3\x82\x99",      // 一 + tone mark, か + voicing mark
        "\xE2\x80\x80", "\xE2\x80\x94\xE2\x80\x9C\xE2\x80\xA6",      // EN QUAD, dash, quote, ellipsis
        "\xEF\xA4\x80", "\xC2\xB7\xC2\xA0\xC3\xBF", "\xF0\x9F\x8E\xAD",  // CJK compat ideograph, Latin-1, emoji
        "\xEF\xBC\xA1\xEF\xBD\x9E\xEF\xBD\xA1",                      // fullwidth A, ～, halfwidth 。
    };
    for (const char* text : texts) {
        // A JSON cue may hold a number or a boolean where text is expected, and the direct path
        // has to treat it just as the general one does.
        for (const Json& character : {Json(nullptr), Json(text), Json(42), Json(true)}) {
            Json cue = Json::object();
            cue["character"] = character;
            cue["line"] = text;
            EXPECT_EQ(line_context_hash(cue), general_line_context_hash(cue)) << cue.dump();
            // The variant that returns a std::string must give the same digest text.
            EXPECT_EQ(QString::fromStdString(line_context_hash_text(cue)), general_line_context_hash(cue));
        }
    }
    Json no_members = Json::object();
    EXPECT_EQ(line_context_hash(no_members), general_line_context_hash(no_members));
    Json numeric_line = Json::object();
    numeric_line["line"] = 1.5;
    EXPECT_EQ(line_context_hash(numeric_line), general_line_context_hash(numeric_line));

    // Every code point of the ranges taken as they are, alone and after an
    // ideograph, and at the edges of those ranges.
    const std::pair<char32_t, char32_t> ranges[] = {{0x01, 0x7F},     {0x80, 0x100},    {0x2000, 0x2030},
                                                    {0x3000, 0x3040}, {0x3099, 0x309B}, {0x33FF, 0x4DC0},
                                                    {0x4DFF, 0xA000}, {0xFF00, 0xFF62}};
    // Both ends are included, and the CJK ranges reach one code point beyond their blocks: 33FF
    // lies before 3400, and 4DC0 after 4DBF.
    for (const auto& [first, last] : ranges) {
        for (char32_t cp = first; cp <= last; ++cp) {
            Json cue = Json::object();
            cue["character"] = utf8_of(cp);
            // The code point is doubled so that it is seen after an ideograph and after itself; a
            // combining mark may join with, or be reordered against, what precedes it.
            cue["line"] = "\xE5\x8F\xA5" + utf8_of(cp) + utf8_of(cp);
            // The assertion ends the test at the first difference, as the loops cover about 28,000
            // code points and would otherwise flood the output.
            ASSERT_EQ(line_context_hash(cue), general_line_context_hash(cue)) << std::hex << static_cast<unsigned>(cp);
        }
    }
}

// The general projection a script hash is taken of.
static Json lines_projection(const std::vector<std::pair<QString, QString>>& lines) {
    Json projection = Json::array();
    for (const auto& [line_id, line_hash] : lines) {
        Json entry = Json::object();
        entry["line_id"] = tarvo::utils::to_json(line_id);
        entry["line_hash"] = tarvo::utils::to_json(line_hash);
        projection.push_back(entry);
    }
    return projection;
}

TEST(ContentHashes, ScriptHashOfLinesMatchesTheProjection) {
    // The values need not be real hashes, since they are hashed as given. The quote, the é and the
    // line break test the escaping in both members.
    const std::vector<std::pair<QString, QString>> lines = {
        {QStringLiteral("1"), QStringLiteral("sha256:00")}, {QStringLiteral("x\"\u00e9"), QStringLiteral("h\n")}};
    const Json projection = lines_projection(lines);
    EXPECT_EQ(script_hash_of_lines(lines), canonical_sha256(projection));
    // The same pairs as UTF-8: the bytes C3 A9 are the é of the QString version, so the digest
    // must be the same.
    EXPECT_EQ(script_hash_of_text_lines({{"1", "sha256:00"}, {"x\"\xC3\xA9", "h\n"}}), canonical_sha256(projection));
    EXPECT_EQ(script_hash_of_lines({}), EMPTY_ARRAY_HASH);
}

// Line and script hashes are written straight from the cue texts; they
// must equal the canonical SHA-256 of the general projections.
TEST(ContentHashes, DirectHashesEqualTheCanonicalProjections) {
    // Mixes absent and empty text, line endings, escapes, a NUL, characters beyond U+FFFF, and
    // sequences that NFC composes or reorders.
    const std::vector<std::optional<QString>> texts = {
        std::nullopt,
        QString(),
        QStringLiteral("Alice"),
        QStringLiteral("安娜"),
        QStringLiteral("a\r\nb\rc\n"),
        QStringLiteral("cafe\u0301 \u212B"),
        QString::fromUtf8("q\"\\\b\f\n\t\x01\x1F\x7F/"),
        QString(QChar(0)) + QStringLiteral("x"),
        QString::fromUtf8("\xF0\x9F\x98\x80 emoji \xF0\x90\x80\x80"),
        QStringLiteral("\u2028\u00e9\u0800\u07ff"),
        QStringLiteral("第 12 句台词，带一点长度的文本。").repeated(9),
        // Next to the ranges that normalisation is known to leave alone.
        QStringLiteral("\u4e00\u302a\u3000\u3029\u3030\u303f"),
        QStringLiteral("\u304b\u3099 \u30ac \u1100\u1161 A\u030a \u00c5\u212b"),
        QStringLiteral("\u2010\u2027\u2028\u009f\u00a0\u00ff\u0100"),
        QStringLiteral("\uff01\uff60\uff61\uff9e \u3400\u4dbf\u4dc0\u9fff\ua000 \u0f73"),
        QStringLiteral("\u00e9\u0301\u00c7\u0327 line\r"),
    };
    CueList cues;
    qint64 id = 1;
    for (const auto& character : texts) {
        // Each of the 16 texts is used as character and as line, which gives 256 cues with the ids
        // 1 to 256.
        for (const auto& line : texts) {
            // A cue has no absent line, so nullopt becomes empty text here, while the character
            // keeps the difference.
            const QString line_text = line.value_or(QString());
            const Cue cue(id, character, line_text);
            const QString general = canonical_sha256(
                line_context_projection(tarvo::utils::to_json(character), tarvo::utils::to_json(line_text)));
            EXPECT_EQ(line_context_hash(cue), general) << id;
            Json mapping = Json::object();
            mapping["character"] = tarvo::utils::to_json(character);
            mapping["line"] = tarvo::utils::to_json(line_text);
            EXPECT_EQ(line_context_hash(mapping), general) << id;
            cues.push_back(std::make_shared<Cue>(cue));
            ++id;
        }
    }
    // One hash over all the cues also checks how the entries are joined and how ids of one to
    // three digits are written.
    EXPECT_EQ(script_hash(cues), canonical_sha256(script_projection(cues)));

    const std::vector<std::pair<QString, QString>> lines = {
        {QStringLiteral("1"), QStringLiteral("sha256:ab")},
        {QStringLiteral("a\"b\\\n"), QStringLiteral("\u00e9\u53f0")},
        {QString(), QString()},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), QString(QChar(0x1F))},
    };
    const Json projection = lines_projection(lines);
    EXPECT_EQ(script_hash_of_lines(lines), canonical_sha256(projection));
    EXPECT_EQ(script_hash_of_lines({}), EMPTY_ARRAY_HASH);
}

TEST(ContentHashes, DirectHashesRefuseUnpairedSurrogatesAsTheProjectionDoes) {
    // Tells the expected exception from another one and from none, so comparing two results checks
    // type and message together.
    const auto error_of = [](const std::function<void()>& run) -> std::string {
        try {
            run();
        } catch (const tarvo::utils::TextEncodingError& e) {
            return e.what();
        } catch (...) {
            return "another error";
        }
        return "no error";
    };
    const QString fine = QStringLiteral("x");
    // A high half alone, a low half before text, a high half at the end of the text, and a pair in
    // the wrong order.
    for (const QString& bad : {QString(QChar(0xD800)), QString(QChar(0xDC00)) + fine, fine + QChar(0xD83D),
                               QString(QChar(0xDE00)) + QChar(0xD83D)}) {
        const std::string general = error_of([&] {
            canonical_sha256(line_context_projection(tarvo::utils::to_json(bad), tarvo::utils::to_json(fine)));
        });
        EXPECT_EQ(general, "text holds an unpaired surrogate");
        // The bad text is put in each place it can reach, first as character and then as line,
        // because the direct path writes the two separately.
        EXPECT_EQ(error_of([&] { line_context_hash(Cue(1, bad, fine)); }), general);
        EXPECT_EQ(error_of([&] { line_context_hash(Cue(1, fine, bad)); }), general);
        EXPECT_EQ(error_of([&] { script_hash(CueList{make_cue(1, std::nullopt, bad)}); }), general);
        EXPECT_EQ(error_of([&] { script_hash_of_lines({{bad, fine}}); }), general);
        EXPECT_EQ(error_of([&] { script_hash_of_lines({{fine, bad}}); }), general);
    }
}

TEST(ContentHashes, ScriptHashCoversOrderIdsCharactersOnly) {
    auto a = make_cue(1, QStringLiteral("A"), QStringLiteral("one"));
    auto b = make_cue(2, QStringLiteral("B"), QStringLiteral("two"));
    const QString base = script_hash(CueList{a, b});
    EXPECT_NE(script_hash(CueList{b, a}), base);
    // None of these four members is projected, so the script hash must stay the same.
    a->set_translation("en", "x");
    a->notes = QStringLiteral("note");
    a->cue_start = 3.0;
    a->color = QStringLiteral("red");
    EXPECT_EQ(script_hash(CueList{a, b}), base);
    a->id = 7;
    EXPECT_NE(script_hash(CueList{a, b}), base);
    // The id is put back so that the next difference has the character as its only cause.
    a->id = 1;
    a->character = QStringLiteral("C");
    EXPECT_NE(script_hash(CueList{a, b}), base);

    // Identifier 3, text "3" and a record with id 3 project alike.
    auto three = make_cue(3, std::nullopt, QStringLiteral("x"));
    const Json by_int = script_projection(Json::parse(R"([{"id": 3, "line": "x"}])"));
    const Json by_text = script_projection(Json::parse(R"([{"id": "3", "line": "x"}])"));
    EXPECT_EQ(by_int, by_text);
    EXPECT_EQ(by_int, script_projection(CueList{three}));
    EXPECT_EQ(by_int[0]["line_id"], "3");
    // Without an id there is nothing to project as line_id; the cue is refused and not numbered by
    // its position.
    EXPECT_THROW(script_projection(Json::parse(R"([{"line": "x"}])")), std::invalid_argument);
}

TEST(ContentHashes, AnchorHashIsOrderFreeAndCoversStatus) {
    ScriptAnchor a1{"a1", "1", "before", "exact", QString("sha256:x"), std::nullopt};
    ScriptAnchor a2{"a2", "3", "after", "exact", std::nullopt, std::nullopt};
    const QString base = anchor_hash(std::vector<ScriptAnchor>{a1, a2});
    // The same anchors in another order must hash alike, unlike cues, whose order counts.
    EXPECT_EQ(anchor_hash(std::vector<ScriptAnchor>{a2, a1}), base);
    ScriptAnchor changed = a2;
    changed.status = QStringLiteral("broken");
    EXPECT_NE(anchor_hash(std::vector<ScriptAnchor>{a1, changed}), base);
    // Starts again from a2, so only the reason differs and not the status of the step before.
    changed = a2;
    changed.status_reason = QStringLiteral("cue_reindexed");
    EXPECT_NE(anchor_hash(std::vector<ScriptAnchor>{a1, changed}), base);

    // Missing members take the defaults before, exact and null, and the number 3 becomes text, so
    // a short record hashes like the full one.
    EXPECT_EQ(anchor_hash(Json::parse(R"([{"anchor_id": "a2", "line_id": 3}])")),
              anchor_hash(Json::parse(
                  R"([{"anchor_id": "a2", "line_id": "3", "edge": "before", "status": "exact", "context_line_hash": null}])")));
    ScriptAnchor plain{"a2", "3", "before", "exact", std::nullopt, std::nullopt};
    // The literal lists what is hashed: six members, with absent values written as null and not
    // left out.
    EXPECT_EQ(anchor_hash(std::vector<ScriptAnchor>{plain}),
              canonical_sha256(Json::parse(
                  R"([{"anchor_id":"a2","context_line_hash":null,"edge":"before","line_id":"3","status":"exact","status_reason":null}])")));
}

TEST(CanonicalDatetime, ReadsIsoFormsAndReturnsTheRestUnchanged) {
    // Results are in UTC, and a time without an offset is read as UTC. A fraction appears only
    // when it is not zero, with six digits and the rest cut: ,1234567 becomes .123456. Week dates
    // count from Monday, so 2024W013 is the third day of week 1, 3 January, and day 5 of week 53
    // of 2020 falls on 1 January 2021.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
        {"2024-05-01T14:00:00+02:00", "2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00", "2024-05-01T12:00:00Z"},
        {"20240501T120000Z", "2024-05-01T12:00:00Z"},
        {"2024-05-01", "2024-05-01T00:00:00Z"},
        {"2024-05-01 12:00:00.5", "2024-05-01T12:00:00.500000Z"},
        {"2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00Z"},
        {"2024-05-01T23:30:00-01:00", "2024-05-02T00:30:00Z"},
        {"2024-05-01T12:00:00,1234567Z", "2024-05-01T12:00:00.123456Z"},
        {"2024-W01", "2024-01-01T00:00:00Z"},
        {"2024W013", "2024-01-03T00:00:00Z"},
        {"2020-W53-5", "2021-01-01T00:00:00Z"},
        {"2024-05-01T12", "2024-05-01T12:00:00Z"},
        {"2024-05-01T1230+0130", "2024-05-01T11:00:00Z"},
        // unreadable: returned as given
        {"yesterday", "yesterday"},
        {"2024-05", "2024-05"},
        {"2024", "2024"},
        {"2024-05-01T12:00:00z", "2024-05-01T12:00:00z"},
        {"2024-02-30", "2024-02-30"},
        {"2024-05-01T", "2024-05-01T"},
        {" 2024-05-01", " 2024-05-01"},
        {"2024-05-01T12:00:00Z x", "2024-05-01T12:00:00Z x"},
        {"2024-05-01T25:00:00", "2024-05-01T25:00:00"},
        {"2024-123", "2024-123"},
        {"+2024-05-01", "+2024-05-01"},
        {"2023-W53", "2023-W53"},
    };
    // The second group comes back as given, either for its form, such as a small z or a leading
    // space, or because the date does not exist: 30 February, or week 53 of 2023, which has 52
    // weeks.
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_datetime(std::optional<QString>(c.in)), QString(c.out)) << c.in;
    }
    EXPECT_EQ(canonical_datetime(Json(nullptr)), std::nullopt);
    // Empty text and null both give the fallback, which is nullopt when none is passed.
    EXPECT_EQ(canonical_datetime(Json(""), QString("fb")), QString("fb"));
    EXPECT_EQ(canonical_datetime(Json(nullptr), QString("fb")), QString("fb"));
    // The text is readable, but in UTC it falls one hour before year 1. That is an error, unlike
    // unreadable text, which is returned.
    EXPECT_THROW(canonical_datetime(Json("0001-01-01T00:00:00+01:00")), std::range_error);
}
