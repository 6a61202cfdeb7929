// A host application of TPx3700: it creates the component with an owner, assigns
// its events, and exchanges one poll with a terminal that it plays itself on the
// master side of a pseudo-terminal. Exit code 0 when everything came out right.
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Px3700.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// The terminal: reads one request up to its CR and answers it. Gives up after
// five seconds of silence so that a broken component cannot hang the test.
std::string Terminal(int master, const char* answer) {
    std::string request;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0 || (p.revents & POLLIN) == 0)
            return request;
        char c = 0;
        if (read(master, &c, 1) != 1)
            return request;
        request += c;
        if (c == '\r')
            break;
    }
    const std::size_t size = std::strlen(answer);
    if (write(master, answer, size) != static_cast<ssize_t>(size))
        std::fprintf(stderr, "terminal: cannot answer\n");
    return request;
}

} // namespace

int main() {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 2;
    }
    char port[128] = {};
    if (ttyname_r(slave, port, sizeof port) != 0) {
        std::perror("ttyname_r");
        return 2;
    }

    {
        TComponent owner(nullptr);
        TPx3700* px = new TPx3700(&owner);
        Check(px->Owner() == &owner && owner.ComponentCount() == 1,
              "the owner holds the component");

        std::vector<AnsiString> messages;
        px->OnVerboseMessage = [&](AnsiString msg) {
            messages.push_back(msg);
            return true;
        };
        std::string transit;
        px->OnProcesaTransito = [&](char* FGT, char* TPT, char* CDT, char* O, char* DTT, char* CTT,
                                    char* ETT) {
            for (const char* field : {FGT, TPT, CDT, O, DTT, CTT, ETT})
                transit += std::string(field) + ";";
        };
        px->OnBuscaTarjeta = [&](int ID, int FGA, int TPA, int CDA, int* TPR, int* PNR,
                                 char* message) {
            *TPR = TPA;
            *PNR = ID + FGA;
            std::snprintf(message, TPx3700::BufferSize, "Bienvenido %d", CDA);
            return CDA != 0;
        };

        // The handlers are reachable as the component would call them.
        char f[] = "0", t[] = "1", c[] = "123", o[] = "2", d[] = "010203", h[] = "0405", e[] = "0";
        px->OnProcesaTransito(f, t, c, o, d, h, e);
        Check(transit == "0;1;123;2;010203;0405;0;", "OnProcesaTransito ran: " + transit);
        int tpr = 0, pnr = 0;
        char text[TPx3700::BufferSize] = {};
        Check(px->OnBuscaTarjeta(1, 2, 3, 4567, &tpr, &pnr, text) && tpr == 3 && pnr == 3 &&
                  std::strcmp(text, "Bienvenido 4567") == 0,
              "OnBuscaTarjeta ran");

        std::string request;
        std::thread terminal([&] { request = Terminal(master, "L001:X,0411\r"); });

        Check(px->AbrePuerto(port) == 1, std::string("AbrePuerto(") + port + ")");
        char command[] = "I";
        char reply[TPx3700::BufferSize] = {};
        Check(px->EnviarComando(command, 1, reply) == reply, "EnviarComando returns the buffer");
        terminal.join();
        px->CierraPuerto();

        Check(request == "L001:I,0396\r", "request " + Printable(request));
        Check(std::strcmp(reply, "L001:X,0411\r") == 0, "reply " + Printable(reply));
        const std::vector<AnsiString> expected = {"\nEnviado: L001:I,0396\r\n",
                                                  "Recibido: L001:X,0411\r\n"};
        Check(messages == expected, "verbose messages");
        for (const AnsiString& m : messages)
            std::printf("message: %s\n", Printable(m.c_str()).c_str());
    } // the owner destroys the component

    close(slave);
    close(master);
    if (failures == 0)
        std::printf("host: poll exchanged over %s\n", port);
    return failures == 0 ? 0 : 1;
}
