#pragma once

#include <cstdint>
#include <string>
// A seam for the tests that make the run's file operations fail one after another. Built into
// the program only with DOVREK_FAULT_SEAM (a test build); otherwise every call is a plain 0.

namespace platform {
namespace faults {

enum class Op { Create, Write, Flush, Rename, Delete, List,
                // a copy's own: its new file, its blocks, its flush, its read-back, its rename
                CopyCreate, CopyWrite, CopyFlush, CopyRead, CopyRename };

#ifdef DOVREK_FAULT_SEAM
// Counts the operation; the errno it is to fail with, or 0.
int Inject(Op op);
// Whether the operation just counted is to write its data with one byte changed.
bool Flip();
// A file's modification time as the run is to see it: shifted for files below the folder
// named, as a FAT volume read through another daylight-saving offset shows it.
std::int64_t SeenTime(const std::string& path, std::int64_t modified);
#else
inline int Inject(Op) { return 0; }
inline bool Flip() { return false; }
inline std::int64_t SeenTime(const std::string&, std::int64_t modified) { return modified; }
#endif

}  // namespace faults
}  // namespace platform
