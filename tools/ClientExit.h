// SPDX-License-Identifier: GPL-3.0-or-later
// Exit statuses of the client commands.
#pragma once

namespace tastra::tools {

enum ClientExit {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitMismatch = 3, // a comparison ran and the keypad did not match the file
    kExitPartial = 4,  // read --partial saved a read that could not read every key
};

} // namespace tastra::tools
