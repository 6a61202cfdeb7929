// A SQLite VFS over the system's own whose writes fail as on a full disk
// (SQLITE_FULL, what SQLite makes of ENOSPC) while the disk is set full.
#pragma once

#include <string>

namespace px3700::store::testing {

// Registers the VFS once (not as the default) and returns its name.
const std::string& FullDiskVfs();

// Makes every write through the VFS fail, or work again.
void SetDiskFull(bool full);

} // namespace px3700::store::testing
