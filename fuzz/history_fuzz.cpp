// The history reader over any bytes: what it accepts is exactly what the writer would write
// again, so that reading and writing back never changes a record (a changed record could
// point a deletion at the wrong file).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "keep/History.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<keep::Record> records;
  if (!keep::ParseHistory(bytes, records)) {
    if (!records.empty()) std::abort();
    return 0;
  }
  for (const keep::Record& r : records)
    if (!keep::Recordable(r)) std::abort();
  const std::string written = keep::SerializeHistory(records);
  if (written != bytes) std::abort();
  std::vector<keep::Record> again;
  if (!keep::ParseHistory(written, again) || !(again == records)) std::abort();
  return 0;
}
