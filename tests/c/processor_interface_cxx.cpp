// The C host compiled as C++: a C++ host includes the same header.
#include "processor_interface.c"
