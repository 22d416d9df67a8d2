#include "windowsonly/WindowsOnly.h"

namespace windowsonly {

Note JobRefusal(bool v77, bool runs77) {
  if (!v77 || runs77) return {};
  // "выгрузка 7.7 возможна только в Windows"
  return {"7.7 jobs run only on Windows",
          "\xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0 7.7 \xe2\xee\xe7\xec\xee\xe6\xed\xe0 "
          "\xf2\xee\xeb\xfc\xea\xee \xe2 Windows"};
}

Note Kill7Refusal(bool runs77) {
  if (runs77) return {};
  // " настройка действует только в Windows: "
  return {" Setting ignored: [Kill1CProc] Kill7=Y works only on Windows",
          " \xed\xe0\xf1\xf2\xf0\xee\xe9\xea\xe0 \xe4\xe5\xe9\xf1\xf2\xe2\xf3\xe5\xf2 "
          "\xf2\xee\xeb\xfc\xea\xee \xe2 Windows: [Kill1CProc] Kill7=Y"};
}

}  // namespace windowsonly
