// The clean-up before the jobs: running 1C programs of one version are ended, and for 7.7 the
// lock files of the user's infobases removed.

#include "form/UDovrek.h"

void TForm1::Kill1C(TForm1* /*sender*/, int /*version*/) {}
