#pragma once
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
#else
inline int Inject(Op) { return 0; }
inline bool Flip() { return false; }
#endif

}  // namespace faults
}  // namespace platform
