// The zip check over archives made by Python's zipfile and Info-ZIP zip (tests/unit/make_zips.py,
// run by CTest before these tests): sound ones of every layout, and damaged, cut-off, empty and
// foreign files with the reason each must give.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "check/ZipCheck.h"

namespace {

std::string Fixture(const std::string& name) {
  std::string dir = DOVREK_ZIP_FIXTURES;
#ifdef _WIN32
  // A Unix path is the Z: drive to Wine.
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  return dir + "/" + name;
}

std::string ReadAll(const std::string& name) {
  std::ifstream in(Fixture(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

check::ZipReport CheckBytes(const std::string& bytes) {
  check::MemoryZipSource src(bytes.data(), bytes.size());
  return check::CheckZip(src);
}

// Every entry of every sound archive read back, counted as zipfile counts them.
TEST(ZipCheck, SoundArchivesOfEveryLayout) {
  std::ifstream list(Fixture("sound.txt"));
  ASSERT_TRUE(list) << Fixture("sound.txt") << " is missing: the zip_fixtures CTest step makes it";
  std::string line;
  int archives = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t entries = 0, bytes = 0;
    fields >> name >> entries >> bytes;
    const check::ZipReport r = check::CheckZipFile(Fixture(name));
    EXPECT_EQ(r.problem, "") << name;
    EXPECT_EQ(r.entries, entries) << name;
    EXPECT_EQ(r.bytes, bytes) << name;
    ++archives;
  }
  EXPECT_GT(archives, 0);
}

TEST(ZipCheck, DamagedArchivesGiveTheirReason) {
  const struct {
    const char* file;
    const char* problem;
  } cases[] = {
      {"empty.zip", "no entries"},
      {"folders.zip", "no data"},
      {"empty_files.zip", "no data"},
      {"zero.zip", "not a zip archive"},
      {"notzip.txt", "not a zip archive"},
      {"missing.zip", "cannot be read"},
      // "Справка.txt" as zipfile stores it, in UTF-8: the name comes as its bytes.
      {"flip_stored.zip",
       "entry \xd0\xa1\xd0\xbf\xd1\x80\xd0\xb0\xd0\xb2\xd0\xba\xd0\xb0.txt: CRC mismatch"},
      {"flip_deflated_crc.zip", "entry 1Cv7.DBF: CRC mismatch"},
      {"flip_deflated_data.zip", "entry 1Cv7.DBF: damaged data"},
      {"usize.zip", "entry 1Cv7.DBF: size differs"},
      {"csize.zip", "entry 1Cv7.DBF: data outside the archive"},
      {"csize_short.zip", "entry 1Cv7.DBF: damaged data"},
      {"local_sig.zip", "entry 1Cv7.DBF: damaged header"},
      {"central_sig.zip", "damaged directory"},
      {"count.zip", "damaged directory"},
      {"bzip2.zip", "entry 1Cv7.DBF: unsupported method 12"},
      {"iz_encrypted.zip", "entry 1Cv7.DD: encrypted"},
      {"iz_split.zip", "split archive"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check::CheckZipFile(Fixture(c.file)).problem, c.problem) << c.file;
}

// An archive whose writer stopped early is never taken for a sound one, wherever it stopped.
TEST(ZipCheck, CutOffAnywhere) {
  const std::string tiny = ReadAll("tiny.zip");
  ASSERT_GT(tiny.size(), 100u);
  for (std::size_t len = 0; len < tiny.size(); ++len)
    EXPECT_EQ(CheckBytes(tiny.substr(0, len)).problem, len < 4 ? "not a zip archive" : "cut off")
        << len;

  // A larger one cut inside its deflated data, its directory and its end record.
  const std::string big = ReadAll("py.zip");
  ASSERT_GT(big.size(), 100000u);
  for (std::size_t len : {big.size() / 10, big.size() / 2, big.size() - 1000, big.size() - 300,
                          big.size() - 10, big.size() - 1})
    EXPECT_EQ(CheckBytes(big.substr(0, len)).problem, "cut off") << len;
}

// Counts the reads; a read that touches the bad byte fails, as a bad sector does.
class CountingSource : public check::ZipSource {
 public:
  CountingSource(const std::string& zip, std::uint64_t bad)
      : mem_(zip.data(), zip.size()), bad_(bad) {}
  std::uint64_t Size() const override { return mem_.Size(); }
  long long ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    ++calls;
    if (offset <= bad_ && bad_ - offset < count) return -1;
    const long long n = mem_.ReadAt(offset, buffer, count);
    if (n > 0) bytes += static_cast<std::uint64_t>(n);
    return n;
  }
  std::uint64_t calls = 0, bytes = 0;

 private:
  check::MemoryZipSource mem_;
  std::uint64_t bad_;
};

TEST(ZipCheck, ReadFailureIsNotASoundArchive) {
  // In the end record, in the first local header, and half-way through a large stored entry.
  const std::string small = ReadAll("py.zip"), stored = ReadAll("iz_stored.zip");
  ASSERT_GT(stored.size(), 1000000u);
  const struct {
    const std::string* zip;
    std::uint64_t bad;
  } cases[] = {{&small, small.size() - 10}, {&small, 10}, {&stored, 1000000}};
  for (const auto& c : cases) {
    CountingSource src(*c.zip, c.bad);
    EXPECT_EQ(check::CheckZip(src).problem, "cannot be read") << c.bad;
  }
}

// The archive is read once, in large pieces: many small entries take no read of their own.
TEST(ZipCheck, ReadsEachByteAboutOnceInLargePieces) {
  for (const char* name : {"py_many.zip", "iz_stored.zip", "py.zip"}) {
    const std::string zip = ReadAll(name);
    ASSERT_FALSE(zip.empty()) << name;
    CountingSource src(zip, ~std::uint64_t{0});  // no bad byte
    // The caller hears of every read, and can keep its window answering meanwhile.
    std::uint64_t told = 0, readsThen = 0;
    EXPECT_EQ(check::CheckZip(src, [&] { ++told, readsThen = src.calls; }).problem, "") << name;
    EXPECT_LE(src.bytes, zip.size() + 512 * 1024) << name;
    EXPECT_LE(src.calls, zip.size() / (64 * 1024) + 8) << name;
    EXPECT_GE(told, zip.size() / (256 * 1024)) << name;
    EXPECT_EQ(readsThen, src.calls) << name;
  }
}

}  // namespace
