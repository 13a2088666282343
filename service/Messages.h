// SPDX-License-Identifier: GPL-3.0-or-later
// The service's own message texts, exactly as users and clients see them (trailing blanks
// included), and the fixed device path names.
#pragma once

namespace tastra::service {

inline constexpr const char* kCaption = "DirAZ";

inline constexpr const char* kTextCloseHandleFailed = "CloseHandle Failed ";
inline constexpr const char* kTextCantLoad = "Can't load Portgate.VXD";
inline constexpr const char* kTextInvalidHandle = "Invalid handle value ";
inline constexpr const char* kTextUnloadFailed = "Unload VxD Failed ";
inline constexpr const char* kTextFetchFailed = "Disconnect or Error in service 6";
inline constexpr const char* kTextSendFailed = "Error in call to VxD service 3";

// The result writer's reports of a run.
inline constexpr const char* kTextKeyReadFailed = "Failed reading key data";
inline constexpr const char* kTextGenReadFailed = "Failed reading general data";
inline constexpr const char* kTextTestFailed = "Failed on Test";
inline constexpr const char* kTextDataFileFailed = "Failed writing data file";
// A load frame whose answers did not all come: the keypad holds part of the data at most.
inline constexpr const char* kTextLoadFailed = "Failed loading keypad data";

// A script word the interpreter cannot carry out (an R, T or W without its decimal number, a
// comparison or a key record too long for its buffer); the word follows the text.
inline constexpr const char* kTextBadScriptCommand = "Invalid script command ";

// Refusals of requests that would not fit the driver's buffers.
inline constexpr const char* kTextFrameTooLong = "Frame too long for the port buffer";
inline constexpr const char* kTextQueueTooLong = "Too many steps for the command queue";

// The diagnostic console's refusals of typed bytes.
inline constexpr const char* kConsoleCaption = "Download";
inline constexpr const char* kTextBadGenData = "bad data";
inline constexpr const char* kTextBadKeyData = "bad data ";
// The most bytes the box takes follows the text.
inline constexpr const char* kTextConsoleTooManyBytes =
    "Too many bytes for the command queue: at most ";

} // namespace tastra::service
