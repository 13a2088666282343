// SPDX-License-Identifier: GPL-3.0-or-later
// The link's work on its text files: the hexadecimal values of a record line, keypad identity, the
// comparison of two data files, the protection bits, the checks of a read's result and of a file
// before it is written into a keypad, and replacing a file so that a failure leaves the old one
// whole. No state; the operations that report through the link's error text wrap these.
#pragma once

#include <KeypadIdentity.h>
#include <RegularFile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tastra::protocol {
struct KeypadListing;
}

namespace tastra::link {

// Refusals of ReadDataFile beside the errno values, which are positive.
using files::kNotRegularFile;
using files::kTooLarge;

// Reads a whole file that is taken as keypad data, as files::ReadRegularFile reads a regular
// file of at most protocol::kMaxScriptBytes bytes (a folder gives EISDIR). Returns 0, the errno
// of a failure or one of the refusals above; `content` is empty after a failure.
int ReadDataFile(const std::string& path, std::string& content);
// What follows a file's name for a refusal of ReadDataFile ("is not a regular file"); "" for an
// errno value.
std::string RefusalText(int error);

// A hash of a data file's content (64-bit FNV-1a), to notice that another program replaced it.
std::uint64_t ContentFingerprint(std::string_view content);

// The values of the first line (part of at most 254 characters) of a file read as by
// ReadDataFile that begins with `key`, read by position (protocol::FirstRecordValues: after the
// key and one more character, groups of three characters read as hexadecimal, an unreadable group
// giving 0), at most `max` of them. 0 when the file cannot be read or no line matches.
std::int32_t ReadHexValues(const std::string& fileName, std::string_view key,
                           std::vector<std::uint8_t>& values, std::int32_t max);

// The keypad type by model code; "" for codes without a name.
std::string TypeName(std::uint8_t model);

// The identity ("58-keys, rev 01.0A" as it shows) from the values of a "GetGen" capture
// (fromCapture) or a data file's "SetGen" line; nothing when the values are not a valid record of
// that kind.
std::optional<protocol::KeypadIdentity> IdentityFromValues(const std::vector<std::uint8_t>& values,
                                                           bool fromCapture);

// The system error number that the suite's messages use for an errno value: the numbers of the
// save error table where there is a counterpart, else 10000 + errno.
std::uint32_t SystemErrorFromErrno(int err);

// The text that "Error saving file. " is followed by for a system error number; 112 (disk
// full) counts as 39; "" for numbers without a text.
std::string SaveErrorText(std::uint32_t systemError);

// Whose file is written: a working file is private to the user (0600 whatever an older copy's
// mode); a file of the user's (a saved .TSP file) gets the usual permissions, or keeps its own.
enum class FileUse { Working, User };

// Copies `from` (read as by ReadDataFile) over `to`: the copy is written to a temporary file in
// `to`'s folder and renamed over `to`, so `to` is either the old file or the whole copy. A `to`
// that exists but may not be written is not replaced. Returns 0 or the errno of the failure.
int CopyFileReplacing(const std::string& from, const std::string& to,
                      FileUse use = FileUse::Working);
// The same for a text held in memory.
int WriteFileReplacing(const std::string& path, std::string_view content,
                       FileUse use = FileUse::Working);
// Whether a file of the user's could be saved as `path` now, as WriteFileReplacing would save
// it: a file that exists may be replaced, and a file can be made beside it under the temporary
// name the save uses (the folder exists and can be written, the names are not too long). Returns
// 0 or the errno of what would fail; leaves nothing behind.
int CheckSavable(const std::string& path);
// What a save of `path` that failed with `err` says: "Error saving file. " and the save error
// text (SaveErrorText; "Path Not Found." for a folder that is missing), or the system's own text
// for the errors that have none ("File name too long").
std::string SaveFailureText(int err, const std::string& path);
// Gives the owner write permission (clears the read-only attribute). Returns 0 or errno.
int MakeWritable(const std::string& path);

// `name` with ".TSP" appended when its file name (the folders not counted) has no ".".
std::string WithDataFileExtension(const std::string& name);

// Whether two lines of data files say the same to Padlink: the keyword (up to the first blank)
// exactly, as Padlink takes only "SetKey" for a key load; the values of a SetGen, SetKey or
// SetLayer line in either letter case, as Padlink reads hexadecimal digits (the protection step
// writes FlagG in upper case where a read writes lower case); any other line exactly. Blanks
// always count.
bool SameDataLine(std::string_view a, std::string_view b);

// A data file as a comparison takes it: the records its replay loads, one to a line as a keypad
// read writes them (protocol::ReplayedDataFile), so that a file compares equal to the keypad it
// was written into whatever its layout; a file Padlink would not replay whole, as it stands.
std::string ComparableText(std::string_view content);

enum class CompareResult { Match, Mismatch, CannotOpen };
// Compares the significant lines of the ComparableText of two data files, read as
// protocol::DataFileLines reads them
// (CR LF, LF and CR CR LF end a line alike), leaving out those that begin with "SetLayer" and
// empty ones; lines compare as SameDataLine. A file that ReadDataFile refuses cannot be opened.
CompareResult CompareDataFiles(const std::string& copyFile, const std::string& dataFile);

// Why a data file's line ends would make Padlink replay it otherwise than the suite reads it
// ("line 5 holds a carriage return without a line feed"); "" when they would not.
std::string LineEndFault(std::string_view content);

// The temporary file beside `fileName` for the protection rewrite: the file name up to and
// including its last "." followed by "~TS" ("CfgTSbb.~TS"), or the name + ".~TS" when it has
// no "."; always in the same folder.
std::string ProtectTempName(const std::string& fileName);

enum class ProtectResult { Done, CannotOpen, CannotWrite, BadFlagValue };
// Sets (protect) or clears the keyboard-protection bits 0x60 of FlagG in every line that begins
// with "SETGEN" in any letter case: its 8th and 9th characters, rewritten in upper-case digits.
// Every other byte stays. The file is replaced with one rename; on any failure, and when such a
// line has no two hexadecimal digits there, it is left as it was. The file is made writable for
// its owner just before the rename; `writableError` receives 0 or the errno of that step, which
// does not stop the rewrite.
ProtectResult RewriteProtectFlags(const std::string& fileName, bool protect, int& writableError);

// What a full read (one general record, then every key in ascending index, each layer-1 record
// whose flags announce a layer-2 record followed by "SetLayer 02", that record and, before the
// next key, "SetLayer 01") could not have written into `listing`: a key out of order or beyond
// the model's keys, a layer line or layer-2 record out of place, an unprogrammed key's record.
// "" when it could. The end bytes of key records are not judged: a keypad sends what it sends.
std::string FullReadFault(const protocol::KeypadListing& listing);

// A key that a read could not read.
struct UnreadKey {
    std::uint8_t Key = 0; // column × 8 + row
    int Layer = 1;
    bool operator==(const UnreadKey&) const = default;
};

// The keys whose records a read's data file lacks, each once: those Padlink reported for the
// marks it left in their place (protocol::kUnreadKeyMark, protocol::kKeyUnread), in the order it
// reported them, then those whose mark is followed by the key's index, in the order of the file,
// each on the layer that the SetLayer line before it selected. Marks without an index beyond
// the reported keys name no key.
std::vector<UnreadKey> UnreadKeys(std::string_view content,
                                  const std::vector<UnreadKey>& reported = {});

// The keys named as the differences name them, separated by "; ": "key 8 (column 1, row 0),
// layer 1; key 9 (column 1, row 1), layer 2". Past the first `named` keys only their number is
// given ("; and 5 more").
std::string UnreadKeysText(const std::vector<UnreadKey>& keys, std::size_t named);

// What a keypad read left out or brought back damaged, judged from the data file it wrote: ""
// when the first "SetGen" line holds the seven values of a general record ending with 0xB8, no
// line reports a key that could not be read (protocol::kUnreadKeyMark), the file reads as a
// data file (protocol::ParseDataFile) and FullReadFault finds nothing; otherwise the missing
// parts, for example "the general record is missing, 3 keys could not be read: key 8 (column 1,
// row 0), layer 1; ..." (the keys named as UnreadKeys names them with `reported`, each counted
// once, with the marks that name none), or "the data read is damaged: " and the first fault
// found.
std::string MissingFromRead(std::string_view content, const std::vector<UnreadKey>& reported = {});

// A read's data file kept as a partial read: the marks of the keys it could not read taken out,
// and those keys listed in a comment line at its head ("; Partial read: 1 key could not be read:
// key 8 (column 1, row 0), layer 1"), so that it opens, shows, compares and writes as the keys
// that did arrive. Nothing when the read left out more than named keys (the general record, a
// mark that names no key), read every key, or brought back damaged data.
std::optional<std::string> PartialReadText(std::string_view content,
                                           const std::vector<UnreadKey>& reported = {});

} // namespace tastra::link
