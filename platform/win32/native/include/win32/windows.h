// The Win32 calls that the component uses, on Windows: the system's own
// <windows.h>. The component and the host engine include "win32/windows.h" on
// every platform; on Linux the stand-in of that name answers instead.
//
// What a host that includes Px3700.h inherits: all of <windows.h> as Windows
// declares it, with two trims that a host may also have made itself before:
//   NOMINMAX             no min and max macros (std::min and std::max work);
//   WIN32_LEAN_AND_MEAN  none of the rarely used headers (winsock, shell, OLE,
//                        RPC, cryptography, common dialogs, multimedia).
// Other Windows macros stay, as every Windows program has them: ERROR (wingdi.h),
// DELETE (winnt.h), IN, OUT, and the A/W names such as CreateFile.
// A host that includes <windows.h> itself before Px3700.h gets what it asked for.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
