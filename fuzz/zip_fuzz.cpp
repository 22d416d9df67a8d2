// Any bytes as an archive: the check ends without reading outside them, calls an archive sound
// only when it found entries, and comes to the same verdict when every read returns only a
// few bytes, as a slow pipe or a network share may.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "check/ZipCheck.h"

namespace {

class Trickle : public check::ZipSource {
 public:
  Trickle(const uint8_t* data, size_t size) : mem_(data, size) {}
  std::uint64_t Size() const override { return mem_.Size(); }
  long long ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    const std::size_t piece = 1 + static_cast<std::size_t>(offset % 7);
    return mem_.ReadAt(offset, buffer, count < piece ? count : piece);
  }

 private:
  check::MemoryZipSource mem_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check::MemoryZipSource src(data, size);
  const check::ZipReport r = check::CheckZip(src);
  if (r.problem.empty() && r.entries == 0) std::abort();
  Trickle slow(data, size);
  const check::ZipReport s = check::CheckZip(slow);
  if (s.problem != r.problem || s.entries != r.entries || s.bytes != r.bytes) std::abort();
  return 0;
}
