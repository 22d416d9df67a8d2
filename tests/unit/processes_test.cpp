// The process lines the clean-up reads identifiers from, their order, and the file search.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "myfunct/MyFunct.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

platform::ProcessEntry Entry(const std::string& name, std::uint32_t pid) {
  platform::ProcessEntry e;
  e.exeFile = name;
  e.processId = pid;
  return e;
}

TEST(ProcessLine, NineFieldsInTheRecordsOrder) {
  platform::ProcessEntry e;
  e.exeFile = "1cv8.exe";
  e.usageCount = 1;
  e.processId = 4294967295u;
  e.defaultHeapId = 3;
  e.moduleId = 4;
  e.threads = 5;
  e.parentProcessId = 6;
  e.priorityClassBase = -7;
  e.flags = 8;
  EXPECT_EQ(MyFunct::ProcessLine(e), "1cv8.exe;1;4294967295;3;4;5;6;-7;8");
  EXPECT_EQ(MyFunct::ProcessLine(Entry("", 0)), ";0;0;0;0;0;0;0;0");
}

TEST(ProcessIdOfLine, CountsFromTheEndSoNamesWithSemicolonsKeepTheirIdentifier) {
  struct Case {
    const char* name;
    std::uint32_t usage, pid;
  } cases[] = {
      {"1cv8.exe", 7, 1234},  {"a;1cv8.exe", 99, 1234},  // from the front: 99, another process
      {"1cv7;b;c.exe", 0, 42},                           // from the front: "b", no number
      {";;;;;;;;", 3, 5},     {"12;34", 0, 4000000000u}, {"", 0, 0},
  };
  for (const Case& c : cases) {
    platform::ProcessEntry e = Entry(c.name, c.pid);
    e.usageCount = c.usage;
    e.threads = 11;
    e.parentProcessId = 22;
    e.priorityClassBase = 8;
    const std::string line = MyFunct::ProcessLine(e);
    EXPECT_EQ(MyFunct::ProcessIdOfLine(line), c.pid) << line;
  }
}

TEST(ProcessIdOfLine, ANonNumberIsAConversionError) {
  struct Case {
    const char *line, *message;
  } cases[] = {
      {"x;0;12a;0;0;0;0;0;0", "'12a' is not a valid integer value"},
      {"x;0;;0;0;0;0;0;0", "'' is not a valid integer value"},
      {"0;0;0;0;0;0", "'' is not a valid integer value"},  // too few fields
      {"x;0;99999999999;0;0;0;0;0;0", "'99999999999' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    try {
      MyFunct::ProcessIdOfLine(c.line);
      ADD_FAILURE() << c.line << " gave a number";
    } catch (const platform::EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ProcessLines, SortedCaseBlindKeepingNamesThatDifferOnlyInCase) {
  std::vector<platform::ProcessEntry> in = {Entry("b.exe", 1), Entry("a.exe", 5),
                                            Entry("B.EXE", 2), Entry("A.EXE", 3),
                                            Entry("a.exe", 5), Entry("c.exe", 4)};
  // Equal names compare on to the identifier; the one exact repeat goes.
  EXPECT_EQ(MyFunct::ProcessLines(in),
            std::vector<std::string>({"A.EXE;0;3;0;0;0;0;0;0", "a.exe;0;5;0;0;0;0;0;0",
                                      "b.exe;0;1;0;0;0;0;0;0", "B.EXE;0;2;0;0;0;0;0;0",
                                      "c.exe;0;4;0;0;0;0;0;0"}));
}

TEST(AddSorted, LinesEqualButForCaseAreOneLine) {
  std::vector<std::string> list;
  EXPECT_TRUE(MyFunct::AddSorted(list, "m"));
  EXPECT_TRUE(MyFunct::AddSorted(list, "Z"));
  EXPECT_TRUE(MyFunct::AddSorted(list, "a"));
  EXPECT_FALSE(MyFunct::AddSorted(list, "M"));
  EXPECT_TRUE(MyFunct::AddSorted(list, "b"));
  EXPECT_EQ(list, std::vector<std::string>({"a", "b", "m", "Z"}));
}

TEST(GetProcessList, HoldsThisProcessAndIsInOrder) {
  std::vector<std::string> list = MyFunct::GetProcessList();
  ASSERT_FALSE(list.empty());
  for (std::size_t i = 1; i < list.size(); ++i)
    EXPECT_LT(platform::CompareTextIgnoreCase(list[i - 1], list[i]), 0) << list[i - 1] << " / " << list[i];
  const std::uint32_t self = platform::CurrentProcessId();
  auto mine = std::find_if(list.begin(), list.end(), [&](const std::string& l) {
    return MyFunct::ProcessIdOfLine(l) == self;
  });
  ASSERT_NE(mine, list.end());
  EXPECT_EQ(platform::LowerCase(mine->substr(0, mine->find(';'))).rfind("dovrek_unit", 0), 0u)
      << *mine;
}

#ifndef _WIN32
// An ended child not yet waited for is no running process: ending it would only log a line.
TEST(GetProcessList, LeavesOutAChildThatHasEndedButIsNotWaitedFor) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  auto listed = [&] {
    for (const std::string& l : MyFunct::GetProcessList())
      if (MyFunct::ProcessIdOfLine(l) == static_cast<std::uint32_t>(child)) return true;
    return false;
  };
  bool zombie = false;
  for (int i = 0; i < 500 && !zombie; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    zombie = text.find(") Z ") != std::string::npos;
    if (!zombie) usleep(10000);
  }
  EXPECT_TRUE(zombie) << "the child did not end";
  EXPECT_FALSE(listed());
  waitpid(child, nullptr, 0);
}
#endif

class FindFilesByExt : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("dovrek-unit-find-" + std::to_string(platform::CurrentProcessId()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sub.lck");
    for (const char* n : {"a.lck", "B.LCK", "c.Lck", "d.lc", "e.txt", "lck", "sub.lck/in.lck"})
      std::ofstream(dir_ / n) << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FindFilesByExt, FilesOnlyWithOrWithoutTheTrailingSeparator) {
  const std::string bare = dir_.string();
  const std::string sep(1, platform::PathSeparator());
  for (const std::string& folder : {bare, bare + sep}) {
    std::vector<std::string> got = MyFunct::FindFilesByExt(folder, "lck");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, std::vector<std::string>({bare + sep + "B.LCK", bare + sep + "a.lck",
                                             bare + sep + "c.Lck"}))
        << folder;
  }
  EXPECT_TRUE(MyFunct::FindFilesByExt(bare + sep + "missing", "lck").empty());
}

}  // namespace
