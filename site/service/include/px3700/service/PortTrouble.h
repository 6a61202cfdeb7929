// Why a serial port could not be opened, in the words of the system it runs on:
// no such device, permission denied (with the device's owner, group and mode),
// held by another process (with its PID where the system tells), not a serial
// device (a regular file, a directory, ...). The host engine reports the Win32
// code the platform layer gave; this looks at the path again to tell the causes
// apart that one code covers (a port held and a port not allowed are both
// "access denied"). Used by the program and the service alike.
#pragma once

#include <string>

namespace px3700::service {

// The cause of a failed open of `path`, which the platform layer reported as the
// Win32 error code `reason` (host::Error::reason of open_failed), e.g.
// "no such device", "held by another process (PID 4242, px3700)",
// "permission denied: the device is root:dialout, mode 0660, and this user is
// not in group dialout", "not a serial device (a directory)". A cause the path
// does not show reads as the system's text of `reason`.
// Never throws but std::bad_alloc. Thread safety: may be called from any thread.
std::string PortTrouble(const std::string& path, long reason);

// The PID of the process that holds the device at `path` (the lock a host
// takes to hold a port alone, as the system lists it); 0 when none is listed.
// Never throws but std::bad_alloc. Thread safety: may be called from any thread.
long PortHolder(const std::string& path);

} // namespace px3700::service
