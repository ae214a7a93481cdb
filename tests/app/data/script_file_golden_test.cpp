// Generated scripts loaded and saved by the script file reader and writer,
// compared with digests recorded from a known-good build: the written bytes,
// the canonical payload, the document hashes and the loaded document must
// not drift when the reader and writer are reworked for speed.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <cmath>

#include "app/data/enhanced_script_loader.h"
#include "app/models/script_contract.h"
#include "app/models/script_file_text.h"
#include "tests/app/data/script_file_fixture.h"

using tarvo::data::EnhancedScriptLoader;
using tarvo::models::SubtitleDocument;
using Json = tarvo::utils::Json;

namespace {

std::string file_bytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
}

// Keeps the first 16 hex digits, 64 bits of the hash: short enough for a readable table and still
// enough to reveal a changed byte.
std::string digest(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .left(16)
        .toStdString();
}

// A file as older and newer versions leave them: legacy members, carried
// unknown members at every level, two translation languages, anchors, and
// timings in every number form (non-finite ones have no canonical form, so
// a save refuses them).
Json generated_payload(int cues) {
    // Depends on the cue count alone, with no clock or random value, so the same count gives the
    // same digests on each run. Changing anything in here means recording the expected table anew.
    Json payload = Json::object();
    payload["meta"] = {{"title", "Golden"},
                       {"doc_uuid", "3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"},
                       {"created_at", "2024-05-01T12:00:00Z"},
                       {"updated_at", "2024-05-02T08:30:00+02:00"},
                       {"tags", {"a", "b"}},
                       {"future_meta", {{"x", 1}}}};
    payload["miscs"] = {{"asr_hotword_id", " hw-7 "}};
    payload["style"] = {{"font_size", 42}, {"color", {{"default", ""}}}, {"future_style", true}};
    payload["future_root"] = {1, "two", nullptr};
    Json list = Json::array();
    for (int i = 0; i < cues; ++i) {
        Json cue = Json::object();
        cue["id"] = i + 1;
        // Indexes divisible by 3 have no character; of the rest, odd ones get 安娜 and even ones
        // Ben. The first four cues are therefore null, 安娜, Ben, null.
        cue["character"] = i % 3 == 0 ? Json(nullptr) : Json(i % 2 ? "安娜" : "Ben");
        cue["line"] = "第 " + std::to_string(i + 1) + " 句台词，带一点长度的文本。\t\"q\"";
        // Every fourth cue carries the single legacy member, the others the current one with two
        // languages, so one file exercises both paths of the reader.
        if (i % 4 == 0) {
            cue["translation"] = {{"en", "Line " + std::to_string(i + 1)}};
        } else {
            cue["translations"] = {{"en", "Line " + std::to_string(i + 1)}, {"ja", "行 " + std::to_string(i)}};
        }
        if (i % 5 == 0) cue["notes"] = "note " + std::to_string(i);
        if (i % 7 == 1) cue["color"] = "  ";
        // Even cues get computed fractions: cue 0 runs from 0 to 1e-7, which tests very small
        // numbers. Odd indexes such as 3 and 25 get large exact values, 5 and 27 get an empty
        // start with 1e21 as end, and the remaining ones have no timing at all.
        if (i % 2 == 0) {
            cue["cue_start"] = i * 0.1;
            cue["cue_end"] = i * 0.1 + 1e-7;
        } else if (i % 11 == 3) {
            cue["cue_start"] = 3600.125;
            cue["cue_end"] = 123456789.5;
        } else if (i % 11 == 5) {
            cue["cue_start"] = "";
            cue["cue_end"] = 1e21;
        }
        if (i % 6 == 2) cue["future_cue"] = {{"k", i}};
        list.push_back(std::move(cue));
    }
    payload["cues"] = std::move(list);
    // The first anchor points to line "2", so anchors are left out until a second cue exists. With
    // 37 cues the second anchor points to the last line, "37".
    if (cues >= 2) {
        payload["anchors"] = {{{"anchor_id", "a1"}, {"line_id", "2"}, {"edge", "after"}, {"future_anchor", 3}},
                              {{"anchor_id", "a2"}, {"line_id", std::to_string(cues)}}};
    }
    return payload;
}

// Short digests of one run. The test table fills in the first four members and leaves resaved
// empty, because that one is compared with written and not with a recorded value.
struct Digests {
    std::string written;
    std::string canonical;
    std::string identity;
    std::string loaded;
    std::string resaved;
};

Digests run_case(const QString& folder, int cues) {
    // The cue count is part of each file name, so the cases can share one folder without
    // overwriting each other.
    const QString source = folder + QStringLiteral("/in_%1.qivs").arg(cues);
    {
        QFile file(source);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(tarvo::models::encode_script_file_text(generated_payload(cues))));
    }
    EnhancedScriptLoader loader;
    SubtitleDocument doc = loader.load_script(source);
    Digests out;
    // Taken before the document is handed to save_script, so this digest covers what the loader
    // produced and nothing a save might add.
    out.loaded = digest(doc.to_dict().dump());
    const QString target = folder + QStringLiteral("/out_%1.qivs").arg(cues);
    loader.save_script(doc, target);
    out.written = digest(file_bytes(target));
    // A new loader, so nothing the first one remembers from loading or saving can influence the
    // payload.
    const Json payload = EnhancedScriptLoader().serialize_to_dict(doc);
    out.canonical = digest(tarvo::models::canonical_json_bytes(payload).toStdString());
    // Joins the document hash, the hash of the canonical payload and the two revision hashes with
    // "|" before digesting. The separator keeps neighbouring values from running together, and a
    // missing hash or revision contributes an empty string instead of failing.
    out.identity = digest((doc.doc_hash.value_or(QString()) + QLatin1Char('|') +
                           tarvo::models::canonical_sha256(payload) + QLatin1Char('|') +
                           (doc.script_revision ? doc.script_revision->script_hash() + QLatin1Char('|') +
                                                      doc.script_revision->anchor_hash()
                                                : QString()))
                              .toStdString());
    // Read back what was written and write it again: byte for byte the same.
    SubtitleDocument again = EnhancedScriptLoader().load_script(target);
    const QString second = folder + QStringLiteral("/again_%1.qivs").arg(cues);
    EnhancedScriptLoader().save_script(again, second);
    out.resaved = digest(file_bytes(second));
    return out;
}

class ScriptFileGolden : public ScriptFileFixture {};

// The sizes cover an empty script, one cue without anchors, a mix in which the timing forms all
// occur, and a long list. If written differs from resaved, a save is not stable under reloading;
// if both agree but miss the table, the format itself has drifted.
TEST_F(ScriptFileGolden, GeneratedScriptsKeepTheirBytesAndHashes) {
    const struct {
        int cues;
        Digests expected;
    } cases[] = {
        {0, {"75d31f28f382a1fe", "8c800e743d0d068b", "977df8059ef2d900", "f55fe978d883290a"}},
        {1, {"f34ad89dcefbad6c", "dee7634de4e8828d", "a6f969f2b5594a44", "c4fc28d57f7e66ff"}},
        {37, {"889d225aeb9043bf", "d7f7d36e2fce48a6", "e4e7c71a347a17b7", "c8ccfec181e881d5"}},
        {600, {"6381bc98651958d7", "87c4b903caf4ae38", "32a1c02400a02caf", "32aa46f0c28fe2e9"}},
    };
    for (const auto& c : cases) {
        // Adds the cue count to each failure, since the digests alone don't tell which case went
        // wrong.
        SCOPED_TRACE(c.cues);
        const Digests got = run_case(_dir.path(), c.cues);
        EXPECT_EQ(got.written, got.resaved);
        EXPECT_EQ(got.written, c.expected.written);
        EXPECT_EQ(got.canonical, c.expected.canonical);
        EXPECT_EQ(got.identity, c.expected.identity);
        EXPECT_EQ(got.loaded, c.expected.loaded);
    }
}

}  // namespace
