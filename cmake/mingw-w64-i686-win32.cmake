# Cross-build of the shipped Dovrek.exe for 32-bit Windows with MinGW-w64, with the win32
# threading flavour: the posix one brings winpthreads, which imports GetTickCount64, so the
# program would not start on Windows XP or Server 2003. The tests keep mingw-w64-i686.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
