/*
 * Sets up GoogleTest, then the harness, and runs the tests.
 */
#include <gtest/gtest.h>

#include "support/harness.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argv.
  harness::Configure(argc, argv);
  return RUN_ALL_TESTS();
}
