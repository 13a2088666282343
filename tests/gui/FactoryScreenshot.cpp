// SPDX-License-Identifier: GPL-3.0-or-later
// Draws Factorypad's main window offscreen for the README: once at start, and once with a sample
// factory data file from Macros/ opened and locked, on the played service of the GUI tests.
#include <CopyRig.h>

#include <InitFrm.h>

#include <QApplication>
#include <QPixmap>

#include <cstdio>

using namespace tastra::copy;
using namespace tastra::copy::testing;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: factory_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    WindowRig<tastra::factory::TFrmCopy, tastra::link::kFactoryFlavour> rig(FACTORYPAD_PATH);
    rig.frm.show();
    bool ok = SaveScreenshot(&rig.frm, folder, "factory-unlocked.png");
    rig.notifier.QueueFile(MACRO_FILE);
    rig.frm.CmdFileClick();
    ok &= SaveScreenshot(&rig.frm, folder, "factory-locked.png");
    return ok ? 0 : 1;
}
