// SPDX-License-Identifier: GPL-3.0-or-later
// Where users of the copy programs get help: shown in the About box. Change them here only.
#pragma once

#include "CopyRules.h"

namespace tastra::copy {

inline const SupportContact kSupportContact{"https://support.tastra.example/keypads",
                                            "+1 555 0142 (Mon-Fri 8:00-17:00)"};

} // namespace tastra::copy
