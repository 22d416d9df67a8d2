// The reader of encrypted archives over any bytes, fed in pieces of the first byte's choosing:
// it never reads past what it was given, and an archive it accepts names no problem. The seed
// is an archive of ours with this password, so that the fuzzer gets past the verifier.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "encrypt/Archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] * 37u;
  encrypt::Reader reader("fuzz password");
  for (std::size_t at = 1; at < size; at += piece)
    reader.Feed(data + at, std::min(piece, size - at));
  const encrypt::Reader::Result r = reader.Finish();
  if (r.ok && r.problem.size()) std::abort();
  return 0;
}
