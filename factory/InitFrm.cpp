// SPDX-License-Identifier: GPL-3.0-or-later
#include "InitFrm.h"

namespace tastra::factory {

// Any field not set here keeps FormDesign's default.
copy::FormDesign FactoryDesign() {
    copy::FormDesign design;
    // QT_TRANSLATE_NOOP returns its text unchanged and only marks it for translation under the
    // TFrmCopy context, so the design holds the English captions.
    design.DesignCaption = QT_TRANSLATE_NOOP("TFrmCopy", "Factory Tastra Setup");
    design.CaptionPrefix = QT_TRANSLATE_NOOP("TFrmCopy", "Factory Tastra Setup for ");
    design.LockShown = true;
    design.ProtectMode = false;
    design.SaveCommand = false;
    design.NewSourceCommand = false;
    design.CompareItemEnabled = true;
    design.LblModeLeft = 80;
    design.LblModeTop = 256;
    design.CmdWriteLeft = 80;
    design.CmdWriteTop = 200;
    design.BuildDate = kBuildDate;
    return design;
}

} // namespace tastra::factory
