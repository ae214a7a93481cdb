// The two-file PDF session over small documents built in memory, loaded by
// a loader of the test's own that screens the bytes as the real one does.
#include "app/leafmill/bilingual/pdf_session.h"

#include <gtest/gtest.h>

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/bilingual/speech_groups.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/v11/model.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <map>
#include <thread>

#include "tests/app/leafmill/docx/assignment_fixture.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

namespace leafmill::bilingual::pdf_session {
namespace {

using Lines = std::vector<std::string>;

// Eight speeches by two speakers in strict turn. Tests count on the number: eight head events,
// eight cues and eight blocks all follow from these lines, so a change here moves those
// expectations too.
const Lines FRENCH{"ANNA: Bonjour, Marc.", "MARC: Tu es en retard.", "ANNA: Le train était plein.",
                   "MARC: Assieds-toi.",   "ANNA: Merci bien.",      "MARC: Tu veux du thé?",
                   "ANNA: Oui, volontiers.", "MARC: Voilà."};
// Line by line the translation of FRENCH, with the same turn order. The speakers are paired by
// that order, so moving a line in one list and not in the other would change the pairing.
const Lines CHINESE{"安娜: 你好，马克。", "马克: 你迟到了。", "安娜: 火车很挤。", "马克: 坐吧。",
                    "安娜: 谢谢。",       "马克: 要喝茶吗？", "安娜: 好的。",     "马克: 给你。"};
// No line has a "NAME:" head. The tests use this script as a further file to attach, and as the
// one whose detection is made to fail.
const Lines SILENT{"Un salon vide.", "Il pleut dehors.", "La lampe est allumée.", "Personne ne vient."};

// Turns the outcome of a call into a string: empty when it returns, the bare code for a
// BilingualError, and "other: " plus the message for another std::exception. The prefix keeps a
// broken invariant from passing for an ordinary refusal.
std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const BilingualError& e) {
        return e.code;
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

// Keeps the order in which the object yields its keys. The expected lists are not alphabetical, so
// comparing with them checks the order of the answer as well as its key set.
std::vector<std::string> keys_of(const Json& value) {
    std::vector<std::string> out;
    for (const auto& [key, item] : value.items()) out.push_back(key);
    return out;
}

// Bytes "%PDF-" and a name stand for the document of that name's lines; the
// loader screens and takes the slot as the real one does, then builds the
// document afresh, so each load gets an object of its own.
class Library {
public:
    // Looked up by the whole byte string at each load. A changed entry has no effect on a file
    // already loaded, so a test that replaces "%PDF-fr" has to make a new session afterwards.
    std::map<std::string, Lines> scripts{{"%PDF-fr", FRENCH}, {"%PDF-zh", CHINESE}, {"%PDF-silent", SILENT}};
    // Counts loads that passed the screening and got the slot, including those refused later. It
    // is already 1 when a test body starts, because SetUp loads the source. Atomic, since one test
    // loads from two threads.
    std::atomic<int> loads{0};
    // Called after the slot is taken and the load counted, but before the confirmation check and
    // the lookup. It runs on the loading thread, so blocking in it holds up that load.
    std::function<void(const std::string&)> during;  // runs inside each load
    // While true, a load without confirmation is refused, for the source as well as for the
    // translation. Tests that use it set it after the source has been loaded.
    bool confirm_required = false;
    // One entry per counted load: the structure flag and the geometric condition as the session
    // passed them.
    std::vector<std::pair<bool, std::optional<std::string>>> switches;
    // Bytes whose document the detection cannot read.
    std::set<std::string> failing;

    // The returned function keeps a pointer to this Library and reads its fields at each call. So
    // tests can change the behaviour between loads, and the Library has to outlive the sessions
    // that hold the loader.
    Loader loader() {
        return [this](const std::string& data, const std::string&, bool confirmed, Slot* slot, bool structure,
                      std::optional<pdf::Condition> geometric) -> Loaded {
            // Screening comes first, so bytes it refuses neither take the slot nor count as a
            // load.
            _screen(data);
            // Never waits: a taken slot is refused at once. A null slot means no limit for this
            // load.
            if (slot && !slot->try_acquire()) throw BilingualError("IMPORT_BUSY");
            // Gives the slot back on every way out, including the throws below. It is built only
            // after the slot was taken; built earlier, a refused load would release a permit that
            // another holder still has.
            struct Release {
                Slot* slot;
                ~Release() {
                    if (slot) slot->release();
                }
            } release{slot};
            ++loads;
            switches.emplace_back(structure, geometric);
            if (during) during(data);
            // Stands after the count, so a load refused for want of confirmation still raises
            // loads.
            if (confirm_required && !confirmed) throw BilingualError("COST_CONFIRMATION_REQUIRED");
            const auto found = scripts.find(data);
            if (found == scripts.end()) throw BilingualError("INVALID_SOURCE");
            // One page with one row for each script line, spanning 72 to 72 plus 6 for each byte.
            // "MARC: Assieds-toi." has 18 bytes and ends at 180; "安娜: 你好，马克。" has 26 bytes in
            // UTF-8 and ends at 228.
            testing::TaggedPage page;
            for (const auto& line : found->second)
                page.push_back({{line, 72, 72 + 6.0 * static_cast<double>(line.size())}});
            std::shared_ptr<const pdf::PdfDocumentIRV4> document = testing::tagged_document({page}).document;
            if (failing.contains(data)) {
                // Pages out of their order: the detection's geometry refuses the document.
                auto broken = std::make_shared<pdf::PdfDocumentIRV4>(*testing::tagged_document({page, page}).document);
                // The page was put in twice because reversing a single page would change nothing.
                // The reversal works on a mutable copy, as the fixture's document is held as
                // const.
                std::reverse(broken->pages.begin(), broken->pages.end());
                document = broken;
            }
            // The document and its analysis share ownership of the same object, and the analysis
            // gets the switches exactly as the session gave them.
            return {document, std::make_shared<pdf::PdfSourceAnalysis>(document, structure, geometric)};
        };
    }

private:
    testing::HandOver _hand_over;
};

// The plain version-11 profile that most requests carry for both files. Tests spoil or extend
// copies of it, so it has to be valid as it stands.
Json inline_profile() { return v11::to_dict(v11::ImportProfile{"pdf", v11::Inline{"none"}}); }

// Each test starts with a version-11 session whose French source is loaded and whose translation
// is still absent. Attaching is left to the test, because much of what is checked is the behaviour
// before it.
class PdfPairSession : public ::testing::Test {
protected:
    void SetUp() override {
        set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
        session = make();
    }
    // Loads the source during construction through the library, so scripts and switches have to be
    // set up before this call. The version decides which profile model the session speaks.
    std::unique_ptr<PdfPairBilingualSession> make(const std::string& version = "11") {
        SessionOptions options;
        options.load = library.loader();
        options.profile_version = version;
        return std::make_unique<PdfPairBilingualSession>("%PDF-fr", "fr.pdf", options);
    }
    // The two fields that requests share, followed by the extras. The session id is read now, so a
    // test that replaces the session has to build its requests after doing so. An extra with a
    // fixed key overwrites that key's value.
    Json envelope(const Json& extra) const {
        Json out = Json::object();
        out["schemaVersion"] = "2";
        out["importSessionId"] = session->session_id;
        for (const auto& [key, value] : extra.items()) out[key] = value;
        return out;
    }
    // The languages are Json and not strings so that a test can send a wrong type, such as the
    // number 3.
    Json prepare_request(const Json& a = "fr", const Json& b = "zh", const Json& first = inline_profile(),
                         const Json& second = inline_profile()) const {
        return envelope(Json{{"sourceLanguage", a}, {"targetLanguage", b}, {"sourceProfile", first},
                             {"translationProfile", second}});
    }
    // Accepts each row under its own label. The revision is read at the time of the call, so rows
    // from an older preparation would be sent with the newer number. Confirming "source" answers
    // the target rows; confirming "target" answers the pairing.
    Json confirm(const std::string& side, const Json& rows) {
        Json roles = Json::array();
        for (const auto& row : rows)
            roles.push_back(Json{{"rowId", row["rowId"]}, {"name", row["labelKey"]}, {"include", true}});
        return session->confirm_roles(
            envelope(Json{{"prepareRevision", session->revision}, {"side", side}, {"roles", roles}}));
    }
    // Sends the proposed pairing back unchanged. Confirmations raise the revision too, so it is
    // read from the session here and not taken from an earlier answer.
    Json apply(const Json& pairing) {
        Json roles = Json::array();
        for (const auto& role : pairing["roles"])
            roles.push_back(
                Json{{"rowId", role["rowId"]}, {"sourceName", role["sourceName"]}, {"targetName", role["targetName"]}});
        return session->apply(envelope(Json{{"prepareRevision", session->revision}, {"roles", roles}}));
    }

    assignment_fixture::BruteForceAssignment assignment;
    // Declared before session, so it is destroyed after it: the session's loader points into this
    // object.
    Library library;
    std::unique_ptr<PdfPairBilingualSession> session;
};

// The whole path in order: create, attach, prepare, confirm the source, confirm the target, apply,
// locate. Each step uses the answer of the one before, so the first failure usually explains those
// that follow.
TEST_F(PdfPairSession, TwoFilesToAValidatedBilingualDocument) {
    const Json created = session->created();
    EXPECT_EQ(keys_of(created), (std::vector<std::string>{"schemaVersion", "importSessionId", "importProfileVersion",
                                                          "detection", "stageSuggestion", "file"}));
    EXPECT_EQ(created["file"], "source");
    EXPECT_EQ(created["detection"], session->detection) << "model 11 answers the detection as stored";
    // The session counts as a pair from the start, before the second file is there.
    EXPECT_TRUE(session->_pair());

    const Json attached = session->attach_translation("%PDF-zh", "zh.pdf");
    EXPECT_EQ(keys_of(attached), keys_of(created));
    EXPECT_EQ(attached["file"], "translation");
    EXPECT_EQ(attached["importSessionId"], created["importSessionId"]);
    EXPECT_EQ(attached["importProfileVersion"], "11");
    EXPECT_EQ(attached["detection"], session->translation_detection);
    // Attaching the translation leaves the answer about the source untouched.
    EXPECT_EQ(session->created(), created);
    EXPECT_EQ(session->translation_filename, "zh.pdf");
    // Attaching is no revision. Preparing is the first step to raise the number, to 1 below.
    EXPECT_EQ(session->revision, 0);
    EXPECT_EQ(session->_file_data.at("translation"), "%PDF-zh");

    const Json prepared = session->prepare(prepare_request());
    EXPECT_EQ(prepared["prepareRevision"], 1);
    EXPECT_EQ(prepared["side"], "source");
    EXPECT_EQ(keys_of(prepared), (std::vector<std::string>{"schemaVersion", "importSessionId", "prepareRevision",
                                                           "side", "candidates", "locations", "sourceProfile",
                                                           "translationProfile"}));
    EXPECT_EQ(prepared["sourceProfile"], inline_profile());
    EXPECT_EQ(prepared["translationProfile"], inline_profile());
    // The units belong to the answers of model 12 and are absent here.
    EXPECT_FALSE(prepared.contains("units"));
    ASSERT_EQ(prepared["candidates"].size(), 2u) << prepared.dump();
    EXPECT_EQ(prepared["candidates"][0]["labelKey"], "ANNA");
    ASSERT_EQ(session->candidates["target"].size(), 2u);
    EXPECT_EQ(session->candidates["target"][0]["labelKey"], "安娜");
    const std::vector<std::u32string> spoken{U"ANNA", U"MARC", U"ANNA", U"MARC", U"ANNA", U"MARC", U"ANNA", U"MARC"};
    // The events keep one entry for each speech in spoken order, repeats included: eight here,
    // against two candidates. The pairing of names rests on this order.
    EXPECT_EQ(session->head_events, spoken);
    EXPECT_EQ(session->translation_head_events,
              (std::vector<std::u32string>{U"安娜", U"马克", U"安娜", U"马克", U"安娜", U"马克", U"安娜", U"马克"}));
    // Each file's places stand under its own key.
    EXPECT_EQ(session->_places_by_file.size(), 2u);
    EXPECT_NE(session->_places_by_file.at("source"), session->_places_by_file.at("translation"));

    const Json target = confirm("source", prepared["candidates"]);
    EXPECT_EQ(target["side"], "target");
    // The target side's rectangles are the translation's own.
    EXPECT_FALSE(prepared["locations"].empty());
    EXPECT_FALSE(target["locations"].empty());
    EXPECT_NE(target["locations"], prepared["locations"]);
    // The sample is the speaker's first speech without the head: "安娜: 你好，马克。" gives "你好，马克。".
    EXPECT_EQ(target["candidates"][0]["sample"], "你好，马克。");
    const Json pairing = confirm("target", target["candidates"]);
    // Paired by speaking order: the names have nothing in common.
    EXPECT_EQ(pairing["roles"].dump(),
              R"([{"rowId":0,"sourceName":"ANNA","targetName":"安娜"},{"rowId":1,"sourceName":"MARC","targetName":"马克"}])");

    const Json applied = apply(pairing);
    // Eight cues on each side make eight pairs, which leaves no gap. The comparison is with the
    // dumped text, so the order of the keys counts as well.
    EXPECT_EQ(applied["summary"].dump(),
              R"({"sourceCueCount":8,"targetCueCount":8,"alignedPairCount":8,"skippedGapCount":0,"dialogueCount":8,)"
              R"("stageDirectionCount":0,"textCount":0,"stageDirectionsAsTextCount":0})");
    const Json& document = applied["document"];
    EXPECT_NO_THROW(authoring_validation().validate_document(document));
    // Block i joins line i of both scripts with the speaker heads taken off, so blocks 0 and 7
    // check both ends of the alignment.
    ASSERT_EQ(document["blocks"].size(), 8u);
    EXPECT_EQ(document["blocks"][0]["source_text"], "Bonjour, Marc.");
    EXPECT_EQ(document["blocks"][0]["translation"]["text"], "你好，马克。");
    EXPECT_EQ(document["blocks"][7]["translation"]["text"], "给你。");

    const Json located = session->locations();
    EXPECT_EQ(keys_of(located),
              (std::vector<std::string>{"sourceSha256", "blocks", "sides", "blockFacts", "translationSha256"}));
    // Each digest is taken over that file's uploaded bytes, which here are just the short marker
    // strings.
    EXPECT_EQ(located["sourceSha256"], sha256_hex(std::string("%PDF-fr")));
    EXPECT_EQ(located["translationSha256"], sha256_hex(std::string("%PDF-zh")));
    EXPECT_EQ(located["translationSha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(session->original("translation"), "%PDF-zh");
    EXPECT_EQ(session->original("source"), "%PDF-fr");
}

TEST_F(PdfPairSession, NothingThatNeedsTheTranslationRunsBeforeIt) {
    // The request is well formed, so the absent translation is the one thing left to refuse.
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request()); }), "INVALID_STEP");
    // The request check still comes first.
    Json foreign = prepare_request();
    foreign["importSessionId"] = "another";
    EXPECT_EQ(code_of([&] { session->prepare(foreign); }), "MALFORMED_REQUEST");
    // The value 1 for "profiles" is deliberate: this step judges the file and the key set, not the
    // profiles. The same request is accepted below once the translation is attached.
    EXPECT_EQ(code_of([&] { session->_preview_file(envelope(Json{{"file", "translation"}, {"profiles", 1}})); }),
              "INVALID_STEP");
    EXPECT_EQ(code_of([&] { session->geometry("translation"); }), "INVALID_STEP");
    EXPECT_EQ(code_of([&] { session->original("translation"); }), "INVALID_STEP");
    // Locations without a translation is a broken invariant, not a refusal.
    EXPECT_EQ(code_of([&] { session->locations(); }).rfind("other: ", 0), 0u);
    // With the translation there, the same call for locations turns from an internal error into an
    // ordinary refusal, because the roles have not been prepared yet.
    session->attach_translation("%PDF-zh", "zh.pdf");
    EXPECT_EQ(code_of([&] { session->locations(); }), "ROLES_NOT_PREPARED");
    EXPECT_EQ(session->_preview_file(envelope(Json{{"file", "translation"}, {"profiles", 1}})), "translation");
    EXPECT_FALSE(session->geometry("translation").at("pages").empty());
}

TEST_F(PdfPairSession, OriginalsAnswerExactlyTheUploadedBytes) {
    // Compares addresses, not contents: the call without an argument answers the session's own
    // source bytes by reference, without a copy.
    EXPECT_EQ(&session->original(), &session->source);
    // An unknown name is a malformed request whether or not a translation is attached, unlike
    // "translation", which is refused as a step out of turn while the file is absent. Case counts,
    // and the empty name is no default.
    for (const char* other : {"Translation", "target", ""})
        EXPECT_EQ(code_of([&] { session->original(other); }), "MALFORMED_REQUEST") << other;
    session->attach_translation("%PDF-zh", "zh.pdf");
    // The address is that of the string inside the optional, so this too is a reference to the
    // stored bytes.
    EXPECT_EQ(&session->original("translation"), &*session->translation);
    EXPECT_EQ(session->original("source"), "%PDF-fr");
    for (const char* other : {"Translation", "target", ""})
        EXPECT_EQ(code_of([&] { session->original(other); }), "MALFORMED_REQUEST") << other;
}

TEST_F(PdfPairSession, EachFileIsPreviewedOnItsOwn) {
    // Asks for the same single profile each time, so a difference between two answers can come
    // only from the file or the session's state.
    const auto preview = [&](const char* file) {
        return session->format_preview(envelope(Json{{"file", file}, {"profiles", Json::array({inline_profile()})}}));
    };
    const Json source = preview("source");
    EXPECT_EQ(code_of([&] { preview("translation"); }), "INVALID_STEP");
    session->attach_translation("%PDF-zh", "zh.pdf");
    const Json translated = preview("translation");
    ASSERT_TRUE(translated["previews"][0]["ok"].get<bool>()) << translated.dump();
    EXPECT_NE(translated["previews"][0], source["previews"][0]);
    // Neither attaching the translation nor previewing it may alter what the source's preview
    // answers.
    EXPECT_EQ(preview("source"), source);
}

TEST_F(PdfPairSession, PreviewNamesItsFileExactly) {
    const Json profiles = Json::array({inline_profile()});
    // Wrong case, the name of a side instead of a file, a number and null: all are malformed, and
    // none falls back to the source.
    for (const Json& file : {Json("Source"), Json("target"), Json(1), Json(nullptr)})
        EXPECT_EQ(code_of([&] { session->_preview_file(envelope(Json{{"file", file}, {"profiles", profiles}})); }),
                  "MALFORMED_REQUEST")
            << file.dump();
    // The key set is judged before the file is looked at.
    EXPECT_EQ(code_of([&] { session->_preview_file(envelope(Json{{"profiles", profiles}})); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] {
                  session->_preview_file(envelope(Json{{"file", "nothing"}, {"profiles", profiles}, {"more", 1}}));
              }),
              "MALFORMED_REQUEST");
    // A valid file and key set with the wrong schema version, so the refusal can come only from
    // the envelope.
    Json foreign = envelope(Json{{"file", "source"}, {"profiles", profiles}});
    foreign["schemaVersion"] = "1";
    EXPECT_EQ(code_of([&] { session->_preview_file(foreign); }), "MALFORMED_REQUEST");
    EXPECT_EQ(session->_preview_file(envelope(Json{{"file", "source"}, {"profiles", profiles}})), "source");
}

TEST_F(PdfPairSession, ASecondAttachmentIsRefusedBeforeTheLoad) {
    session->attach_translation("%PDF-zh", "zh.pdf");
    // Read after the first attachment, so it stands at 2: the source and the translation.
    const int loads = library.loads;
    const Json detection = session->translation_detection;
    // The last of these would fail the loader's screening with another code. Getting INVALID_STEP
    // for it shows that the step is checked before the bytes are looked at. The first shows that
    // repeating the same file is no exception.
    for (const std::string bytes : {"%PDF-zh", "%PDF-silent", "not a PDF at all"})
        EXPECT_EQ(code_of([&] { session->attach_translation(bytes, "again.pdf"); }), "INVALID_STEP");
    EXPECT_EQ(library.loads, loads);
    EXPECT_EQ(session->translation, "%PDF-zh");
    EXPECT_EQ(session->translation_detection, detection);
    EXPECT_EQ(session->revision, 0);
}

TEST_F(PdfPairSession, AFailedAttachmentLeavesRoomForAnother) {
    // One byte over the limit. The mark is put at the front so that the size is the only ground
    // for refusal.
    std::string too_large(MAX_PDF_BYTES + 1, ' ');
    too_large.replace(0, 5, "%PDF-");
    // The second entry is 1025 bytes long and its mark ends at the last of them. The fourth passes
    // the screening and is refused only because the library has no script for it, so a failure
    // inside the load is covered too.
    const struct {
        std::string bytes;
        std::string code;
    } refused[] = {
        {"", "INVALID_SOURCE"},
        {std::string(1020, ' ') + "%PDF-", "INVALID_SOURCE"},
        {too_large, "RESOURCE_LIMIT"},
        {"%PDF-unknown", "INVALID_SOURCE"},
    };
    // One session takes all the refusals in turn. After each, the bytes, the loaded file and the
    // stored data must all be absent, or the next attempt would be refused as a second attachment.
    for (const auto& c : refused) {
        EXPECT_EQ(code_of([&] { session->attach_translation(c.bytes, "zh.pdf"); }), c.code);
        EXPECT_FALSE(session->translation);
        EXPECT_FALSE(session->files.contains("translation"));
        EXPECT_FALSE(session->_file_data.contains("translation"));
    }
    // A detection that fails takes its entries with it.
    library.failing.insert("%PDF-silent");
    // Unlike the refusals above, this load succeeds and the failure comes after it, when the
    // session reads the detection from the analysis.
    EXPECT_EQ(code_of([&] { session->attach_translation("%PDF-silent", "zh.pdf"); }), "DETECTION_FAILED");
    EXPECT_FALSE(session->files.contains("translation"));
    EXPECT_FALSE(session->_file_data.contains("translation"));
    EXPECT_EQ(session->translation_detection, Json::object());
    // Steps that need the translation must behave as if none had ever been attached.
    EXPECT_EQ(code_of([&] { session->geometry("translation"); }), "INVALID_STEP");
    EXPECT_EQ(code_of([&] { session->_preview_file(envelope(Json{{"file", "translation"}, {"profiles", 1}})); }),
              "INVALID_STEP");

    // The caller confirms an expensive file and tries again.
    library.confirm_required = true;
    // The refusal leaves the session open, so the same bytes can be sent again with the
    // confirmation set. The empty code on the second try means success.
    EXPECT_EQ(code_of([&] { session->attach_translation("%PDF-zh", "zh.pdf"); }), "COST_CONFIRMATION_REQUIRED");
    EXPECT_EQ(code_of([&] { session->attach_translation("%PDF-zh", "zh.pdf", true); }), "");
    EXPECT_EQ(session->translation, "%PDF-zh");
}

TEST_F(PdfPairSession, ATakenSlotRefusesAtOnceAndIsFreeAfterwards) {
    // A single permit, taken by the test itself, plays the part of another import under way.
    Slot slot(1);
    ASSERT_TRUE(slot.try_acquire());
    EXPECT_EQ(code_of([&] { session->attach_translation("%PDF-zh", "zh.pdf", false, &slot); }), "IMPORT_BUSY");
    EXPECT_FALSE(session->translation);
    slot.release();
    EXPECT_EQ(code_of([&] { session->attach_translation("%PDF-zh", "zh.pdf", false, &slot); }), "");
    // Succeeds only if the load released the one permit after its work.
    EXPECT_TRUE(slot.try_acquire()) << "the load gave the slot back";
}

TEST_F(PdfPairSession, BothFilesGoThroughTheSameLoaderWithTheSameSwitches) {
    // A session of its own is made for each version; the one from SetUp takes no part.
    for (const std::string version : {"11", "12"}) {
        SCOPED_TRACE(version);
        // SetUp's own load has already left an entry, which would spoil the count below.
        library.switches.clear();
        auto made = make(version);
        made->attach_translation("%PDF-zh", "zh.pdf");
        // One entry from the source's load in make and one from the attachment.
        ASSERT_EQ(library.switches.size(), 2u);
        EXPECT_EQ(library.switches[0], library.switches[1]);
        // For version 12 the values themselves are fixed: structure on and the condition
        // "in-page". For version 11 it is enough that both files got the same.
        if (version == "12") EXPECT_EQ(library.switches[1], (std::pair<bool, std::optional<std::string>>{true, "in-page"}));
    }
}

TEST_F(PdfPairSession, OverlappingAttachmentsAttachOnce) {
    // Both loads are inside the loader before either goes on: both passed the first check.
    std::barrier both(2);
    // Installed only after the source's load, which would otherwise wait at the barrier alone. For
    // the same reason the test would hang if one attachment were refused before reaching the
    // loader.
    library.during = [&](const std::string&) { both.arrive_and_wait(); };
    // The same lines under other bytes, so that the stored bytes tell which attachment won.
    library.scripts["%PDF-zh2"] = CHINESE;
    std::string first, second;
    std::thread one([&] { first = code_of([&] { session->attach_translation("%PDF-zh", "a.pdf"); }); });
    std::thread two([&] { second = code_of([&] { session->attach_translation("%PDF-zh2", "b.pdf"); }); });
    one.join();
    two.join();
    // The source and both translations. The loser was loaded in full too, so its refusal comes
    // from a second check after the load.
    EXPECT_EQ(library.loads, 3);
    // Either thread may win; what matters is that exactly one does and the other is told it came
    // too late.
    ASSERT_TRUE((first.empty() && second == "INVALID_STEP") || (second.empty() && first == "INVALID_STEP"))
        << first << " / " << second;
    // Bytes, file name and stored data must all come from the same winner. A mixture would mean
    // that the loser had written part of its state.
    EXPECT_EQ(*session->translation, first.empty() ? "%PDF-zh" : "%PDF-zh2");
    EXPECT_EQ(session->translation_filename, first.empty() ? "a.pdf" : "b.pdf");
    EXPECT_EQ(session->_file_data.at("translation"), *session->translation);
}

TEST_F(PdfPairSession, TheLoadHoldsNoLock) {
    // Another thread can take the session's lock while the translation is parsed.
    std::atomic<bool> free{false};
    // The flag is set from a second thread, since asking on the loading thread would prove nothing
    // if the lock lets its owner in again.
    library.during = [&](const std::string& data) {
        if (data != "%PDF-zh") return;
        std::thread other([&] {
            // Tries without waiting. Were the lock held, a blocking call would never return, as
            // the load waits for this thread to finish; this way the test fails instead of
            // hanging.
            if (!session->lock.try_lock()) return;
            free = true;
            session->lock.unlock();
        });
        other.join();
    };
    session->attach_translation("%PDF-zh", "zh.pdf");
    EXPECT_TRUE(free);
}

TEST_F(PdfPairSession, PrepareChecksInTheOrderOfItsSteps) {
    session->attach_translation("%PDF-zh", "zh.pdf");
    Json revision = prepare_request();
    revision["sourceComparisonRevision"] = "r1";
    EXPECT_EQ(code_of([&] { session->prepare(revision); }), "MALFORMED_REQUEST") << "model 11 has no comparisons";
    // "zh" and "cmn" are different tags for what counts as one language, so comparing the strings
    // alone would not catch this pair.
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request("zh", "cmn")); }), "INVALID_LANGUAGE");
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request("fr", 3)); }), "INVALID_LANGUAGE");
    // The two profiles are wrong in different ways: the empty object fails as a whole, the other
    // in a single field. That gives issues at different depths of the path.
    const Json bad = Json::object();
    Json partly = inline_profile();
    partly["speaker"] = "nobody";
    // Caught by hand instead of through code_of, because the list of issues is checked as well as
    // the code.
    try {
        session->prepare(prepare_request("fr", "zh", partly, bad));
        FAIL() << "invalid profiles were accepted";
    } catch (const BilingualError& e) {
        EXPECT_EQ(e.code, "INVALID_PROFILE");
        ASSERT_GE(e.issues.size(), 2u);
        // Sorted by path: every source issue before every translation issue.
        EXPECT_EQ(e.issues.front().path.rfind("/sourceProfile/", 0), 0u) << e.issues.front().path;
        EXPECT_EQ(e.issues.back().path, "/translationProfile");
        // Neighbours are compared by path first and by reason when the paths are equal. Equal
        // pairs are allowed.
        for (std::size_t i = 1; i < e.issues.size(); ++i)
            EXPECT_LE(std::tie(e.issues[i - 1].path, e.issues[i - 1].reason),
                      std::tie(e.issues[i].path, e.issues[i].reason));
    }
    EXPECT_EQ(session->revision, 0);
    // Still just the two files: preparing works on what is already loaded, however often it is
    // tried.
    EXPECT_EQ(library.loads, 2);

    const Json prepared = session->prepare(prepare_request());
    confirm("source", prepared["candidates"]);
    // Preparing made it 1 and confirming the source made it 2.
    EXPECT_EQ(session->revision, 2);
    // A translation profile that finds no speaker: the previous preparation stays whole.
    const Json separate = v11::to_dict(v11::ImportProfile{"pdf", v11::Separate{}});
    // A copy, so the comparison below would notice places replaced by the failed attempt.
    const auto places = session->_places_by_file;
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request("fr", "zh", inline_profile(), separate)); }),
              "NO_DIALOGUE");
    // The source profile in that request was valid. Had its half been stored before the
    // translation failed, the revision, the confirmed roles or the places would show it.
    EXPECT_EQ(session->revision, 2);
    EXPECT_TRUE(session->source_roles.has_value());
    EXPECT_EQ(session->review_side, "target");
    EXPECT_EQ(session->_places_by_file, places);
    EXPECT_EQ(session->translation_head_events.size(), 8u);
    // A successful preparation starts over: the side goes back to the source and the confirmed
    // roles are dropped. The number goes from 2 to 3, so the failed attempt used none up.
    const Json again = session->prepare(prepare_request());
    EXPECT_EQ(again["prepareRevision"], 3);
    EXPECT_EQ(again["side"], "source");
    EXPECT_FALSE(session->source_roles.has_value());
}

TEST_F(PdfPairSession, ARefusedProfileIsReportedForBothFiles) {
    namespace fs = std::filesystem;
    std::random_device random;
    // The random part keeps runs at the same time from reading each other's reports.
    const fs::path dir = fs::temp_directory_path() / ("pdf_pair_reports_" + std::to_string(random()));
    fs::create_directories(dir);
    session->attach_translation("%PDF-zh", "zh.pdf");
    // Set after the attachment, so the file holds only what the refused preparation writes.
    session->structure_report = (dir / "structure.jsonl").string();
    Json bad = inline_profile();
    bad["speaker"] = "nobody";
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request("fr", "zh", inline_profile(), bad)); }),
              "INVALID_PROFILE");
    std::vector<Json> lines;
    {
        // The stream lives in a block of its own so that it is closed before the directory is
        // removed; Windows will not delete an open file.
        std::ifstream in(dir / "structure.jsonl");
        for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    }
    fs::remove_all(dir);
    // Only the translation's profile is wrong, yet each file gets its line, source first, and both
    // carry the outcome of the whole operation.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["side"], "source");
    EXPECT_EQ(lines[1]["side"], "translation");
    EXPECT_EQ(lines[0]["session"], "pair");
    for (const auto& line : lines) {
        EXPECT_EQ(line["operation"], "prepare");
        EXPECT_EQ(line["outcome"], "failed");
        EXPECT_EQ(line["error"], "INVALID_PROFILE");
    }
    EXPECT_FALSE(lines[0]["profile"].is_null()) << "the valid file's line names its profile";
    EXPECT_TRUE(lines[1]["profile"].is_null());
}

// Turns the version-11 profile into one of version 12 by changing the version and adding the
// units, "line" or "auto" in these tests.
Json v12_profile(const char* units) {
    Json p = inline_profile();
    p["version"] = "12";
    p["pdfUnits"] = units;
    return p;
}

TEST_F(PdfPairSession, ModelTwelveChecksItsRequestBeforeTheSessionState) {
    // Replaced before the requests are built, because they carry the id of the session.
    session = make("12");
    const Json line = v12_profile("line");
    Json request = prepare_request("fr", "zh", line, line);
    EXPECT_EQ(code_of([&] { session->prepare(request); }), "INVALID_STEP") << "no translation yet";
    // The valid request has six keys and this adds a seventh. The translation is still absent, so
    // getting MALFORMED_REQUEST and not INVALID_STEP shows that the form is judged first. The same
    // holds for the variants below.
    Json seventh = request;
    seventh["comparisonRevision"] = "r1";
    EXPECT_EQ(code_of([&] { session->prepare(seventh); }), "MALFORMED_REQUEST");
    Json foreign = request;
    foreign["importSessionId"] = "another";
    EXPECT_EQ(code_of([&] { session->prepare(foreign); }), "MALFORMED_REQUEST");
    Json version = request;
    version["schemaVersion"] = "1";
    EXPECT_EQ(code_of([&] { session->prepare(version); }), "MALFORMED_REQUEST");
    Json short_ = request;
    short_.erase("translationProfile");
    EXPECT_EQ(code_of([&] { session->prepare(short_); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { session->prepare(Json::array()); }), "MALFORMED_REQUEST");

    const Json attached = session->attach_translation("%PDF-zh", "zh.pdf");
    ASSERT_TRUE(attached["detection"]["proposal"].is_object()) << attached.dump();
    // The answer shows the proposal as version 12, while the stored detection keeps version 11. In
    // this model the two are not equal, unlike in model 11.
    EXPECT_EQ(attached["detection"]["proposal"]["pdfUnits"], "auto");
    EXPECT_EQ(session->translation_detection["proposal"]["version"], "11") << "the stored detection stays";
    // A region does not make another language: "fr" and "fr-CA" are refused as a pair.
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request("fr", "fr-CA", line, line)); }), "INVALID_LANGUAGE");
    // A version-11 profile is no version-12 one.
    try {
        session->prepare(prepare_request("fr", "zh", line, inline_profile()));
        FAIL() << "a version-11 profile was taken";
    } catch (const BilingualError& e) {
        EXPECT_EQ(e.code, "INVALID_PROFILE");
        ASSERT_FALSE(e.issues.empty());
        // The source's profile is valid, so no issue may point at it.
        for (const auto& issue : e.issues) EXPECT_EQ(issue.path.rfind("/translationProfile", 0), 0u) << issue.path;
    }
    EXPECT_EQ(session->revision, 0);

    // The source's answer is converted in the same way, and again without touching what is stored.
    const Json proposal = session->created()["detection"]["proposal"];
    ASSERT_TRUE(proposal.is_object()) << session->created().dump();
    EXPECT_EQ(proposal["version"], "12");
    EXPECT_EQ(proposal["pdfUnits"], "auto");
    EXPECT_EQ(session->detection["proposal"]["version"], "11");
}

TEST_F(PdfPairSession, ModelTwelveChoosesTheUnitsOfEachFile) {
    session = make("12");
    session->attach_translation("%PDF-zh", "zh.pdf");
    const Json line = v12_profile("line");
    const Json prepared = session->prepare(prepare_request("fr", "zh", line, line));
    EXPECT_EQ(prepared["prepareRevision"], 1);
    EXPECT_EQ(keys_of(prepared), (std::vector<std::string>{"schemaVersion", "importSessionId", "prepareRevision",
                                                           "side", "candidates", "locations", "units",
                                                           "sourceProfile", "translationProfile"}));
    EXPECT_EQ(prepared["sourceProfile"], line);
    EXPECT_EQ(prepared["translationProfile"]["version"], "12");
    // With units fixed to lines, the mode, the selection and the route agree. The state is null
    // because no comparison was named.
    const Json chosen{{"mode", "line"}, {"selection", "line"}, {"route", "line"}, {"state", nullptr}};
    EXPECT_EQ(prepared["units"], (Json{{"source", chosen}, {"translation", chosen}}));
    EXPECT_EQ(session->_units_now.at("translation"), chosen);
    EXPECT_EQ(session->translation_head_events.size(), 8u);

    // Automatic units need a comparison; every revision given must be a current one.
    const auto refused = [&](Json first, Json second, const std::map<std::string, Json>& revisions) {
        // Builds a fresh request each time and adds the revisions as given, so a null is sent as a
        // null and not left out. An empty result means that the request was accepted.
        Json request = prepare_request("fr", "zh", std::move(first), std::move(second));
        for (const auto& [key, value] : revisions) request[key] = value;
        return code_of([&] { session->prepare(request); });
    };
    EXPECT_EQ(refused(v12_profile("auto"), line, {}), "MALFORMED_REQUEST");
    EXPECT_EQ(refused(line, v12_profile("auto"), {}), "MALFORMED_REQUEST");
    // A revision that is present has to be a string: null is not the same as leaving the key out.
    // A string that names no current comparison is stale, not malformed.
    EXPECT_EQ(refused(line, line, {{"translationComparisonRevision", nullptr}}), "MALFORMED_REQUEST");
    EXPECT_EQ(refused(line, line, {{"sourceComparisonRevision", 7}}), "MALFORMED_REQUEST");
    EXPECT_EQ(refused(line, line, {{"sourceComparisonRevision", "no-such-revision"}}), "COMPARISON_STALE");
    // None of the refusals above may have touched the first preparation.
    EXPECT_EQ(session->revision, 1);

    // Compares the translation alone; the source gets no comparison in this test.
    const Json compared = session->compare(envelope(Json{{"file", "translation"},
                                                         {"sourceLanguage", "fr"},
                                                         {"targetLanguage", "zh"},
                                                         {"profile", v12_profile("auto")}}));
    ASSERT_TRUE(compared.contains("comparisonRevision")) << compared.dump();
    const Json revision = compared["comparisonRevision"];
    // A revision names a comparison of its own file only.
    EXPECT_EQ(refused(line, line, {{"sourceComparisonRevision", revision}}), "COMPARISON_STALE");
    // One-language lines without structure or geometric units: only lines can be formed.
    EXPECT_EQ(compared.at("state"), "line_only");
    EXPECT_EQ(refused(line, v12_profile("auto"), {{"translationComparisonRevision", revision}}), "");
    EXPECT_EQ(session->revision, 2);
    // The mode keeps what was asked for and the selection tells what came of it: "auto" ended in
    // lines because the comparison found nothing else. The state is the comparison's own.
    EXPECT_EQ(session->_units_now.at("translation"),
              (Json{{"mode", "auto"}, {"selection", "line"}, {"route", "line"}, {"state", "line_only"}}));
    EXPECT_EQ(session->_units_now.at("source"), chosen);
}

TEST_F(PdfPairSession, EveryBlockKeepsItsFilesSideAndStageDirectionsOfBothFilesAreCounted) {
    // A speech of the translation in Latin letters is still the translation's.
    library.scripts["%PDF-fr"] = {"(Un salon.)", "ANNA: Bonjour.", "MARC: Salut.", "(Il sort.)", "ANNA: Adieu."};
    library.scripts["%PDF-zh"] = {"(客厅。)", "安娜: 你好。", "马克: OK, salut.", "安娜: 再见。"};
    // The session from SetUp has already loaded the old French script, so a new one is needed.
    session = make();
    session->attach_translation("%PDF-zh", "zh.pdf");
    // The added delimiter marks lines in parentheses as stage directions. Both files get the same
    // profile, so directions are found in both.
    const Json profile =
        v11::to_dict(v11::ImportProfile{"pdf", v11::Inline{"none"}, {v11::Delimiter{{"PAREN"}, {}}}});
    const Json prepared = session->prepare(prepare_request("fr", "zh", profile, profile));
    const Json target = confirm("source", prepared["candidates"]);
    const Json applied = apply(confirm("target", target["candidates"]));
    // Two from the French file, "(Un salon.)" and "(Il sort.)", and one from the Chinese, "(客厅。)".
    EXPECT_EQ(applied["summary"]["stageDirectionsAsTextCount"], 3) << applied["summary"].dump();
    EXPECT_EQ(keys_of(applied["summary"]).back(), "stageDirectionsAsTextCount");
    EXPECT_NO_THROW(authoring_validation().validate_document(applied["document"]));
    // Blocks of other types are left out, so the list shows that the speeches still pair up
    // although the files have different numbers of directions in different places.
    std::vector<std::pair<std::string, std::string>> spoken;
    for (const auto& block : applied["document"]["blocks"])
        if (block["type"] == "dialogue") spoken.emplace_back(block["source_text"], block["translation"]["text"]);
    EXPECT_EQ(spoken, (std::vector<std::pair<std::string, std::string>>{
                          {"Bonjour.", "你好。"}, {"Salut.", "OK, salut."}, {"Adieu.", "再见。"}}));
}

TEST_F(PdfPairSession, HeadSequencesReadEachFilesOwnOrder) {
    // Written straight into the fields, so the function is tested without a preparation and with
    // sequences no script here would give.
    session->head_events = {U"ANNA", U"MARC", U"ANNA", U"PAUL", U"ANNA"};
    session->translation_head_events = {U"马克", U"安娜", U"马克"};
    const ir_session::Roles source{{U"ANNA", U"Anna"}, {U"MARC", U"Marc"}};
    const ir_session::Roles target{{U"马克", U"马克"}};
    const auto [x, y] = session->_head_sequences(source, target);
    // Heads become their confirmed names, and those without a role drop out. Paul stood between
    // two speeches of Anna, which now follow each other; they are not merged.
    EXPECT_EQ(x, (std::vector<std::u32string>{U"Anna", U"Marc", U"Anna", U"Anna"}));
    EXPECT_EQ(y, (std::vector<std::u32string>{U"马克", U"马克"}));
    // Each side is filtered by its own roles alone: an empty map empties its own sequence only.
    EXPECT_TRUE(session->_head_sequences(source, {}).second.empty());
    EXPECT_TRUE(session->_head_sequences({}, target).first.empty());
}

TEST_F(PdfPairSession, TheAlignerNeverCrossesAStageDirection) {
    session->a = "fr";
    session->b = "zh";
    const auto aligner = session->_aligner();
    ASSERT_TRUE(aligner->policy.has_value());
    // A copy, so the shared default stays as it is.
    auto expected = speech_groups::DEFAULT_POLICY;
    // Without this the test could pass for the wrong reason, if the default already kept groups
    // from crossing.
    ASSERT_TRUE(expected.stage) << "the default lets groups cross";
    expected.stage = false;
    // The whole policy is compared, so a difference in any setting other than stage fails too.
    EXPECT_EQ(*aligner->policy, expected);
    // Called before any preparation, both treat the absent state as a programming error and not as
    // a refusal to the caller.
    EXPECT_THROW(session->_groups({}, {}), std::logic_error);
    EXPECT_THROW(session->_summary_extra(), std::logic_error);
}

}  // namespace
}  // namespace leafmill::bilingual::pdf_session
