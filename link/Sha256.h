// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256 of a byte string, as lower-case hex: names the data file a production line wrote, so
// that its record says exactly which data went into each keypad.
#pragma once

#include <string>
#include <string_view>

namespace tastra::link {

std::string Sha256Hex(std::string_view data);

} // namespace tastra::link
