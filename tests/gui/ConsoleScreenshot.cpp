// SPDX-License-Identifier: GPL-3.0-or-later
// Draws Padlink's diagnostic console offscreen for the README, after a general record and a key
// record read by hand from a scripted keypad, so that the picture shows filled boxes.
#include <ConsoleRig.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_screenshot OUTPUT_FOLDER\n");
        return 2;
    }
    tastra::harness::ConsoleRig rig;
    auto& form = rig.form;
    form.show();
    form.btnLoadVxd->click();

    rig.port.Deliver({0xB8, 0x00, 0x01, 0x04, 0x00, 0x01, 0x0A, 0xB8});
    form.Button10->click();
    const bool genShown = QTest::qWaitFor([&] { return !form.edRevL->text().isEmpty(); });

    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(form.Label3, Qt::LeftButton);
    for (int i = 0; i < 2; ++i)
        QTest::mouseClick(form.Label4, Qt::LeftButton);
    form.Button12->click();
    (void)QTest::qWaitFor([&] { return rig.port.Sends().size() >= 3; });
    rig.port.Deliver({0xB9, 0x1A, 0x00, 0x00, 0x06, 0x06, 0x1C, 0x32, 0x23, 0x24, 0xF0, 0x1C, 0xF0,
                      0x32, 0xF0, 0x23, 0xF0, 0x24, 0xB5});
    const bool keyShown = QTest::qWaitFor([&] { return !form.Edit13->text().isEmpty(); });
    if (!genShown || !keyShown) {
        std::fprintf(stderr, "the console did not show the records\n");
        return 1;
    }
    const QString file = QString::fromLocal8Bit(argv[1]) + "/console.png";
    if (!form.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    return 0;
}
