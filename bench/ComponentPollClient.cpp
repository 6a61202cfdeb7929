// The component's side of the syscall and CPU figures of bench/README.md: ROUNDS
// polls of terminal 1 with SimpleInterrogation on a real port (a simulator's
// pseudo-terminal). Usage: px3700_component_client PATH ROUNDS
#include <cstdio>
#include <cstdlib>

#include "Px3700.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH ROUNDS\n", argv[0]);
        return 2;
    }
    TPx3700 px(nullptr);
    if (px.AbrePuerto(argv[1]) != 1)
        return 1;
    const long rounds = std::atol(argv[2]);
    long replies = 0;
    for (long r = 0; r < rounds; ++r) {
        char reply[TPx3700::BufferSize] = {};
        px.SimpleInterrogation(1, reply);
        replies += reply[5] == 'R' ? 1 : 0;
    }
    std::printf("%ld replies\n", replies);
    return 0;
}
