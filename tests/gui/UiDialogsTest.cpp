// SPDX-License-Identifier: GPL-3.0-or-later
// platform/ui's questions and file dialogs: the real non-native Qt dialogs driven as a user
// would, the scripted answers and the UI log that tests and headless runs use instead.
#include <FakeLinkEnvironment.h>
#include <UserInput.h>

#include <Notifier.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

using namespace tastra;
using link::testing::ReadWhole;
using link::testing::TempFolder;
using link::testing::WriteWhole;
using tastra::testing::WhenFileDialogShows;

class UiDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void nameFilters_data();
    void nameFilters();
    void openDialogIsQtsOwn();
    void saveDialogStartsInTheWildcardFolder();
    void questionsAndDialogsInTheLog();
    void openBoxesTakeTheirDefaultWhenTheUserIsGone();
    void enterOrEscapeOnAQuestionAnswersNo();
    void aBoxGivenNoCaptionCarriesTheApplicationTitle();
    void instructionsShowInTheOwnViewerWhenTheDesktopHasNoProgram();
};

void UiDialogsTest::nameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("filters");
    QTest::newRow("data files") << "Tastra keyboard files (*.TSP)|*.TSP|All files (*.*)|*.*"
                                << QStringList{"Tastra keyboard files (*.TSP)", "All files (*)"};
    QTest::newRow("description without pattern") << "Text|*.txt" << QStringList{"Text (*.txt)"};
    QTest::newRow("odd part left out") << "Text|*.txt|Other" << QStringList{"Text (*.txt)"};
}

void UiDialogsTest::nameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, filters);
    QCOMPARE(ui::NameFilters(filter.toStdString()), filters);
}

void UiDialogsTest::openDialogIsQtsOwn() {
    TempFolder dir;
    WriteWhole(dir.Path() / "keys.TSP", "x");
    WriteWhole(dir.Path() / "notes", "x");
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    ui::Notifier notifier(ui::NotifierMode::Windows);
    QString title;
    QStringList filters;
    QString folder;
    bool native = true;
    WhenFileDialogShows([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        filters = dialog.nameFilters();
        folder = dialog.directory().absolutePath();
        native = !dialog.testOption(QFileDialog::DontUseNativeDialog);
        dialog.selectFile("keys.TSP");
        static_cast<QDialog&>(dialog).accept();
    });
    const auto chosen = notifier.ChooseOpenFile(nullptr, "Select a keyboard data file",
                                                "Tastra keyboard files (*.TSP)|*.TSP|All files "
                                                "(*.*)|*.*",
                                                "");
    std::filesystem::current_path(here);
    QCOMPARE(title, QString("Select a keyboard data file"));
    QCOMPARE(filters, (QStringList{"Tastra keyboard files (*.TSP)", "All files (*)"}));
    QCOMPARE(folder, QString::fromStdString(dir.Path().string()));
    QVERIFY(!native);
    QCOMPARE(chosen, std::optional<std::string>((dir.Path() / "keys.TSP").string()));

    WhenFileDialogShows([](QFileDialog& dialog) { dialog.reject(); });
    QCOMPARE(notifier.ChooseOpenFile(nullptr, "t", "All files (*.*)|*.*", ""), std::nullopt);
}

void UiDialogsTest::saveDialogStartsInTheWildcardFolder() {
    TempFolder dir;
    std::filesystem::create_directory(dir.Path() / "Macros");
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    ui::Notifier notifier(ui::NotifierMode::Windows);
    const std::string filter = "Tastra keyboard files (*.TSP)|*.TSP|All files (*.*)|*.*";
    QString folder;
    QStringList filters;
    QString selected;
    WhenFileDialogShows([&](QFileDialog& dialog) {
        folder = dialog.directory().absolutePath();
        filters = dialog.nameFilters();
        selected = dialog.selectedNameFilter();
        dialog.selectFile("new.TSP");
        static_cast<QDialog&>(dialog).accept();
    });
    const auto chosen =
        notifier.ChooseSaveFile(nullptr, "Save keyboard data as....", filter, "./Macros/*.*");
    QCOMPARE(folder, QString::fromStdString((dir.Path() / "Macros").string()));
    QCOMPARE(chosen, std::optional<std::string>((dir.Path() / "Macros" / "new.TSP").string()));
    // The wildcard chooses its filter among those offered; a pattern none of them has is added.
    QCOMPARE(filters, (QStringList{"Tastra keyboard files (*.TSP)", "All files (*)"}));
    QCOMPARE(selected, QString("All files (*)"));
    WhenFileDialogShows([&](QFileDialog& dialog) {
        filters = dialog.nameFilters();
        selected = dialog.selectedNameFilter();
        dialog.reject();
    });
    notifier.ChooseOpenFile(nullptr, "t", filter, "./Macros/*.txt");
    std::filesystem::current_path(here);
    QCOMPARE(filters,
             (QStringList{"Tastra keyboard files (*.TSP)", "All files (*)", "*.txt (*.txt)"}));
    QCOMPARE(selected, QString("*.txt (*.txt)"));
}

void UiDialogsTest::questionsAndDialogsInTheLog() {
    TempFolder dir;
    const auto log = dir.Path() / "ui.log";
    ui::Notifier notifier(ui::NotifierMode::LogOnly, log);
    // Unscripted, a question takes its default button, No, and a file dialog is cancelled.
    QVERIFY(!notifier.AskYesNo("DEZiri", "Cannot protect/unprotect Tastra keyboard, continue?"));
    QCOMPARE(notifier.ChooseOpenFile(nullptr, "Select a keyboard data file", "", ""), std::nullopt);
    notifier.QueueAnswer(false);
    notifier.QueueFile("/tmp/a.TSP");
    QVERIFY(!notifier.AskYesNo("Caption", "two\nlines"));
    QCOMPARE(notifier.ChooseSaveFile(nullptr, "Save keyboard data as....", "", ""),
             std::optional<std::string>("/tmp/a.TSP"));
    notifier.MessageBox(std::string_view("Caption"), std::string_view("warned"),
                        ui::BoxIcon::Warning);
    QVERIFY(!notifier.OpenDocument((dir.Path() / "missing.rtf").string()));
    WriteWhole(dir.Path() / "readme.rtf", "{\\rtf1 }");
    QVERIFY(notifier.OpenDocument((dir.Path() / "readme.rtf").string()));
    QCOMPARE(ReadWhole(log), "box|DEZiri|Cannot protect/unprotect Tastra keyboard, continue?|No\n"
                             "dialog|Select a keyboard data file|Cancel\n"
                             "box|Caption|two\\nlines|No\n"
                             "dialog|Save keyboard data as....|/tmp/a.TSP\n"
                             "box|Caption|warned|OK\n"
                             "open|" +
                                 (dir.Path() / "missing.rtf").string() +
                                 "\n"
                                 "open|" +
                                 (dir.Path() / "readme.rtf").string() + "\n");
}

// The session ends while boxes wait for the user (one nested in another's loop): each returns
// with its default answer, and later boxes are not shown at all.
void UiDialogsTest::openBoxesTakeTheirDefaultWhenTheUserIsGone() {
    ui::Notifier notifier(ui::NotifierMode::Windows, std::nullopt, "Mirrorpad");
    bool yes = true;
    std::optional<std::string> file = "not cancelled";
    int shown = 0;
    const auto visibleDialogs = [] {
        int n = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            n += qobject_cast<QDialog*>(top) && top->isVisible();
        return n;
    };
    // The question opens in the box's loop, the file dialog in the question's; once all three
    // are up the user goes.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] {
                shown = visibleDialogs();
                notifier.EndInteraction();
            });
            file = notifier.ChooseOpenFile(nullptr, "Select a keyboard data file", "", "");
        });
        yes = notifier.AskYesNo("Mirrorpad", "Do you want to unlock?");
    });
    // A box nobody ends would block the test: this one fails it instead.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            static_cast<QDialog*>(modal)->reject();
        QFAIL("a box was still waiting for the user");
    });
    guard.start(10000);
    notifier.MessageBox(std::string_view("DirAZ"), std::string_view("Can't load Portgate.VXD"));
    QCOMPARE(shown, 3);
    QVERIFY(!yes); // a question nobody answered is No
    QCOMPARE(file, std::nullopt);

    // From now on nothing is shown; the user would not see it.
    QVERIFY(!notifier.AskYesNo("Mirrorpad", "again?"));
    notifier.MessageBox(std::string_view("DirAZ"), std::string_view("later"));
    QCOMPARE(visibleDialogs(), 0);
    QCOMPARE(notifier.Mode(), ui::NotifierMode::NoDisplay);
}

// A question goes ahead with something that cannot be undone on Yes: Enter (the default button)
// and Escape answer No; only Yes itself, clicked or chosen with its key, answers Yes.
void UiDialogsTest::enterOrEscapeOnAQuestionAnswersNo() {
    ui::Notifier notifier(ui::NotifierMode::Windows, std::nullopt, "Mirrorpad");
    const std::pair<Qt::Key, bool> presses[] = {{Qt::Key_Return, false},
                                                {Qt::Key_Enter, false},
                                                {Qt::Key_Escape, false},
                                                {Qt::Key_Y, true}};
    for (const auto& [key, expected] : presses) {
        QTimer::singleShot(50, [key = key] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            QTest::keyClick(box, key);
        });
        QCOMPARE(notifier.AskYesNo("DEZiri", "Cannot protect/unprotect Tastra keyboard, continue?"),
                 expected);
    }
}

void UiDialogsTest::aBoxGivenNoCaptionCarriesTheApplicationTitle() {
    // The application's name is the program's (the windows' class); the title captions a box
    // that has none of its own.
    QCoreApplication::setApplicationName("Mirrorpad");
    ui::Notifier notifier(ui::NotifierMode::Windows, std::nullopt, "Mirrorpad");
    notifier.SetApplicationTitle("PS/2 Tastra Copy");
    for (const QString& caption : {QString(), QString("About")}) {
        QString shown;
        QTimer::singleShot(50, [&shown] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            shown = box->windowTitle();
            QTest::keyClick(box, Qt::Key_Return);
        });
        notifier.MessageBox(caption, "text");
        QCOMPARE(shown, caption.isEmpty() ? QString("PS/2 Tastra Copy") : caption);
    }
    QString asked;
    QTimer::singleShot(50, [&asked] {
        QWidget* box = QApplication::activeModalWidget();
        QVERIFY(box);
        asked = box->windowTitle();
        QTest::keyClick(box, Qt::Key_N);
    });
    notifier.AskYesNo("", "continue?");
    QCOMPARE(asked, QString("PS/2 Tastra Copy"));
}

namespace {

QList<QDialog*> Viewers() {
    QList<QDialog*> viewers;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "DocumentViewer" && w->isVisible())
            viewers.append(qobject_cast<QDialog*>(w));
    return viewers;
}

} // namespace

// A desktop without a word processor for rich text once only beeped at Help > Instructions: the
// instructions now show in the program's own window, formatted, with their own title.
void UiDialogsTest::instructionsShowInTheOwnViewerWhenTheDesktopHasNoProgram() {
    TempFolder dir;
    const auto file = dir.Path() / "readme.rtf";
    WriteWhole(file, "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fmodern Courier;}}"
                     "{\\info{\\title Copy: Instructions}}"
                     "{\\b Load the source\\par}Open a {\\f1 .TSP} file \\endash{} or read.\\par}");
    ui::Notifier notifier(ui::NotifierMode::Windows);
    std::vector<std::string> asked;
    bool desktopOpens = false;
    notifier.SetDesktopOpener([&](const std::string& path) {
        asked.push_back(path);
        return desktopOpens;
    });

    QVERIFY(!notifier.OpenDocument((dir.Path() / "missing.rtf").string()));
    QVERIFY(asked.empty());
    QVERIFY(Viewers().isEmpty());

    QVERIFY(notifier.OpenDocument(file.string()));
    QCOMPARE(asked, std::vector<std::string>{file.string()});
    QCOMPARE(Viewers().size(), 1);
    QDialog* viewer = Viewers().constFirst();
    QCOMPARE(viewer->windowTitle(), QString("Copy: Instructions"));
    auto* browser = viewer->findChild<QTextBrowser*>();
    QVERIFY(browser);
    QCOMPARE(browser->toPlainText(),
             QString::fromUtf8("Load the source\nOpen a .TSP file \u2013 or read."));
    // Closed with Escape, as a user closes it.
    QTest::keyClick(viewer, Qt::Key_Escape);
    QTRY_VERIFY(Viewers().isEmpty());

    // A desktop that has a program for the file opens it there, and no viewer.
    desktopOpens = true;
    QVERIFY(notifier.OpenDocument(file.string()));
    QVERIFY(Viewers().isEmpty());
}
QTEST_MAIN(UiDialogsTest)
#include "UiDialogsTest.moc"
