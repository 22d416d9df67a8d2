/* Small programs for check_test.sh: with PROBE_NEWER it imports functions of Windows Vista
   and later; without, functions Windows XP has, among them those Dovrek calls. */
#define _WIN32_WINNT 0x0602
#include <windows.h>
#include <tlhelp32.h>

#ifdef PROBE_NEWER
static const FARPROC used[] = {
  (FARPROC)GetTickCount64, (FARPROC)AcquireSRWLockExclusive,
  (FARPROC)InitializeConditionVariable, (FARPROC)InitOnceExecuteOnce, (FARPROC)FlsAlloc,
  (FARPROC)GetLocaleInfoEx, (FARPROC)QueryFullProcessImageNameA,
  (FARPROC)GetFileInformationByHandleEx, (FARPROC)CancelIoEx,
  (FARPROC)InitializeCriticalSectionEx, (FARPROC)GetSystemTimePreciseAsFileTime,
};
#else
static const FARPROC used[] = {
  (FARPROC)GetTickCount, (FARPROC)CreateJobObjectA, (FARPROC)AssignProcessToJobObject,
  (FARPROC)TerminateJobObject, (FARPROC)MoveFileExA, (FARPROC)FlushFileBuffers,
  (FARPROC)GetDiskFreeSpaceExA, (FARPROC)CreateFileA, (FARPROC)ReadFile,
  (FARPROC)SetFilePointer, (FARPROC)GetFileSizeEx, (FARPROC)MultiByteToWideChar,
  (FARPROC)WideCharToMultiByte, (FARPROC)GetProcessId, (FARPROC)InitializeCriticalSection,
  (FARPROC)GetLocaleInfoA, (FARPROC)CreateToolhelp32Snapshot,
};
#endif

int main(void) {
  volatile const FARPROC* keep = used;
  return keep[0] != 0 ? 0 : 1;
}
