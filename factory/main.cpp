// SPDX-License-Identifier: GPL-3.0-or-later
// Factorypad, the factory setup program: Mirrorpad's windows with the factory main window
// (InitFrm) on the factory flavour of the service link, which writes data files unchanged and
// opens them from the Macros folder.
#include "InitFrm.h"

#include <ProgramMain.h>
#include <ServiceLink.h>

int main(int argc, char** argv) {
    return tastra::copy::RunCopyProgram<tastra::factory::TFrmCopy>(
        argc, argv, "Factorypad", "PS/2 Tastra Factory", tastra::link::kFactoryFlavour,
        tastra::copy::ProgramArguments::WorkingFolderOption);
}
