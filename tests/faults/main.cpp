#include <gtest/gtest.h>

#include <string>

#include "faults/scene.h"
#include "support/harness.h"

// --dovrek=PATH (the product's native build), --faulty=PATH (the same with the fault seam),
// --tools=FOLDER (the stand-in and the test archives).
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  harness::Configure(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--faulty=", 0) == 0) faultcase::FaultyExe() = a.substr(9);
    if (a.rfind("--dovrek=", 0) == 0) faultcase::ProductExe() = a.substr(9);
  }
  return RUN_ALL_TESTS();
}
