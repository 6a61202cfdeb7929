// Opening and closing the serial line with the terminals' fixed settings.
#include <string>

#include "Px3700.h"
#include "win32/LineSettings.h"

int TPx3700::AbrePuerto(char* port) {
    if (open_)
        return 1;
    port_ = CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port_ == INVALID_HANDLE_VALUE)
        return 0;
    open_ = true;

    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    GetCommState(port_, &dcb);
    win32::SetLineSettings(dcb, 9600);
    if (!SetCommState(port_, &dcb)) {
        const std::string code = std::to_string(GetLastError());
        Verbose("Unable to configure the serial port\n%s\n", code.c_str());
        // A port we could not configure is not left open half-set.
        CierraPuerto();
        return 0;
    }

    COMMTIMEOUTS timeouts{};
    GetCommTimeouts(port_, &timeouts);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 5000;
    timeouts.ReadTotalTimeoutConstant = 1000;
    timeouts.WriteTotalTimeoutMultiplier = 10;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(port_, &timeouts)) {
        const std::string code = std::to_string(GetLastError());
        Verbose("Unable to set the time-out parameters: %s", code.c_str());
        CierraPuerto();
        return 0;
    }

    EscapeCommFunction(port_, SETDTR);
    EscapeCommFunction(port_, SETRTS);
    return 1;
}

void TPx3700::CierraPuerto() {
    if (!open_)
        return;
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    open_ = false;
}
