// The fragment collector as the parent rebuilds it from certificate records.
#include "app/glyphyard/fragment_bridge.h"

#include <gtest/gtest.h>

#include "app/glyphyard/certificate_ipc.h"

namespace glyphyard::fragment_bridge {
namespace {

// Rebuilding carries over pages, proofs, fragments and links but derives nothing from them. The
// partition counts stay empty although two fragments and a link are present, and the source
// digest, structure and acceptance stay unset.
TEST(FragmentCollectorRebuild, CarriedStateOnlyAndTheGivenCheck) {
    CertificateEvidence e;
    e.source_pages = {std::string(64, '1'), std::string(64, '2')};
    e.pages = {{0, std::string(64, 'a')}, {1, std::string(64, 'b')}};
    e.proofs = {std::make_shared<const LineProof>(1, "pdf:line:1:0.0", "AB", std::vector<std::int64_t>{0, 1},
                                                  Strings{})};
    // Page 1 stands before page 0, and the keys are expected back in this same order, so a
    // container that sorted its keys would fail the test.
    e.fragments = {std::make_shared<const Fragment>(1, "pdf:line:1:0.0", std::vector<std::int64_t>{0, 1}, "AB", true,
                                                    Strings{}),
                   std::make_shared<const Fragment>(0, "pdf:line:0:0.0", std::vector<std::int64_t>{0}, "C", false,
                                                    Strings{"empty"})};
    e.links = {std::make_shared<const Link>(1, "l", "r", std::array<std::int64_t, 2>{3, 4}, 1.0, std::nullopt,
                                            std::vector<std::int64_t>{2}, 1.0, 1.0, 0.5)};
    int checks = 0;
    const Collector c = Collector::rebuilt(e, [&] { ++checks; });
    EXPECT_EQ(c.source_pages, e.source_pages);
    ASSERT_EQ(c.pages.size(), 2u);
    // The evidence carries just an index and a digest for each page, so the rebuilt receipt has
    // its abstention flag at false.
    EXPECT_EQ(c.pages[1], (recognition_bridge::PageReceipt{1, std::string(64, 'b')}));
    EXPECT_FALSE(c.pages[1].budget_abstained);
    EXPECT_EQ(c.proofs, e.proofs);
    EXPECT_EQ(c.fragments.keys(), (std::vector<FragmentKey>{{1, "pdf:line:1:0.0"}, {0, "pdf:line:0:0.0"}}));
    EXPECT_EQ(*c.links.find({1, "l", "r"}), e.links[0]);
    EXPECT_TRUE(c.partition_counts.empty());
    EXPECT_TRUE(c.counts.empty());
    EXPECT_FALSE(c.source_sha);
    EXPECT_FALSE(c.structure);
    EXPECT_FALSE(c.acceptance);
    // The rebuild stores the given check without running it, so this single call is what brings
    // the count to 1.
    c.check();
    EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace glyphyard::fragment_bridge
