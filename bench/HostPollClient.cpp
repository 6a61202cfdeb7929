// The host engine's side of the syscall and CPU figures of bench/README.md:
// ROUNDS polls of terminal 1 with host::Poll on a real port (a simulator's
// pseudo-terminal), printing nothing per poll, as the component's and the
// minimal client do. Usage: px3700_host_client PATH ROUNDS
#include <cstdio>
#include <cstdlib>

#include "px3700/host/Host.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH ROUNDS\n", argv[0]);
        return 2;
    }
    auto line = px3700::host::Line::Open(argv[1]);
    if (!line) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], line.error().what());
        return 1;
    }
    const long rounds = std::atol(argv[2]);
    long replies = 0;
    for (long r = 0; r < rounds; ++r) {
        const auto reply = px3700::host::Poll(*line, 1);
        replies += reply.ok() && reply->code() == 'R' ? 1 : 0;
    }
    std::printf("%ld replies\n", replies);
    return 0;
}
