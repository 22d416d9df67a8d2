// The process list and the file search.

#include "myfunct/MyFunct.h"
