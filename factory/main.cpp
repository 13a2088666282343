// Factorypad, the factory setup program: Mirrorpad's windows with the factory main window
// (InitFrm) on the factory build of the service link, which writes data files unchanged and
// opens them from the Macros folder.
#include "InitFrm.h"

#include <ProgramMain.h>
#include <ServiceLink.h>

static_assert(tastra::link::kFactoryBuild, "Factorypad needs the factory build of the link");

int main(int argc, char** argv) {
    return tastra::copy::RunCopyProgram<tastra::link::ServiceLink, tastra::factory::TFrmCopy>(
        argc, argv, "Factorypad", "PS/2 Tastra Factory", true);
}
