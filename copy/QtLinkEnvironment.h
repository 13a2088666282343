// SPDX-License-Identifier: GPL-3.0-or-later
// The service link's environment in a Qt program: the station and sleeping on it from
// SystemEnvironment, and Qt's event loop for pending messages. What the user sees of the link
// is the main window's (TFrmCopy, the link's observer).
#pragma once

#include <SystemEnvironment.h>

#include <string>
#include <utility>

namespace tastra::copy {

class QtLinkEnvironment final : public link::SystemEnvironment {
public:
    QtLinkEnvironment(station::Station& station, std::string programFile)
        : SystemEnvironment(station, std::move(programFile)) {}

    // The station's waiting messages, then every other pending event, so that the windows
    // repaint and take input while the link waits.
    void ProcessMessages() override;
};

} // namespace tastra::copy
