// SPDX-License-Identifier: GPL-3.0-or-later
// Mirrorpad, the copy program: one main window (TFrmCopy) and its dialog (TFrmProgress) on the
// station, with the copy flavour of the service link that finds or starts Padlink.
#include "CopyFrm.h"
#include "ProgramMain.h"

#include <ServiceLink.h>

int main(int argc, char** argv) {
    return tastra::copy::RunCopyProgram<tastra::copy::TFrmCopy>(
        argc, argv, "Mirrorpad", "PS/2 Tastra Copy", tastra::link::kCopyFlavour,
        tastra::copy::ProgramArguments::DataFile);
}
