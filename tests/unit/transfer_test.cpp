// Whether a transfer still moves, from the counts both backends sample, and which URLs are this
// computer's own.

#include "platform/common/transfer.h"

#include <gtest/gtest.h>

namespace {

using platform::Pace;

// Two minutes under 1 kB/s while a body moves is a stall, whether nothing moves or a trickle
// does; enough in each window is not; the server's work on a whole body is limited apart.
TEST(Pace, ATrickleStallsAndTheServersWorkOnAWholeBodyHasItsOwnLimit) {
  struct Sample {
    std::uint64_t at, moved;
    bool whole, answered, stalled;
  };
  struct Case {
    const char* what;
    std::vector<Sample> samples;
  } cases[] = {
      {"nothing moves", {{0, 0, false, false, false}, {119999, 0, false, false, false},
                         {120000, 0, false, false, true}}},
      {"2 B/s trickle of the answer", {{0, 0, true, true, false}, {60000, 120, true, true, false},
                                       {120000, 240, true, true, true}}},
      {"2 kB/s", {{0, 0, false, false, false}, {60000, 122880, false, false, false},
                  {120000, 245760, false, false, false}, {180000, 368640, false, false, false},
                  {240000, 491520, false, false, false}}},
      {"fast, then stuck", {{0, 0, false, false, false}, {1000, 500000, false, false, false},
                            {120999, 500000, false, false, false},
                            {121000, 500000, false, false, true}}},
      {"the server works on the whole body", {{0, 0, false, false, false},
                                              {1000, 1000000, true, false, false},
                                              {200000, 1000000, true, false, false},
                                              {300999, 1000000, true, false, false},
                                              {301000, 1000000, true, false, true}}},
      {"then answers, and trickles", {{0, 1000000, true, false, false},
                                      {250000, 1000000, true, true, false},
                                      {369999, 1000100, true, true, false},
                                      {370000, 1000100, true, true, true}}},
      {"the body again from its start", {{0, 0, false, false, false},
                                         {100000, 200000, false, false, false},
                                         {110000, 10, false, false, false},
                                         {229999, 10, false, false, false},
                                         {230000, 10, false, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pace pace(120000, 1024, 300000);
    for (const Sample& s : c.samples)
      EXPECT_EQ(pace.Stalled(s.at, s.moved, s.whole, s.answered), s.stalled) << s.at;
  }
  // No limits: nothing stalls.
  Pace none(0, 1024, 0);
  EXPECT_FALSE(none.Stalled(0, 0, true, false));
  EXPECT_FALSE(none.Stalled(86400000, 0, true, false));
  EXPECT_FALSE(none.Stalled(86400000, 0, false, false));
}

TEST(Pace, TheLoopbackIsKnownByNameAndAddress) {
  for (const char* url : {"http://127.0.0.1:8080/dav/", "https://localhost/x", "http://LocalHost",
                          "http://u:p@127.0.0.1/x/", "http://[::1]:81/"})
    EXPECT_TRUE(platform::IsLoopbackUrl(url)) << url;
  for (const char* url : {"http://127.0.0.2/", "http://localhost.example/", "http://nas/127.0.0.1",
                          "http://127.0.0.1.example:80/", "127.0.0.1", "http://10.0.0.1/"})
    EXPECT_FALSE(platform::IsLoopbackUrl(url)) << url;
}

}  // namespace
