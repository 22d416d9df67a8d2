#include "copy/Encrypted.h"

#include <zlib.h>

#include "check/Status.h"
#include "copy/Copy.h"

namespace copy {

namespace {

encrypt::Entry EntryOf(const std::string& unload, const platform::FileStat& source) {
  encrypt::Entry e;
  e.name = check::Utf8Of(platform::UnicodeOfAnsi(NameOf(unload)));
  e.size = source.size;
  e.modified = source.modified;
  const platform::LocalTime t = platform::LocalTimeOf(source.modified);
  e.year = t.year, e.month = t.month, e.day = t.day;
  e.hour = t.hour, e.minute = t.minute, e.second = t.second;
  return e;
}

}  // namespace

Encrypted::Encrypted(const std::string& password, const std::uint8_t* salt,
                     const std::string& unload, const platform::FileStat& source, const Ops& ops)
    : size_(source.size),
      crc_(static_cast<std::uint32_t>(crc32(0, nullptr, 0))),
      writer_(password, salt, EntryOf(unload, source),
              [this, read = ops.readSource](std::uint64_t at, void* out, std::size_t n) {
                const long long got = read(at, out, n);
                if (got > 0 && at == taken_) {
                  crc_ = static_cast<std::uint32_t>(
                      crc32(crc_, static_cast<const Bytef*>(out), static_cast<uInt>(got)));
                  taken_ += static_cast<std::uint64_t>(got);
                }
                return got;
              }),
      reader_(password) {
  wrap.length = writer_.Length();
  wrap.read = [this](std::uint64_t at, void* out, std::size_t n) {
    return writer_.Read(at, out, n);
  };
  wrap.back = [this](const void* data, std::size_t n) { reader_.Feed(data, n); };
  wrap.proven = [this]() -> std::string {
    const encrypt::Reader::Result r = reader_.Finish();
    if (!r.ok) return std::string(kDiffers) + " (" + r.problem + ")";
    if (taken_ != size_ || r.size != size_ || r.crc != crc_) return kDiffers;
    return "";
  };
}

}  // namespace copy
