#pragma once
// A seam for the tests that make the run's file operations fail one after another. Built into
// the program only with DOVREK_FAULT_SEAM (a test build); otherwise every call is a plain 0.

namespace platform {
namespace faults {

enum class Op { Create, Write, Flush, Rename, Delete, List };

#ifdef DOVREK_FAULT_SEAM
// Counts the operation; the errno it is to fail with, or 0.
int Inject(Op op);
#else
inline int Inject(Op) { return 0; }
#endif

}  // namespace faults
}  // namespace platform
