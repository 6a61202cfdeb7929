// The poll: transits, on-line card decisions and the passage.
#include "Px3700.h"

char* TPx3700::SimpleInterrogation(int, char* reply) {
    return reply;
}
void TPx3700::ProcesaTransito(char*, char*, char*, char*, char*, char*, char*) {}
bool TPx3700::ProcesaTarjeta(int, char*) {
    return false;
}
bool TPx3700::PassageOpening(int, int) {
    return false;
}
