// SPDX-License-Identifier: GPL-3.0-or-later
// Factorypad's version block; the About box finds it in the program file.
#include <VersionBlock.h>

TASTRA_VERSION_BLOCK(FactorypadVersionBlock, 1, 0, 0, 0);
