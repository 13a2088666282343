// SPDX-License-Identifier: GPL-3.0-or-later
// The windows in the user's language: the translations the programs install at their start
// (ui::InstallTranslations, from the build tree's translations/ beside the programs) for the
// default locale, the main windows and the dialog built under them, the link's texts as the
// windows show them, and the German translation file itself.
#include <CopyRig.h>

#include <FormStyle.h>
#include <InitFrm.h>
#include <Jobs.h>
#include <LinkTexts.h>
#include <ServiceLink.h>
#include <Translations.h>
#include <WorkingData.h>

#include <Folders.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

using namespace tastra;
using namespace tastra::copy;
using namespace tastra::copy::testing;

namespace {

using FactoryRig = WindowRig<factory::TFrmCopy, link::kFactoryFlavour>;

const std::string kProgramFolder = folders::ProgramFolderOf(MIRRORPAD_PATH);

// The start of the programs under the locale `name`, as their main does it after the application
// exists. Returns the suite's translation file that was loaded.
QString StartUnder(const char* name) {
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    return ui::InstallTranslations(kProgramFolder);
}

// Back to the state of a program that loaded nothing.
void RemoveTranslations() {
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QLocale::setDefault(QLocale::c());
}

QString Text(QWidget* widget) {
    auto* label = qobject_cast<QLabel*>(widget);
    return label ? label->text() : QString();
}

QStringList MenuTitles(QMainWindow& window) {
    QStringList titles;
    for (QAction* menu : window.menuBar()->actions())
        titles << menu->text();
    return titles;
}

// The placeholders (%1) and line breaks of a text, and whether it has a mnemonic and ends in a
// blank: what a translation must keep for the code that uses it.
QString Shape(const QString& text) {
    QString shape;
    static const QRegularExpression kPlaceholder(QStringLiteral("%\\d"));
    for (auto match = kPlaceholder.globalMatch(text); match.hasNext();)
        shape += match.next().captured();
    shape += QString::number(text.count(QLatin1Char('\n'))) + QLatin1Char('n');
    shape += QString(text).remove(QStringLiteral("&&")).contains(QLatin1Char('&'))
                 ? QStringLiteral("&")
                 : QString();
    shape += text.endsWith(QLatin1Char(' ')) ? QStringLiteral("_") : QString();
    return shape;
}

} // namespace

class TranslationTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { RemoveTranslations(); }

    void windowsFollowTheLocale_data();
    void windowsFollowTheLocale();
    void germanCaptionsFitTheirControls();
    void linkTextsAreShownTranslated();
    void germanTranslationIsComplete();
};

void TranslationTest::windowsFollowTheLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("german");
    QTest::newRow("German") << "de_DE" << true;
    // The language counts, not the country.
    QTest::newRow("Austrian German") << "de_AT" << true;
    // A locale without a translation keeps every text as written.
    QTest::newRow("French") << "fr_FR" << false;
    QTest::newRow("C") << "C" << false;
}

void TranslationTest::windowsFollowTheLocale() {
    QFETCH(QString, locale);
    QFETCH(bool, german);
    const QString loaded = StartUnder(locale.toLatin1().constData());
    QCOMPARE(loaded.endsWith(QStringLiteral("/translations/tastra_de.qm")), german);

    CopyRig copy;
    FactoryRig factory;
    if (german) {
        QCOMPARE(MenuTitles(copy.frm),
                 (QStringList{QStringLiteral("&Datei"), QStringLiteral("&Lesen/Schreiben"),
                              QStringLiteral("&Optionen"), QStringLiteral("&Hilfe")}));
        QCOMPARE(copy.frm.windowTitle(), QStringLiteral("Tastra-Kopierprogramm für PS/2"));
        QCOMPARE(copy.frm.CmdRead->text(), QStringLiteral("&Quell-Tastra lesen"));
        QCOMPARE(MenuTitles(factory.frm),
                 (QStringList{QStringLiteral("&Datei"), QStringLiteral("&Lesen/Schreiben"),
                              QStringLiteral("&Hilfe")}));
        QCOMPARE(factory.frm.windowTitle(), QStringLiteral("Tastra-Werkseinrichtung für PS/2"));
        // Qt's own translation gives the boxes' buttons.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Ja"));
    } else {
        QCOMPARE(MenuTitles(copy.frm),
                 (QStringList{QStringLiteral("&File"), QStringLiteral("&Read/Write"),
                              QStringLiteral("&Options"), QStringLiteral("&Help")}));
        QCOMPARE(copy.frm.windowTitle(), QStringLiteral("Tastra Copy Program for PS/2"));
        QCOMPARE(copy.frm.CmdRead->text(), QStringLiteral("Read &Source Tastra"));
        QCOMPARE(MenuTitles(factory.frm),
                 (QStringList{QStringLiteral("&File"), QStringLiteral("&Read/Write"),
                              QStringLiteral("&Help")}));
        QCOMPARE(factory.frm.windowTitle(), QStringLiteral("Factory Tastra Setup for PS/2"));
    }
}

void TranslationTest::germanCaptionsFitTheirControls() {
    QVERIFY(!StartUnder("de_DE").isEmpty());
    CopyRig copy;
    FactoryRig factory;
    // Each of the dialog's modes gives its button another caption.
    QStringList beginCaptions;
    for (std::uint8_t mode :
         {TFrmProgress::ModeRead, TFrmProgress::ModeCompare, TFrmProgress::ModeWrite}) {
        copy.dlg->DialogMode = mode;
        copy.dlg->FormActivate();
        beginCaptions << copy.dlg->CmdBegin->text();
    }
    QCOMPARE(beginCaptions, (QStringList{QStringLiteral("&Lesen"), QStringLiteral("Vergleichen"),
                                         QStringLiteral("&Schreiben")}));
    for (TFrmCopy* frm :
         {static_cast<TFrmCopy*>(&copy.frm), static_cast<TFrmCopy*>(&factory.frm)}) {
        // The window's design sizes: buttons and fields do not grow with their texts.
        for (QPushButton* button : {frm->CmdRead, frm->CmdFile, frm->CmdWrite, frm->CmdCompare,
                                    copy.dlg->CmdBegin, copy.dlg->CmdCancel}) {
            auto* wrap = dynamic_cast<WrapButton*>(button);
            QVERIFY(wrap);
            const QRect room = wrap->CaptionRect();
            const QRect needed =
                button->fontMetrics().boundingRect(room, WrapButton::kCaptionFlags, button->text());
            QVERIFY2(room.contains(needed), qPrintable(button->text()));
        }
        // A fixed field shrinks its font a little, then shortens its text: a caption must not
        // need that.
        if (frm->mnuKeyboardProtect)
            frm->mnuKeyboardProtect->trigger(); // "Keyboard Protect On"
        for (QLabel* label : {frm->LblData, frm->LblLocked, frm->LblUnlocked, frm->LblMode}) {
            auto* field = dynamic_cast<FieldLabel*>(label);
            QVERIFY(field);
            QVERIFY2(field->ShownText() == field->text(), qPrintable(field->text()));
        }
        // A label that grows with its text must end before the control beside it.
        for (auto [label, next] : std::initializer_list<std::pair<QWidget*, QWidget*>>{
                 {frm->LblSource, frm->CmdRead},
                 {frm->LblOr, frm->CmdFile},
                 {frm->LblDataPresent, frm->LblData},
                 {frm->LblDeviceType, frm->LblDevice},
                 {copy.dlg->LblDevicesFound, copy.dlg->CboDevicesFound},
                 {copy.dlg->LblResults, copy.dlg->TxtResults}})
            QVERIFY2(label->geometry().right() < next->geometry().left(), qPrintable(Text(label)));
    }
}

void TranslationTest::linkTextsAreShownTranslated() {
    // Each text the link fails or asks with, as its own constant: the list the translation is
    // made from names them all.
    const std::vector<const char*> linkTexts = {
        link::kDeviceNotFoundText,    link::kCannotIdentifyText,       link::kOtherModelText,
        link::kReadFailedText,        link::kWriteFailedText,          link::kCannotOpenText,
        link::kCannotSaveText,        link::kNoCompareCopyText,        link::kCannotCompareText,
        link::kSourceNotRestoredText, link::kFirstReadNotRestoredText, link::kReadsDifferText,
        link::kKeypadInUseText,       link::kWriteNotTakenText,        link::kCannotProtectText,
        link::kPortLostText,          link::kOpenDialogTitle,          link::kSaveDialogTitle,
        link::kDataFileFilter,        link::kDataChangedText};
    QVERIFY(!StartUnder("de_DE").isEmpty());
    for (const char* text : linkTexts)
        QVERIFY2(LinkText(text) != QString::fromUtf8(text), text);

    // A fixed start is translated and what follows it kept; any other text passes unchanged.
    QCOMPARE(LinkText("Loaded at 14:02:11 17.12.2026"),
             QStringLiteral("Geladen um 14:02:11 17.12.2026"));
    QCOMPARE(LinkText("Incomplete read: 1 key could not be read: key 8 (column 1, row 0), layer 1"),
             QStringLiteral("Unvollständig gelesen: 1 key could not be read: key 8 (column 1, "
                            "row 0), layer 1"));
    QCOMPARE(LinkText("58-keys, rev 01.0A"), QStringLiteral("58-keys, rev 01.0A"));
    QCOMPARE(LinkText("office-58.TSP"), QStringLiteral("office-58.TSP"));

    // Where the window shows them: a box, the Source Data and Device Type fields.
    CopyRig rig;
    rig.frm.ShowBox(link::kDeviceNotFoundText, false);
    rig.frm.SetDataCaption("Loaded at 14:02:11 17.12.2026");
    rig.frm.SetDeviceCaption(link::kCannotIdentifyText);
    QCOMPARE(rig.Log(), (std::vector<std::string>{
                            "box|Tastra-Kopierprogramm für PS/2|Gerät nicht gefunden|OK"}));
    QCOMPARE(rig.frm.LblData->text(), QStringLiteral("Geladen um 14:02:11 17.12.2026"));
    QCOMPARE(rig.frm.LblDevice->text(), QStringLiteral("Das Tastra kann nicht erkannt werden"));
    // The About box's lines, from the Qt-free About text: its fixed parts only.
    rig.ClearLog();
    rig.frm.mnuAbout->trigger();
    const std::vector<std::string> about = rig.Log();
    QCOMPARE(about.size(), std::size_t(1));
    for (const char* part :
         {"box|Über|Tastra-Kopierprogramm für PS/2\\n\\n(", "\\nDatum: ",
          "\\nTechnischer Support:\\nhttps://support.tastra.example/", "\\nEs gibt KEINE GARANTIE"})
        QVERIFY2(about[0].find(part) != std::string::npos, about[0].c_str());

    // Without a translation the window shows the link's texts exactly.
    RemoveTranslations();
    for (const char* text : linkTexts)
        QCOMPARE(LinkText(text), QString::fromUtf8(text));
}

void TranslationTest::germanTranslationIsComplete() {
    QFile file(QStringLiteral(GERMAN_TS_PATH));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    int messages = 0;
    QStringList faults;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            ++messages;
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            const QString translation = xml.readElementText();
            const QString where = context + QStringLiteral(": ") + source;
            if (!type.isEmpty())
                faults << where + QStringLiteral(" is ") + type;
            else if (translation.isEmpty())
                faults << where + QStringLiteral(" has no translation");
            else if (Shape(translation) != Shape(source))
                faults << where + QStringLiteral(" becomes ") + translation;
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    QVERIFY(messages > 0);
}

QTEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
