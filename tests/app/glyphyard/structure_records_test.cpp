/*
 * Sends structure records through the wire encoding and back and checks that they compare and hash
 * by their contents, down to nested runs and counts. It then alters one field in the encoded text
 * and expects decoding to refuse it. Both tests call install_pdf_services before they encode
 * anything.
 */
#include "app/glyphyard/structure_records.h"

#include <gtest/gtest.h>

#include "app/glyphyard/certificate_ipc.h"
#include "app/leafmill/pdf/mupdf_ipc.h"
#include "app/leafmill/pdf/mupdf_process.h"

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
using RecordPtr = std::shared_ptr<const leafmill::Record>;

// Returns the base record pointer, so callers cast it down and thereby also check that the right
// record type came back. std::get throws if the decoded value is not a record.
RecordPtr round_trip(const RecordPtr& record) {
    return std::get<RecordPtr>(decode_record(encode_record(leafmill::GraphValue(record))).value);
}

// The tagged run covers glyphs 0 to run_end and the untagged one the single glyph after it:
// document(3) gives 0 to 3 and 3 to 4. Two documents with different arguments thus differ only
// inside their runs.
std::shared_ptr<const StructureDocument> document(std::int64_t run_end) {
    auto run = std::make_shared<const StructureRun>(0, std::vector<std::int64_t>{9}, 0, 4, 0, run_end, 5, 5, Strings{});
    auto untagged = std::make_shared<const StructureRun>(0, std::vector<std::int64_t>{9}, std::nullopt, std::nullopt,
                                                         run_end, run_end + 1, std::nullopt, std::nullopt,
                                                         Strings{"missing_structure_owner", "untagged"});
    return std::make_shared<const StructureDocument>(
        "available", Strings{}, std::vector<std::shared_ptr<const StructureNode>>{
                                    std::make_shared<const StructureNode>(5, 1, "P", 5, Strings{})},
        std::vector<std::shared_ptr<const StructureReference>>{
            std::make_shared<const StructureReference>(3, std::nullopt, 0, 5, 5, 0)},
        std::vector<std::shared_ptr<const StructurePage>>{
            std::make_shared<const StructurePage>(0, 3, "d", Strings{}, std::vector{run, untagged})});
}

TEST(StructureRecords, ValueEqualityAcrossTheWire) {
    install_pdf_services();
    const auto doc = document(3);
    EXPECT_TRUE(doc->tolerated.empty());
    const auto back = std::dynamic_pointer_cast<const StructureDocument>(round_trip(doc));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *doc) << "nested records compare by value, not by address";
    EXPECT_EQ(back->hash(), doc->hash());
    EXPECT_FALSE(*document(2) == *doc) << "a run deep inside differs";
    EXPECT_EQ(*back->pages[0]->runs[1], *doc->pages[0]->runs[1]) << "a run without an MCID decodes";

    const auto counts = std::make_shared<const AcceptanceCounts>(3, 2, 0, 1, 0, 4, 1);
    const auto accepted = std::make_shared<const StructureAcceptancePage>(
        0, "s", "e", STRUCTURE_ACCEPTANCE_POLICY, 1, "complete", "complete", Ranges{{0, 2}, {3, 4}}, Ranges{},
        Ranges{{2, 3}}, Ranges{}, "accepted", Strings{}, counts);
    const auto again = std::dynamic_pointer_cast<const StructureAcceptancePage>(round_trip(accepted));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *accepted);
    EXPECT_EQ(again->hash(), accepted->hash());
    // Equal to the accepted page in every argument except the last count, 2 instead of 1.
    const StructureAcceptancePage other(0, "s", "e", STRUCTURE_ACCEPTANCE_POLICY, 1, "complete", "complete",
                                        Ranges{{0, 2}, {3, 4}}, Ranges{}, Ranges{{2, 3}}, Ranges{}, "accepted",
                                        Strings{}, std::make_shared<const AcceptanceCounts>(3, 2, 0, 1, 0, 4, 2));
    EXPECT_FALSE(other == *accepted) << "the counts are part of the record";
}

TEST(StructureRecords, FieldTypesRefusedOnDecoding) {
    install_pdf_services();
    // The absent second field is encoded as null right before the MCID 7, which gives the search
    // below a recognisable spot.
    const auto reference = std::make_shared<const StructureReference>(3, std::nullopt, 7, 5, 5, 0);
    std::string wire = encode_record(leafmill::GraphValue(RecordPtr(reference)));
    const auto at = wire.find("null,7,");
    ASSERT_NE(at, std::string::npos) << wire;
    // Skips the five characters of "null," and replaces only the digit, leaving "null,true,".
    wire.replace(at + 5, 1, "true");
    EXPECT_THROW(decode_record(wire), MuPdfProcessError) << "a boolean is no MCID";
}

}  // namespace
}  // namespace glyphyard
