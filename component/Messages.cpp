// Personal and system messages.
#include "Px3700.h"

bool TPx3700::ReadPersonalMessage(int) {
    return false;
}
void TPx3700::ReadAllPersonalMessage(int) {}
char* TPx3700::ReadSystemMessages(int, int, char* reply) {
    return reply;
}
