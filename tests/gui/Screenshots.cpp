// SPDX-License-Identifier: GPL-3.0-or-later
// Draws Mirrorpad's windows offscreen into PNG files for the README: the main window unlocked
// and locked, the dialog in read, write and compare modes, and the About box. The windows run on
// the played service of the GUI tests, so the pictures show what a user sees after a real read.
#include <CopyRig.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>

using namespace tastra::copy;
using namespace tastra::copy::testing;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: copy_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = true;

    CopyRig rig(MIRRORPAD_PATH);
    rig.frm.show();
    ok &= SaveScreenshot(&rig.frm, folder, "main-unlocked.png");

    rig.env.Plugged = 0;
    rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
    rig.frm.CmdReadClick();
    CopyRig::Settle();
    ok &= SaveScreenshot(&rig.frm, folder, "main-locked.png");

    const struct {
        std::uint8_t mode;
        const char* file;
    } dialogs[] = {{TFrmProgress::ModeRead, "dialog-read.png"},
                   {TFrmProgress::ModeWrite, "dialog-write.png"},
                   {TFrmProgress::ModeCompare, "dialog-compare.png"}};
    for (const auto& dialog : dialogs) {
        rig.dlg->DialogMode = dialog.mode;
        if (dialog.mode == TFrmProgress::ModeCompare)
            rig.dlg->TxtResults->setText("Pass");
        rig.dlg->show();
        rig.dlg->ProgressBar->setValue(dialog.mode == TFrmProgress::ModeRead ? 40 : 100);
        ok &= SaveScreenshot(rig.dlg, folder, dialog.file);
        rig.dlg->hide();
    }

    // The About box as the program shows it (the UI log stands in for it in tests).
    QMessageBox about(QMessageBox::NoIcon, "About", QString::fromStdString(rig.frm.AboutBoxText()),
                      QMessageBox::Ok);
    about.setFont(rig.frm.font());
    about.show();
    ok &= SaveScreenshot(&about, folder, "about.png");
    return ok ? 0 : 1;
}
