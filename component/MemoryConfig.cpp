// The memory configuration: reading and writing it.
#include "Px3700.h"

RMem* TPx3700::ReadMemoryCFG(int, RMem* mem) {
    return mem;
}
bool TPx3700::ConfigureMemory(int, RMem*) {
    return false;
}
