// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinkTexts.h"

#include <Translations.h>

#include <QCoreApplication>

namespace tastra::copy {

namespace {

// Every fixed text of link/ and of CopyCommands that reaches a window: a box, the Source Data and
// Device Type fields, the device field of the dialog, a tooltip, a file dialog. They are written
// out here because lupdate reads only literals; a test checks each against the link's own
// constant. A text that ends in a blank or a colon is also the start of longer ones.
constexpr const char* kLinkTexts[] = {
    // The jobs' failures (link/Jobs.h).
    QT_TRANSLATE_NOOP("link", "Device Not Found"),
    QT_TRANSLATE_NOOP("link", "Cannot identify Tastra"),
    QT_TRANSLATE_NOOP("link",
                      "Cannot overwrite existing macro, new macro is for another Tastra keyboard "
                      "type"),
    QT_TRANSLATE_NOOP("link", "Read failed"),
    QT_TRANSLATE_NOOP("link", "Write failed"),
    QT_TRANSLATE_NOOP("link", "Cannot open"),
    QT_TRANSLATE_NOOP("link", "Cannot save"),
    QT_TRANSLATE_NOOP("link", "Cannot keep the comparison copy"),
    QT_TRANSLATE_NOOP("link", "Cannot compare"),
    QT_TRANSLATE_NOOP("link", "The source data could not be put back into the working data file"),
    QT_TRANSLATE_NOOP("link", "The first read could not be put back into the working data file"),
    QT_TRANSLATE_NOOP("link", "The two reads of the keypad differ"),
    // The link's own (link/ServiceLink.h, ServiceLink.cpp, WorkingData).
    QT_TRANSLATE_NOOP("link", "Another program is using the keypad"),
    QT_TRANSLATE_NOOP("link", "The keypad did not take all of the data"),
    QT_TRANSLATE_NOOP("link", "Cannot protect/unprotect Tastra keyboard"),
    QT_TRANSLATE_NOOP("link", "Cannot protect/unprotect Tastra keyboard, continue?"),
    QT_TRANSLATE_NOOP("link", "Disconnect or Error in service 6"),
    QT_TRANSLATE_NOOP("link", "Cannot register windows message"),
    QT_TRANSLATE_NOOP("link", "Cannot load PS/2 driver Portgate.VxD"),
    QT_TRANSLATE_NOOP("link", "Cannot copy PS/2 to USB"),
    QT_TRANSLATE_NOOP("link", "Cannot copy USB to PS/2"),
    QT_TRANSLATE_NOOP("link", "Timed Out...."),
    QT_TRANSLATE_NOOP("link", "Another job of this program is still running"),
    QT_TRANSLATE_NOOP("link", "Padlink has not finished the last job yet"),
    QT_TRANSLATE_NOOP("link", "Padlink ended during the read (closed or killed)"),
    QT_TRANSLATE_NOOP("link", "Padlink ended during the write (closed or killed)"),
    QT_TRANSLATE_NOOP("link", "Data file has been deleted, cannot save"),
    QT_TRANSLATE_NOOP("link", "Data file has been deleted, cannot compare"),
    QT_TRANSLATE_NOOP("link", "Error Reading Data"),
    QT_TRANSLATE_NOOP("link",
                      "The working data file was changed by another program; read or open the "
                      "source again"),
    QT_TRANSLATE_NOOP("link",
                      "Error, cannot perform file copy necessary for comparison.\nPerhaps the "
                      "file cfgTScmp.txt is in use?"),
    QT_TRANSLATE_NOOP("link", "Loaded at "),
    QT_TRANSLATE_NOOP("link", "Incomplete read: "),
    QT_TRANSLATE_NOOP("link", "Error opening file. "),
    QT_TRANSLATE_NOOP("link", "Error saving file. "),
    QT_TRANSLATE_NOOP("link", "Cannot find file "),
    QT_TRANSLATE_NOOP("link", "Cannot use the lock file "),
    QT_TRANSLATE_NOOP("link", "Cannot read the working data file "),
    QT_TRANSLATE_NOOP("link", "Cannot remove the old data file "),
    // The file dialogs.
    QT_TRANSLATE_NOOP("link", "Select a keyboard data file"),
    QT_TRANSLATE_NOOP("link", "Save keyboard data as...."),
    QT_TRANSLATE_NOOP("link", "Tastra keyboard files (*.TSP)|*.TSP|All files (*.*)|*.*"),
    // The windows' commands (copy/CopyCommands.cpp).
    QT_TRANSLATE_NOOP("link", "No Device Found"),
    QT_TRANSLATE_NOOP("link",
                      "The source data could not be put back after the comparison.\nThe data "
                      "now loaded is that of the last keypad compared, not the source.\nRead or "
                      "open the source again before writing."),
    QT_TRANSLATE_NOOP("link", "Pass"),
    QT_TRANSLATE_NOOP("link", "Fail"),
};

} // namespace

QString LinkText(std::string_view text) {
    return ui::TranslatedCoreText(kLinkContext, text, kLinkTexts);
}

} // namespace tastra::copy
