// Reading a file in pieces: offsets past 4 GB (the Windows build is 32-bit), the end, a file
// another program still holds open for writing, and files that cannot be read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dovrek-unit-input-" + std::to_string(platform::CurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

std::string Read(platform::InputFile& f, std::uint64_t offset, std::size_t count) {
  std::string buf(count, '\0');
  long long n = f.ReadAt(offset, &buf[0], count);
  if (n < 0) return "<failed>";
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

TEST_F(InputFileTest, ReadsAtOffsetsPastFourGigabytes) {
  // A sparse file: zeros up to just past 4 GB, then a marker appended at its end.
  const std::string path = Path("big.bin");
  const std::uint64_t hole = (1ULL << 32) + 100;
  std::ofstream(path, std::ios::binary) << "head";
  fs::resize_file(path, hole);
  std::ofstream(path, std::ios::binary | std::ios::app) << "MARK";

  platform::InputFile f;
  ASSERT_TRUE(f.Open(path));
  EXPECT_EQ(f.Size(), hole + 4);
  EXPECT_EQ(Read(f, 0, 4), "head");
  // A 32-bit offset would wrap to 100 and read zeros.
  EXPECT_EQ(Read(f, hole, 4), "MARK");
  EXPECT_EQ(Read(f, hole - 2, 16), std::string(2, '\0') + "MARK");
  EXPECT_EQ(Read(f, hole + 4, 16), "");
  EXPECT_EQ(Read(f, hole + 1000, 16), "");
}

TEST_F(InputFileTest, SmallFileEndAndReopen) {
  const std::string a = Path("a.bin"), b = Path("b.bin");
  std::ofstream(a, std::ios::binary) << "0123456789";
  std::ofstream(b, std::ios::binary) << "xy";
  platform::InputFile f;
  ASSERT_TRUE(f.Open(a));
  EXPECT_EQ(Read(f, 3, 4), "3456");
  EXPECT_EQ(Read(f, 8, 100), "89");
  EXPECT_EQ(Read(f, 10, 1), "");
  // Opening again lets go of the first file.
  ASSERT_TRUE(f.Open(b));
  EXPECT_EQ(f.Size(), 2u);
  EXPECT_EQ(Read(f, 0, 10), "xy");
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.ReadAt(0, nullptr, 0), -1);
  EXPECT_TRUE(fs::remove(a));
}

TEST_F(InputFileTest, OpensAFileStillOpenForWriting) {
  const std::string path = Path("growing.bin");
  std::ofstream w(path, std::ios::binary);
  w << "written" << std::flush;
  platform::InputFile f;
  ASSERT_TRUE(f.Open(path));
  EXPECT_EQ(Read(f, 0, 100), "written");
}

TEST_F(InputFileTest, MissingFileOrFolderDoesNotOpen) {
  platform::InputFile f;
  EXPECT_FALSE(f.Open(Path("missing.bin")));
  EXPECT_FALSE(f.Open(dir_.string()));
  EXPECT_FALSE(f.IsOpen());
}

}  // namespace
