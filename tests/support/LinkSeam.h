// SPDX-License-Identifier: GPL-3.0-or-later
// The one way tests put a link into a state that only Padlink's replies or earlier jobs would
// bring it to, so that a test starts from there, and reads the progress bookkeeping that the link
// keeps to itself: the link's state is its own everywhere else.
#pragma once

#include <ServiceLink.h>

#include <cstdint>
#include <string>
#include <utility>

namespace tastra::link::testing {

class LinkSeam {
public:
    static void SetReady(ServiceLink& link, bool ready) { link.status_.Ready = ready; }
    static void SetDriverLoaded(ServiceLink& link, bool loaded) {
        link.status_.DriverLoaded = loaded;
    }
    static void SetProgressSeen(ServiceLink& link, bool seen) { link.status_.ProgressSeen = seen; }
    // The 100 ms ticks the last read or write waited, and the percent last shown in the hint.
    static std::int32_t ProgressTicks(const ServiceLink& link) { return link.progressTicks_; }
    static std::int32_t HintPercent(const ServiceLink& link) { return link.hintPercent_; }
    // As if `text` had been the last failure; "" as if there had been none.
    static void SetLastFailure(ServiceLink& link, std::string text) {
        link.status_.LastFailure = std::move(text);
    }
};

} // namespace tastra::link::testing
