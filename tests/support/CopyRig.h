// SPDX-License-Identifier: GPL-3.0-or-later
// Mirrorpad's and Factorypad's windows against the link in virtual time, on Padlink's real core
// and the simulated keypad (CoreWindowRig) or on a played Padlink with a few played keypads
// (WindowRig, for replies the core cannot be made to give), while everything the user would see
// (boxes, questions, beeps, file dialogs, the progress bar) goes through the real Qt side into a
// UI log.
#pragma once

#include <CoreBridge.h>
#include <FakeLinkEnvironment.h>

#include <CopyFrm.h>
#include <Notifier.h>
#include <ProgressFrm.h>
#include <ServiceLink.h>

#include <QCoreApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tastra::copy::testing {

using link::testing::FakeLinkEnvironment;
using link::testing::ReadWhole;
using link::testing::TempFolder;
using link::testing::WriteWhole;

// A keypad on the played port: its model code and its programming as a data file.
struct PlayedKeypad {
    int Model = 4;
    std::string Data;
};

inline std::string DataFileFor(int model, const std::string& keys) {
    char gen[64];
    std::snprintf(gen, sizeof gen, "SetGen 0a 05 %02x 00 01 0a b8", model);
    return std::string("PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 \r\n") + gen + "\r\nSetLayer 01" +
           keys;
}

// Padlink and its port as the windows see them through the link, in virtual time, played by
// hand for the window tests that need what the real core cannot be made to give: a driver that
// does not load, a read that never completes, a keypad of an unnamed model, a hook in the middle
// of a job. It differs from the core in one known way: with no keypad plugged in (Plugged = -1)
// it completes the identification at once with a " timeout" status, where the core's general
// read has no time limit and the link's own wait ends it after ten seconds ("Timed Out....").
class PlayedEnvironment final : public FakeLinkEnvironment {
public:
    explicit PlayedEnvironment(std::filesystem::path folder)
        : FakeLinkEnvironment(std::move(folder)) {
        WriteWhole(Folder / "Padlink", "");
        OnRequest = [this](link::WParam request) { Play(request); };
    }

    std::vector<PlayedKeypad> Keypads;
    int Plugged = 0;           // index into Keypads; -1: no keypad
    bool DriverAnswers = true; // request 2 is confirmed
    bool ReadAnswers = true;   // request 3 completes
    // Runs just before the completion of each read (request 3).
    std::function<void()> BeforeReadDone;
    // Runs halfway through each read and write, where the program would process the user's
    // input while it waits.
    std::function<void()> DuringJob;

private:
    void Halfway() {
        if (DuringJob)
            DuringJob();
    }

    PlayedKeypad* Attached() {
        return Plugged >= 0 && Plugged < static_cast<int>(Keypads.size()) ? &Keypads[Plugged]
                                                                          : nullptr;
    }

    void Play(link::WParam request) {
        const auto file = [this](const char* name) { return Folder / name; };
        switch (request) {
        case 2:
            if (DriverAnswers)
                ReplyNow(10, 0);
            break;
        case 5: // the identify script: the general record lands in the status file
            ReplyAt(NowMs + 400, 10, 0, [this, file] {
                std::string status = "\r\nStartDev\r\nClearBuffer\r\nGetGen";
                if (const PlayedKeypad* keypad = Attached()) {
                    char values[48];
                    std::snprintf(values, sizeof values, " b8 0a 05 %02x 00 01 0a b8",
                                  keypad->Model);
                    status += values;
                } else {
                    status += "\r\n timeout";
                }
                WriteWhole(file("CfgTSsc.txt"), status + "\r\n-1");
            });
            break;
        case 3: // read the keypad into the working data file
            if (!ReadAnswers)
                break;
            ReplyAt(NowMs + 800, 11, 50, [this] { Halfway(); });
            ReplyAt(NowMs + 1500, 10, 0, [this, file] {
                if (BeforeReadDone)
                    BeforeReadDone();
                if (const PlayedKeypad* keypad = Attached())
                    WriteWhole(file("CfgTSbb.txt"), keypad->Data);
            });
            break;
        case 4: // program the keypad from the working data file
            ReplyAt(NowMs + 800, 11, 50, [this] { Halfway(); });
            ReplyAt(NowMs + 1500, 10, 0, [this, file] {
                if (PlayedKeypad* keypad = Attached())
                    keypad->Data = ReadWhole(file("CfgTSbb.txt"));
            });
            break;
        default:
            break;
        }
    }
};

// What every rig of the program's two windows has: a program folder of its own, the UI log in
// it, and the dialog, which the rig scripts once a command has shown it.
struct RigBase {
    explicit RigBase(ui::NotifierMode mode) : notifier(mode, dir.Path() / "ui.log") {}

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadWhole(dir.Path() / "ui.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void ClearLog() const { WriteWhole(dir.Path() / "ui.log", ""); }
    std::filesystem::path File(const char* name) const { return dir.Path() / name; }

    // Runs `inDialog` once the dialog has been shown modally by the next command; it must end
    // the dialog. Returns a flag that tells whether the dialog was shown at all.
    std::shared_ptr<bool> OnDialog(std::function<void(TFrmProgress&)> inDialog) {
        auto shown = std::make_shared<bool>(false);
        QTimer::singleShot(0, dlg, [this, shown, inDialog] {
            if (!dlg->isVisible())
                return;
            *shown = true;
            inDialog(*dlg);
        });
        return shown;
    }
    // The command has returned: a dialog it did not show must not be scripted later.
    static void Settle() { QCoreApplication::processEvents(); }

    TempFolder dir;
    ui::Notifier notifier;
    TFrmProgress* dlg = nullptr; // owned by the main window
};

// The program's two windows as main creates them, on a played service. `Window` is the
// program's main window and `Flavour` its flavour of the link: Mirrorpad's TFrmCopy with the
// copy flavour, or Factorypad's with the factory flavour.
template <class Window, const link::LinkFlavour& Flavour = link::kCopyFlavour>
struct WindowRig : RigBase {
    // In Windows mode boxes and file dialogs are really shown; the UI log stays empty.
    explicit WindowRig(std::string programFile = {},
                       ui::NotifierMode mode = ui::NotifierMode::LogOnly)
        : RigBase(mode), env(dir.Path()), link(env, Flavour),
          frm(link, notifier, programFile.empty() ? env.ProgramFile() : programFile) {
        env.Link = &link;
        dlg = new TFrmProgress(frm.Commands, &frm, notifier);
        frm.SetProgressForm(dlg);
        env.Keypads = {{4, DataFileFor(4, "\r\nSetKey 09 00 00 02 00 1c 32 b5")},
                       {4, DataFileFor(4, "")},
                       {2, DataFileFor(2, "")},
                       {9, DataFileFor(9, "")}};
    }

    PlayedEnvironment env;
    link::ServiceLink link;
    Window frm;
};

// The program's two windows on Padlink's real core and the simulated keypad, in virtual time:
// the core's replies reach the main window's window procedure, as the station brings them. The
// port has `demo` (58 keys, programmed) plugged in and `blank` beside it.
template <class Window, const link::LinkFlavour& Flavour = link::kCopyFlavour>
struct CoreWindowRig : RigBase {
    explicit CoreWindowRig(ui::NotifierMode mode = ui::NotifierMode::LogOnly)
        : RigBase(mode), env(dir.Path()), link(env, Flavour),
          frm(link, notifier, env.ProgramFile()) {
        env.ClientWindow = [this](link::MessageId msg, link::WParam w, link::LParam l) {
            frm.WndProc(msg, w, l);
        };
        dlg = new TFrmProgress(frm.Commands, &frm, notifier);
        frm.SetProgressForm(dlg);
    }

    harness::CoreBridge env;
    link::ServiceLink link;
    Window frm;
};

using CopyRig = WindowRig<TFrmCopy>;
using CopyCoreRig = CoreWindowRig<TFrmCopy>;

// Draws `widget` into folder/name as PNG for the README's screenshots; prints the file's name.
inline bool SaveScreenshot(QWidget* widget, const QString& folder, const char* name) {
    QCoreApplication::processEvents();
    const QString file = folder + "/" + name;
    if (!widget->grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

} // namespace tastra::copy::testing
