// SPDX-License-Identifier: GPL-3.0-or-later
// The windows as a user with a dark desktop theme or a screen reader meets them: under a light
// and a dark palette every label and menu title stands out from what is really drawn behind it,
// and every control that takes the focus tells a screen reader its name.
#include <ConsoleRig.h>
#include <CopyRig.h>

#include <InitFrm.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

using namespace tastra::copy;
using namespace tastra::copy::testing;
using tastra::harness::ConsoleRig;
using FactoryRig = WindowRig<tastra::factory::TFrmCopy, tastra::link::kFactoryFlavour>;

namespace {

// WCAG's relative luminance of a colour and the contrast ratio of two: 4.5:1 is what normal
// sized text needs to be read by people with moderately low vision.
constexpr double kReadableContrast = 4.5;

double Luminance(QColor colour) {
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
           0.0722 * linear(colour.blue());
}

double Contrast(QColor a, QColor b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a picture shows in one area: the commonest colour is what lies behind the text, and the
// pixel that stands out most from it is the text's own colour (the glyphs' stems are drawn in
// it whole; their anti-aliased edges only come closer to the background).
struct Drawn {
    QColor Background;
    QColor Text;
    double Ratio = 1.0;
};

Drawn DrawnIn(const QImage& picture, const QRect& area) {
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xFF000000u];
    Drawn drawn;
    if (counts.empty())
        return drawn;
    drawn.Background = QColor(std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                                  return a.second < b.second;
                              })->first);
    drawn.Text = drawn.Background;
    for (const auto& [rgb, count] : counts) {
        const double ratio = Contrast(QColor(rgb), drawn.Background);
        if (ratio > drawn.Ratio) {
            drawn.Ratio = ratio;
            drawn.Text = QColor(rgb);
        }
    }
    return drawn;
}

// A dark desktop theme as a platform theme hands it to the programs: light text on dark
// windows and fields, grey disabled text.
QPalette DarkPalette() {
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x2D, 0x2D, 0x2D);
    const QColor text(0xEE, 0xEE, 0xEC);
    const QColor disabledText(0x91, 0x91, 0x91);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window.lighter(115));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window.lighter(110));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::white);
    dark.setColor(QPalette::Light, window.lighter(150));
    dark.setColor(QPalette::Midlight, window.lighter(125));
    dark.setColor(QPalette::Mid, window.darker(120));
    dark.setColor(QPalette::Dark, window.darker(150));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xE4));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, window);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, disabledText);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, disabledText);
    dark.setColor(QPalette::Disabled, QPalette::Base, window);
    return dark;
}

// The application's palette for the time of one test, as a desktop theme would set it before
// the first window.
struct PaletteInUse {
    explicit PaletteInUse(const QPalette& palette) : before(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~PaletteInUse() { QApplication::setPalette(before); }
    QPalette before;
};

// The labels and menu titles of a shown window whose text is hard to read: each as
// "name: text on background = ratio". Disabled labels are left out, as WCAG leaves out the text
// of inactive controls.
QStringList Unreadable(QWidget* window) {
    QCoreApplication::processEvents();
    const QImage picture = window->grab().toImage();
    QStringList unreadable;
    const auto check = [&](const QString& what, const QRect& area) {
        const Drawn drawn = DrawnIn(picture, area);
        if (drawn.Ratio < kReadableContrast)
            unreadable << QStringLiteral("%1: %2 on %3 = %4")
                              .arg(what, drawn.Text.name(), drawn.Background.name())
                              .arg(drawn.Ratio, 0, 'f', 2);
    };
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || !label->isEnabled() || label->text().isEmpty())
            continue;
        check(label->objectName() + " \"" + label->text() + "\"",
              QRect(label->mapTo(window, QPoint(0, 0)), label->size()));
    }
    for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        for (QAction* title : bar->actions()) {
            if (!title->isVisible())
                continue;
            const QRect area = bar->actionGeometry(title);
            check("menu \"" + title->text() + "\"",
                  QRect(bar->mapTo(window, area.topLeft()), area.size()));
        }
    }
    return unreadable;
}

// The controls of a shown window that take the focus and give a screen reader no name.
QStringList Unnamed(QWidget* window) {
    QStringList unnamed;
    for (QWidget* control : window->findChildren<QWidget*>()) {
        // A control whose focus goes to another is announced as that one.
        if (!control->isVisible() || !control->isEnabled() ||
            control->focusPolicy() == Qt::NoFocus || control->focusProxy())
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        const QString name = face ? face->text(QAccessible::Name).trimmed() : QString();
        if (name.isEmpty()) {
            const QRect at = control->geometry();
            unnamed << QStringLiteral("%1 %2 at %3,%4")
                           .arg(control->metaObject()->className(), control->objectName())
                           .arg(at.x())
                           .arg(at.y());
        }
    }
    return unnamed;
}

// Reads the played source keypad, which locks the window and enables its data labels.
template <class Rig> void ReadSource(Rig& rig) {
    rig.env.Plugged = 0;
    rig.OnDialog([](TFrmProgress& d) { d.CmdBegin->click(); });
    rig.frm.CmdReadClick();
    Rig::Settle();
}

// A shown window and what to call it in a failure.
struct Looked {
    QString Name;
    QWidget* Window;
};

// Shows every window of the suite in turn, each in the states that enable different labels and
// controls, and hands each to `see`.
void EveryWindow(const std::function<void(const Looked&)>& see) {
    {
        CopyRig rig(MIRRORPAD_PATH);
        rig.frm.show();
        see({"Mirrorpad unlocked", &rig.frm});
        ReadSource(rig);
        see({"Mirrorpad locked", &rig.frm});
        rig.dlg->DialogMode = TFrmProgress::ModeCompare;
        rig.dlg->show();
        see({"Mirrorpad's dialog", rig.dlg});
        rig.dlg->hide();
    }
    {
        FactoryRig rig(FACTORYPAD_PATH);
        rig.frm.show();
        see({"Factorypad unlocked", &rig.frm});
        ReadSource(rig);
        see({"Factorypad locked", &rig.frm});
    }
    {
        ConsoleRig rig;
        rig.form.show();
        see({"Padlink's console", &rig.form});
    }
    {
        TempFolder dir;
        const auto file = dir.Path() / "readme.rtf";
        WriteWhole(file, "{\\rtf1\\ansi{\\info{\\title Instructions}}"
                         "{\\b Load the source\\par}Read a keypad.\\par}");
        tastra::ui::Notifier notifier(tastra::ui::NotifierMode::Windows);
        notifier.SetDesktopOpener([](const std::string&) { return false; });
        QVERIFY(notifier.OpenDocument(file.string()));
        std::unique_ptr<QWidget> viewer;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "DocumentViewer" && w->isVisible())
                viewer.reset(w);
        QVERIFY(viewer);
        see({"the instructions viewer", viewer.get()});
    }
}

} // namespace

class LookTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setStyle(QStringLiteral("Fusion")); }

    void textIsReadable_data();
    void textIsReadable();
    void focusableControlsAreNamed_data();
    void focusableControlsAreNamed();
    void namesFollowTheLabels();
    void mainWindowAccessKeysAreDistinct();
    void lightLookIsKept();
    void themeChangeRecolours();
};

namespace {

void PaletteRows() {
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << QApplication::style()->standardPalette();
    QTest::newRow("dark") << DarkPalette();
}

} // namespace

void LookTest::textIsReadable_data() {
    PaletteRows();
}

void LookTest::textIsReadable() {
    QFETCH(QPalette, palette);
    PaletteInUse inUse(palette);
    QStringList unreadable;
    int labels = 0;
    EveryWindow([&](const Looked& looked) {
        labels += looked.Window->findChildren<QLabel*>().size();
        for (const QString& text : Unreadable(looked.Window))
            unreadable << looked.Name + ": " + text;
    });
    // The walk saw the windows' labels at all.
    QVERIFY(labels > 40);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join("\n")));
}

void LookTest::focusableControlsAreNamed_data() {
    PaletteRows();
}

void LookTest::focusableControlsAreNamed() {
    QFETCH(QPalette, palette);
    PaletteInUse inUse(palette);
    QStringList unnamed;
    EveryWindow([&](const Looked& looked) {
        for (const QString& control : Unnamed(looked.Window))
            unnamed << looked.Name + ": " + control;
    });
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join("\n")));
}

// A name is taken from the label as it reads when asked, so that a label given another text
// (a translation) names its control anew, without the label's access key marker.
void LookTest::namesFollowTheLabels() {
    FactoryRig rig(FACTORYPAD_PATH);
    rig.frm.show();
    ReadSource(rig);
    const auto name = [](QWidget* control) {
        return QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
    };
    QCOMPARE(name(rig.frm.rbLocked), rig.frm.LblLocked->text());
    QCOMPARE(name(rig.frm.rbUnlocked), rig.frm.LblUnlocked->text());
    rig.frm.LblUnlocked->setText("&Entsperrt");
    QCOMPARE(name(rig.frm.rbUnlocked), QString("Entsperrt"));

    ConsoleRig console;
    console.form.show();
    QCOMPARE(name(console.form.Edit8), console.form.Label3->text());
    QCOMPARE(name(console.form.Edit12), console.form.Edit12->toolTip());
    console.form.Edit12->setToolTip("Tastenindex");
    QCOMPARE(name(console.form.Edit12), QString("Tastenindex"));
}

// Alt and a letter reach each button of the main windows, and no two buttons or menus share a
// letter, so that the key does what it says at once.
void LookTest::mainWindowAccessKeysAreDistinct() {
    CopyRig copy(MIRRORPAD_PATH);
    FactoryRig factory(FACTORYPAD_PATH);
    for (TFrmCopy* frm :
         {static_cast<TFrmCopy*>(&copy.frm), static_cast<TFrmCopy*>(&factory.frm)}) {
        frm->show();
        std::map<int, QString> owners;
        QStringList clashes;
        QStringList keyless;
        const auto take = [&](const QString& caption) {
            const QKeySequence key = QKeySequence::mnemonic(caption);
            if (key.isEmpty()) {
                keyless << caption;
                return;
            }
            const auto [at, fresh] = owners.emplace(key[0].toCombined(), caption);
            if (!fresh)
                clashes << at->second + " / " + caption;
        };
        for (QAction* title : frm->menuBar()->actions())
            take(title->text());
        for (QPushButton* button : frm->findChildren<QPushButton*>())
            if (button->isVisibleTo(frm))
                take(button->text());
        QVERIFY2(keyless.isEmpty(), qPrintable(frm->windowTitle() + ": " + keyless.join(", ")));
        QVERIFY2(clashes.isEmpty(), qPrintable(frm->windowTitle() + ": " + clashes.join(", ")));
        // What the button shows stays the design's caption.
        QCOMPARE(frm->CmdFile->text().remove('&'), QString("Open Source File"));
    }
}

// Under the default light palette the windows keep their design colours: the light grey form
// with white fields, and Padlink's white form.
void LookTest::lightLookIsKept() {
    PaletteInUse inUse(QApplication::style()->standardPalette());
    CopyRig rig(MIRRORPAD_PATH);
    rig.frm.show();
    QCoreApplication::processEvents();
    const QImage main = rig.frm.grab().toImage();
    const auto behind = [&](QWidget* w) {
        return DrawnIn(main, QRect(w->mapTo(&rig.frm, QPoint(0, 0)), w->size())).Background;
    };
    QCOMPARE(behind(rig.frm.LblSource), QColor(0xE0, 0xE0, 0xE0));
    QCOMPARE(behind(rig.frm.LblMode), QColor(0xE0, 0xE0, 0xE0));
    QCOMPARE(behind(rig.frm.menuBar()), QColor(0xE0, 0xE0, 0xE0));
    // A disabled field stays white as well.
    QVERIFY(!rig.frm.LblData->isEnabled());
    QCOMPARE(behind(rig.frm.LblData), QColor(Qt::white));
    QCOMPARE(behind(rig.frm.LblDevice), QColor(Qt::white));

    ConsoleRig console;
    console.form.show();
    QCoreApplication::processEvents();
    const QImage form = console.form.grab().toImage();
    QCOMPARE(
        DrawnIn(form, QRect(console.form.Label3->pos(), console.form.Label3->size())).Background,
        QColor(Qt::white));
}

// The desktop switches to a dark theme while the window is open: the panel and its fields follow
// at once, and back again.
void LookTest::themeChangeRecolours() {
    PaletteInUse inUse(QApplication::style()->standardPalette());
    CopyRig rig(MIRRORPAD_PATH);
    rig.frm.show();
    QCOMPARE(rig.frm.palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
    QApplication::setPalette(DarkPalette());
    QVERIFY2(Unreadable(&rig.frm).isEmpty(), qPrintable(Unreadable(&rig.frm).join("\n")));
    QVERIFY(rig.frm.palette().color(QPalette::Window).lightness() < 128);
    QApplication::setPalette(QApplication::style()->standardPalette());
    // The windows hear of the change through the event loop.
    QCoreApplication::processEvents();
    QCOMPARE(rig.frm.palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
}

QTEST_MAIN(LookTest)
#include "LookTest.moc"
