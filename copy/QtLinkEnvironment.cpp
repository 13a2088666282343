// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtLinkEnvironment.h"

#include <QCoreApplication>

namespace tastra::copy {

// The base class handles the station's messages first, then Qt's events run.
void QtLinkEnvironment::ProcessMessages() {
    SystemEnvironment::ProcessMessages();
    // Handles only events already pending and returns without waiting for more.
    QCoreApplication::processEvents();
}

} // namespace tastra::copy
