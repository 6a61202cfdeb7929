#include "px3700/service/Rs485.h"

#include "win32/ErrorText.h"
#include "win32/SerialDevice.h"

namespace px3700::service {

std::string ApplyRs485(const std::string& port, const Rs485Config& config) {
    if (!config.enabled)
        return {};
    const DWORD error =
        win32::SetPortRs485(port, win32::Rs485{config.delayBeforeSendMs, config.delayAfterSendMs});
    switch (error) {
    case ERROR_SUCCESS:
        return {};
    case ERROR_NOT_SUPPORTED:
        return "the adapter has no RS-485 mode (its driver does not offer it: an RS-232 port, "
               "a converter that switches by itself, a pseudo-terminal): ask no RS-485 mode for it";
    case ERROR_INVALID_PARAMETER:
        return "the adapter refuses these RS-485 settings (its driver rejects the RTS levels "
               "or the delays)";
    default:
        return win32::ErrorText(error);
    }
}

} // namespace px3700::service
