// Windows product only. An exception nobody catches ends the program with abort(), as the
// library's own handler does after writing the exception's name to standard error, which a
// GUI program does not have. Replacing that handler leaves out its name demangler, about a
// seventh of the executable.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
