// The card memory: reading at the read position, the walk, adding and deleting.
#include "Px3700.h"

bool TPx3700::ReadCardMemory(int, TCard*) {
    return false;
}
void TPx3700::ReadEntireCardMemory(int) {}
int TPx3700::EnterCardMemory(int, TCard*) {
    return 0;
}
int TPx3700::DeleteCardMemory(int, int, int) {
    return 0;
}
int TPx3700::DeleteAllCardMemory(int, int) {
    return 0;
}
