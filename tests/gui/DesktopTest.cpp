// SPDX-License-Identifier: GPL-3.0-or-later
// How the windows of both programs meet the desktop: the suite's icon on every window, the
// desktop entry they belong to, the desktop's usual keys, and a place on the screen. It runs on a
// 1280 × 900 screen scaled by two (tests/gui/CMakeLists.txt), where the design's place of the
// main window runs off the screen.
#include <CopyRig.h>
#include <UserInput.h>

#include <InitFrm.h>
#include <ProgramStart.h>
#include <WindowPlacement.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

using namespace tastra;
using namespace tastra::copy;
using namespace tastra::copy::testing;
using FactoryRig = WindowRig<factory::TFrmCopy, link::kFactoryFlavour>;

Q_DECLARE_METATYPE(tastra::copy::ScreenRect)

namespace {

const QString kOpenCancelled = "dialog|Select a keyboard data file|Cancel";
const QString kSaveCancelled = "dialog|Save keyboard data as....|Cancel";

// What a key pressed in a program's shown main window did: the UI log, and whether the window is
// still open; and whether the key reached the window, locked or not as asked.
struct KeyRun {
    bool Pressed = false;
    bool Locked = false;
    QStringList Log;
    bool Open = true;
};

template <class Rig> KeyRun PressInMainWindow(Rig& rig, bool locked, QKeyCombination key) {
    KeyRun run;
    rig.frm.show();
    if (!tastra::testing::WaitActive(rig.frm))
        return run;
    if (locked) {
        // A source file opened through the menu locks the window.
        WriteWhole(rig.File("keys.TSP"), DataFileFor(4, ""));
        rig.notifier.QueueFile(rig.File("keys.TSP").string());
        rig.frm.mnuOpenFile->trigger();
        rig.ClearLog();
    }
    run.Locked = rig.frm.rbLocked->isChecked();
    rig.notifier.QueueFile(std::nullopt);
    run.Pressed = tastra::testing::PressKey(key.key(), key.keyboardModifiers());
    for (const std::string& line : rig.Log())
        run.Log << QString::fromStdString(line);
    run.Open = rig.frm.isVisible();
    return run;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
    void desktopIdentity_data();
    void desktopIdentity();
    void keys_data();
    void keys();
    void windowsOpenOnTheScreen();
};

// --- Where a window goes -----------------------------------------------------------------------

void DesktopTest::placement_data() {
    QTest::addColumn<ScreenRect>("design");
    QTest::addColumn<ScreenRect>("area");
    QTest::addColumn<ScreenRect>("placed");
    const ScreenRect screen{0, 0, 800, 600};
    QTest::newRow("inside") << ScreenRect{192, 106, 523, 391} << screen
                            << ScreenRect{192, 106, 523, 391};
    QTest::newRow("touching the far corner")
        << ScreenRect{277, 209, 523, 391} << screen << ScreenRect{277, 209, 523, 391};
    QTest::newRow("main window at scale 2 on 1280x900")
        << ScreenRect{192, 106, 523, 391} << ScreenRect{0, 0, 640, 450}
        << ScreenRect{117, 59, 523, 391};
    QTest::newRow("off the top left")
        << ScreenRect{-50, -20, 300, 200} << screen << ScreenRect{0, 0, 300, 200};
    QTest::newRow("off one side only")
        << ScreenRect{700, 100, 300, 200} << screen << ScreenRect{500, 100, 300, 200};
    QTest::newRow("below a top panel")
        << ScreenRect{10, 10, 300, 200} << ScreenRect{0, 32, 800, 568}
        << ScreenRect{10, 32, 300, 200};
    QTest::newRow("wider than the screen")
        << ScreenRect{100, 50, 900, 200} << screen << ScreenRect{0, 50, 800, 200};
    QTest::newRow("larger than the screen")
        << ScreenRect{100, 100, 1000, 700} << screen << ScreenRect{0, 0, 800, 600};
    QTest::newRow("inside a second screen")
        << ScreenRect{1300, 100, 523, 391} << ScreenRect{1280, 0, 1024, 768}
        << ScreenRect{1300, 100, 523, 391};
    QTest::newRow("off a second screen's far corner")
        << ScreenRect{2000, 500, 523, 391} << ScreenRect{1280, 0, 1024, 768}
        << ScreenRect{1781, 377, 523, 391};
}

void DesktopTest::placement() {
    QFETCH(ScreenRect, design);
    QFETCH(ScreenRect, area);
    QFETCH(ScreenRect, placed);
    const ScreenRect got = PlaceOnScreen(design, area);
    QVERIFY2(got == placed,
             qPrintable(
                 QString("%1,%2 %3x%4").arg(got.Left).arg(got.Top).arg(got.Width).arg(got.Height)));
}

// --- Icon and desktop entry --------------------------------------------------------------------

void DesktopTest::desktopIdentity_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("Mirrorpad") << "Mirrorpad";
    QTest::newRow("Factorypad") << "Factorypad";
}

void DesktopTest::desktopIdentity() {
    QFETCH(QString, program);
    SetDesktopIdentity(program.toUtf8().constData());
    // The entry's name is the program's reverse-DNS id, which its software centre entry names
    // as its launchable and Wayland gives its windows.
    const QString id = "org.tastra." + program;
    QCOMPARE(QGuiApplication::desktopFileName(), id);
    // X takes the class part of the windows' class hint from the application's name.
    QCOMPARE(QCoreApplication::applicationName(), program);

    // The desktop entry that the windows belong to names them by the program's name, which X
    // gives the windows as both parts of their class hint.
    QFile entry(QStringLiteral(DIST_DIR "/%1.desktop").arg(id));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(entry.readAll());
    const auto line = [&text](const QString& pattern) {
        return text.contains(
            QRegularExpression("^" + pattern + "$", QRegularExpression::MultilineOption));
    };
    QVERIFY(line("StartupWMClass=" + program));
    QFile metainfo(QStringLiteral(DIST_DIR "/%1.metainfo.xml.in").arg(id));
    QVERIFY(metainfo.open(QIODevice::ReadOnly | QIODevice::Text));
    QVERIFY(QString::fromUtf8(metainfo.readAll())
                .contains("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"));

    // Mirrorpad opens the .TSP file the desktop hands it; Factorypad takes no file.
    QFile types(QStringLiteral(DIST_DIR "/tastra.xml"));
    QVERIFY(types.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString dataType = QRegularExpression("<mime-type type=\"([^\"]+)\">")
                                 .match(QString::fromUtf8(types.readAll()))
                                 .captured(1);
    QVERIFY(!dataType.isEmpty());
    if (program == "Mirrorpad") {
        QVERIFY(line("Exec=Mirrorpad %f"));
        QVERIFY(line("MimeType=" + QRegularExpression::escape(dataType) + ";"));
    } else {
        QVERIFY(line("Exec=Factorypad --in-working-folder"));
        QVERIFY(!text.contains("MimeType="));
    }

    // The icon comes in the sizes that panels and title bars ask for, and is the suite's: the
    // keypad's body at its left edge.
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    for (int size : {16, 32, 48, 128})
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
                 qPrintable(QString::number(size)));
    const QImage drawn = icon.pixmap(QSize(64, 64), 1.0).toImage();
    QCOMPARE(drawn.size(), QSize(64, 64));
    QCOMPARE(drawn.pixelColor(12, 40), QColor(0x44, 0x55, 0x7a));
    QCOMPARE(drawn.pixelColor(2, 2).alpha(), 0);

    // Every window shows it, the dialog included.
    CopyRig rig;
    QCOMPARE(rig.frm.windowIcon().cacheKey(), icon.cacheKey());
    QCOMPARE(rig.dlg->windowIcon().cacheKey(), icon.cacheKey());
}

// --- Keys --------------------------------------------------------------------------------------

void DesktopTest::keys_data() {
    QTest::addColumn<bool>("factory");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("open");
    const QKeyCombination open(Qt::ControlModifier, Qt::Key_O);
    const QKeyCombination save(Qt::ControlModifier, Qt::Key_S);
    const QKeyCombination exit(Qt::ControlModifier, Qt::Key_Q);
    for (const bool factory : {false, true}) {
        const auto row = [factory](const char* name) {
            return &QTest::addRow("%s %s", factory ? "Factorypad" : "Mirrorpad", name);
        };
        *row("Ctrl+O opens a source file")
            << factory << false << open << QStringList{kOpenCancelled, "beep"} << true;
        // As the menu item, the key does nothing while a source is locked in.
        *row("Ctrl+O while locked") << factory << true << open << QStringList{} << true;
        *row("Ctrl+S before a source") << factory << false << save << QStringList{} << true;
        // Factorypad has no save.
        *row("Ctrl+S saves the source")
            << factory << true << save
            << (factory ? QStringList{} : QStringList{kSaveCancelled, "beep"}) << true;
        *row("Ctrl+Q exits") << factory << false << exit << QStringList{} << false;
    }
}

void DesktopTest::keys() {
    QFETCH(bool, factory);
    QFETCH(bool, locked);
    QFETCH(QKeyCombination, key);
    QFETCH(QStringList, log);
    QFETCH(bool, open);
    KeyRun run;
    if (factory) {
        FactoryRig rig;
        run = PressInMainWindow(rig, locked, key);
    } else {
        CopyRig rig;
        run = PressInMainWindow(rig, locked, key);
    }
    QVERIFY(run.Pressed);
    QCOMPARE(run.Locked, locked);
    QCOMPARE(run.Log, log);
    QCOMPARE(run.Open, open);
}

// --- Place on the screen -----------------------------------------------------------------------

void DesktopTest::windowsOpenOnTheScreen() {
    CopyRig rig;
    TFrmCopy& f = rig.frm;
    f.show();
    QVERIFY(tastra::testing::WaitActive(f));
    const QRect area = f.screen()->availableGeometry();
    QCOMPARE(area, QRect(0, 0, 640, 450));
    // Moved onto the screen at its design size.
    QCOMPARE(f.frameGeometry(), QRect(117, 59, 523, 391));

    // The dialog centres on the main window; on one that the user moved partly off the screen it
    // stays on the screen all the same.
    f.move(area.right() - 100, area.bottom() - 100);
    QRect dialogPlace;
    rig.OnDialog([&](TFrmProgress& d) {
        dialogPlace = d.frameGeometry();
        d.CmdCancelClick();
    });
    rig.frm.ShowProgressDialog(TFrmProgress::ModeRead);
    QVERIFY(area.contains(dialogPlace));
    QCOMPARE(dialogPlace.size(), QSize(384, 225));
}

QTEST_MAIN(DesktopTest)
#include "DesktopTest.moc"
