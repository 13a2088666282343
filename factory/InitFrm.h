// SPDX-License-Identifier: GPL-3.0-or-later
// TFrmCopy of Factorypad: the copy program's main window for the factory floor. The lock's radio
// buttons are the operator's way back and forth (there is no Read New Source), and there is no
// save and no keyboard protection; everything else is Mirrorpad's window.
#pragma once

#include <CopyFrm.h>

#include <Notifier.h>

#include <string>
#include <utility>

namespace tastra::factory {

// The About box's date of this program.
inline constexpr const char* kBuildDate = "Mar 13 2001";

// How Factorypad's main window differs from Mirrorpad's.
copy::FormDesign FactoryDesign();

class TFrmCopy final : public copy::TFrmCopy {
public:
    TFrmCopy(link::ServiceLink& link, ui::Notifier& notifier, std::string programFile)
        : copy::TFrmCopy(link, notifier, std::move(programFile), FactoryDesign()) {}
};

} // namespace tastra::factory
