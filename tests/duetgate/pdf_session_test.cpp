// The PDF sessions of the bilingual routes hand the upload's confirmation,
// the mount's busy slot and the profile version to the loader, and the
// loader's refusals make no session.
#include "duetgate/pdf_session.h"

#include <gtest/gtest.h>

namespace {

using duetgate::BilingualError;

// Any other standard exception becomes a fixed text, distinct from both a refusal code and the ""
// of success. The slot test relies on this, as its second load may end in any way but IMPORT_BUSY.
std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const BilingualError& e) {
        return e.code;
    } catch (const std::exception&) {
        return "another failure";
    }
    return "";
}

TEST(DuetgatePdfSession, TheLoaderReceivesTheUploadTheConfirmationAndTheSlot) {
    // Keeps the arguments of the latest loader call, and in calls the total over all of them.
    struct Seen {
        std::string data, filename;
        bool confirmed = false;
        duetgate::Slot* slot = nullptr;
        bool structure_units = false;
        int calls = 0;
    } seen;
    duetgate::Slot slot(1);
    const duetgate::Loader load = [&](const std::string& data, const std::string& filename, bool confirmed,
                                      duetgate::Slot* given, bool structure_units, std::optional<leafmill::pdf::Condition>) {
        // The braced value is built before the assignment, so the old count is read first and
        // survives the overwrite.
        seen = {data, filename, confirmed, given, structure_units, seen.calls + 1};
        throw BilingualError("COST_CONFIRMATION_REQUIRED");
        // Gives the lambda its return type; with the throw alone it would be deduced as void.
        return leafmill::bilingual::pdf_session::Loaded{};
    };
    for (const bool pair : {false, true}) {
        const auto kind = duetgate::pdf_session_kind(&slot, load, pair);
        EXPECT_EQ(kind.media_type, "application/pdf");
        EXPECT_EQ(kind.ending, ".pdf");
        EXPECT_EQ(code_of([&] { kind.make("%PDF-1.4", "a.pdf", true, "12"); }), "COST_CONFIRMATION_REQUIRED");
        EXPECT_EQ(seen.data, "%PDF-1.4");
        EXPECT_EQ(seen.filename, "a.pdf");
        EXPECT_TRUE(seen.confirmed);
        EXPECT_EQ(seen.slot, &slot);
        EXPECT_TRUE(seen.structure_units) << "version 12 reads the structure units";
        // A second call with the opposite confirmation shows that the flag follows each upload.
        code_of([&] { kind.make("%PDF-1.4", "b.pdf", false, "11"); });
        EXPECT_FALSE(seen.confirmed);
    }
    // Two values of pair times two uploads each: the loader ran once per upload, though it threw
    // every time.
    EXPECT_EQ(seen.calls, 4);
}

TEST(DuetgatePdfSession, ALoadWhileTheSlotIsTakenIsRefusedAtOnce) {
    duetgate::Slot slot(1);
    const auto kind = duetgate::pdf_session_kind(&slot);
    // Takes the only place, so the load below must find the slot full.
    ASSERT_TRUE(slot.try_acquire());
    EXPECT_EQ(code_of([&] { kind.make("%PDF-1.4\n%%EOF\n", "a.pdf", false, "11"); }), "IMPORT_BUSY");
    slot.release();
    // Free again, the same bytes get past the slot to the loader's own checks.
    EXPECT_NE(code_of([&] { kind.make("%PDF-1.4\n%%EOF\n", "a.pdf", false, "11"); }), "IMPORT_BUSY");
    // With one place, this succeeds only if the load released it, however the load ended.
    EXPECT_TRUE(slot.try_acquire()) << "the load gave the slot back";
    slot.release();
}

}  // namespace
