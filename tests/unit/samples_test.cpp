// The sample settings files that ship: read by the run's own reader, each switch means what the
// remark above it says, and no job is on until the administrator switches one on.

#include <gtest/gtest.h>

#include <string>

#include "check/Check.h"
#include "cleanup/Hours.h"
#include "keep/Keep.h"
#include "settings/Reader.h"

namespace {

struct Sample {
  const char* file;
  bool kill7;  // the Windows sample has the 7.7 clean-up; the Linux one has no 7.7
};

class Samples : public ::testing::TestWithParam<Sample> {};

TEST_P(Samples, EverySwitchReadsAsItsRemarkSays) {
  settings::Reader r;
  r.Open(std::string(DOVREK_RES_DIR) + "/" + GetParam().file);
  ASSERT_TRUE(r.IsOpen());
  const auto value = [&](const char* section, const char* key) {
    return r.Value(section, key, "<absent>", 2048);
  };
  // Off at first: ending users' programs is switched on once the jobs are known to work.
  EXPECT_EQ(value("Logs", "Log"), "N");
  if (GetParam().kill7) {
    EXPECT_EQ(value("Kill1CProc", "Kill7"), "N");
  }
  EXPECT_EQ(value("Kill1CProc", "Kill8"), "N");
  cleanup::Hours hours;
  ASSERT_TRUE(cleanup::ParseHours(value("Kill1CProc", "Hours"), hours));
  EXPECT_EQ(hours.from, 22);
  EXPECT_EQ(hours.to, 6);

  EXPECT_EQ(value("Check", "Verify"), "Y");
  const std::string timeout = value("Check", "Timeout");
  if (timeout != "<absent>") {
    std::uint64_t ms = 0;
    EXPECT_TRUE(check::ParseTimeout(timeout, ms));
    EXPECT_EQ(ms, 3ull * 3600 * 1000);
  }
  EXPECT_EQ(keep::ParseCount(value("Keep", "Unloads")), 14u);
  EXPECT_EQ(keep::ParseCount(value("Keep", "Logs")), 30u);

  // Every job is an example, switched off by its leading //.
  bool truncated = false;
  const std::vector<std::string> jobs = r.KeyNames("Params", 16384, truncated);
  ASSERT_FALSE(jobs.empty());
  for (const std::string& key : jobs) EXPECT_EQ(key.rfind("//", 0), 0u) << key;
}

INSTANTIATE_TEST_SUITE_P(Shipped, Samples,
                         ::testing::Values(Sample{"Dovrek.sample.ini", true},
                                           Sample{"linux/Dovrek.ini", false}),
                         [](const ::testing::TestParamInfo<Sample>& i) {
                           return std::string(i.param.kill7 ? "Windows" : "Linux");
                         });

}  // namespace
