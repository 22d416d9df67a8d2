// The system's side of a copy, on the disk of the test: a new file is never made over an
// existing one, a rename never replaces one, and the unbuffered read gives the file's bytes in
// aligned blocks up to its end.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

class CopyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dovrek-unit-copy-" + std::to_string(platform::CurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::path dir_;
};

TEST_F(CopyFileTest, NothingExistingIsWrittenOverOrReplaced) {
  Write(Path("theirs"), "theirs");
  platform::OutputFile out;
  int error = 0;
  EXPECT_FALSE(out.CreateNew(Path("theirs"), error));
  EXPECT_EQ(error, 80);
  EXPECT_EQ(platform::InOutErrorText(error), "File exists");

  ASSERT_TRUE(out.CreateNew(Path("mine.part"), error));
  ASSERT_TRUE(out.Write("mine", 4, error));
  ASSERT_TRUE(out.FlushAndClose(error));
  EXPECT_FALSE(platform::RenameNoReplace(Path("mine.part"), Path("theirs"), error));
  EXPECT_EQ(error, 80);
  EXPECT_EQ(Read(Path("theirs")), "theirs");
  EXPECT_EQ(Read(Path("mine.part")), "mine");
  ASSERT_TRUE(platform::RenameNoReplace(Path("mine.part"), Path("mine"), error));
  EXPECT_EQ(Read(Path("mine")), "mine");
  EXPECT_FALSE(fs::exists(Path("mine.part")));
}

TEST_F(CopyFileTest, UnbufferedReadsGiveTheBytesInAlignedBlocks) {
  const std::size_t block = 4 * platform::kUnbufferedAlignment;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, block, 3 * block + 17}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    Write(Path("data"), bytes);
    platform::InputFile in;
    ASSERT_TRUE(in.OpenUnbuffered(Path("data"))) << size;
    EXPECT_EQ(in.Size(), size);
    std::vector<char> memory(block + platform::kUnbufferedAlignment);
    const std::size_t skew =
        reinterpret_cast<std::uintptr_t>(memory.data()) % platform::kUnbufferedAlignment;
    char* buffer = memory.data() + (skew ? platform::kUnbufferedAlignment - skew : 0);
    std::string got;
    for (;;) {
      const long long n = in.ReadAt(got.size(), buffer, block);
      ASSERT_GE(n, 0) << size;
      got.append(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < block) break;
    }
    EXPECT_TRUE(got == bytes) << size;
    in.Close();
  }
  platform::InputFile none;
  EXPECT_FALSE(none.OpenUnbuffered(Path("missing")));
}

}  // namespace
