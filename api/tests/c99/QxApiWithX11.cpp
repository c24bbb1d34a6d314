// The same host in C++.
#include "QxApiWithX11.c"
