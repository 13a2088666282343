// SPDX-License-Identifier: GPL-3.0-or-later
// What Padlink and its clients share: the control message, its codes, the window title by which
// clients find the service, and the working file names in the working folder (one spelling each).
#pragma once

namespace tastra::protocol {

inline constexpr const char* kControlMessageName = "DirAZ137";
inline constexpr const char* kServiceTitle = "Padlink";

// Requests, client to service (WParam; LParam 0).
enum Request : unsigned {
    kLoadUsb = 1,
    kLoadVxd = 2,
    kReadTs = 3,
    kCopy = 4,
    kRunScript = 5,
    // How many keypads announced themselves on the port since Padlink started: a keypad
    // plugged into a live port sends 0xAA after its self-test. Answered with kAnnouncements.
    kAskAnnouncements = 6,
    // The read of request 3 at the keypad's own pace: each step follows the keypad's answer at
    // once, and a byte the keypad sends after a record it has completed breaks the read off
    // (kQuickReadBroken) instead of passing into the next record.
    kQuickRead = 7,
};

// Replies, service to every client (WParam = code, LParam = value).
enum Reply : unsigned {
    kFinished = 10,      // value 0: done; 1: answer to LoadUSB; kRunRefusedUsbTarget and
                         // kRunRefusedUsbData: run refused (PS/2 vs USB)
    kProgress = 11,      // value 0..100
    kCompare = 12,       // value 0 passed, 1 failed
    kAnnouncements = 13, // value: the count that kAskAnnouncements asked for
    // Value 0: the run in progress stopped because the port went away (a fetch failed); no
    // completion follows, so a client that knows only the codes above waits out its own limit
    // and fails, while ours ends the job at once with the port's failure.
    kPortLost = 14,
    // Value: key index | layer << 8 of a key whose record did not arrive in a full read, sent as
    // its mark goes into the data file (the mark itself names no key), so that a client can say
    // which keys are missing.
    kKeyUnread = 15,
    // Value: key index | layer << 8 of the key around whose record a quick read (kQuickRead) met
    // a byte that belongs to no record (0 for the general record), sent before the run's check
    // and completion. No data file is written: the client reads again at the keypad's pace.
    kQuickReadBroken = 16,
};

// Completion values of runs that left no result. A run is refused when the data and the port are
// of different kinds: PS/2 data for a USB keypad (11; this port is always PS/2, so Padlink never
// sends it), USB data for the PS/2 port (12).
inline constexpr long kRunRefusedUsbTarget = 11;
inline constexpr long kRunRefusedUsbData = 12;

// The four lines a data file starts with: replayed, they start the keypad, wait until it is
// quiet and erase it. The last line ends with a blank.
inline constexpr const char* kDataFileHeader = "PS2\r\nStartDev\r\nClearBuffer\r\nS BE R2 ";
// The comment line a read leaves where a key's record did not arrive. Padlink names the key to
// its clients with kKeyUnread; a mark followed by the key's index in the byte text form
// (";Error reading key 08", as earlier versions wrote it) names its key too.
inline constexpr const char* kUnreadKeyMark = ";Error reading key";

inline constexpr const char* kJobScriptFile = "cfgTSaa.txt";
inline constexpr const char* kDataFile = "CfgTSbb.txt";
inline constexpr const char* kStatusFile = "CfgTSsc.txt";
inline constexpr const char* kTestFile = "CfgTStt.txt";
inline constexpr const char* kCompareCopyFile = "cfgTScmp.txt";
inline constexpr const char* kDataTempFile = "CfgTSbb.~TS";
inline constexpr const char* kReadScriptFile = "ReadTS.txt";
// Held (flock) by a client for the length of each job it runs through Padlink, so that two
// programs never take each other's replies or restart each other's runs. It lives in the station
// folder, which every program that talks to one Padlink shares, whatever its working folder.
inline constexpr const char* kJobLockFile = "CfgTSjob.lck";
// The title of the window by which a program shows, for as long as it lives, that it uses
// Padlink: a program closes Padlink only when no other program's such window is left.
inline constexpr const char* kServiceUserTitle = "Padlink user";

} // namespace tastra::protocol
