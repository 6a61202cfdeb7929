// Terminal settings: periods, band characters, operation parameters, the clock,
// the time and prefixes.
#include "Px3700.h"

bool TPx3700::ProgrammingPeriods(int, int, int, char*, char*, int) {
    return false;
}
bool TPx3700::SetCharsOnBand(int, CAB*) {
    return false;
}
bool TPx3700::GetCharsOnBand(int, CAB*) {
    return false;
}
bool TPx3700::ProgramOperationParameters(int, POP*) {
    return false;
}
bool TPx3700::ResetClock(int, RClock*) {
    return false;
}
bool TPx3700::SetTime(int, TSD*) {
    return false;
}
int TPx3700::ReadingPrefixes(int, int) {
    return -1;
}
