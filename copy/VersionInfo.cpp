// SPDX-License-Identifier: GPL-3.0-or-later
// Mirrorpad's version block; the About box finds it in the program file.
#include <VersionBlock.h>

TASTRA_VERSION_BLOCK(MirrorpadVersionBlock, 2, 0, 1, 0);
