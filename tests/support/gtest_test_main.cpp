// Test entry for the import engine's libraries.
#include <gtest/gtest.h>

#include "support/test_temp_root.h"

int main(int argc, char** argv) {
    tarvo::testing::TestTempRoot temp_root;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
