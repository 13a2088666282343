// SPDX-License-Identifier: GPL-3.0-or-later
// The two folders of an installation. The program folder is where the programs are; their
// read-only companions (the read script, readme.rtf, the sample Macros) lie beside them in the
// build tree and under share/tastra/ of an install prefix. The working folder holds the working
// files that Padlink and the link exchange; a user who cannot write the program folder gets one
// of their own. Standard library and POSIX only.
#pragma once

#include <stdexcept>
#include <string>

namespace tastra::folders {

// The installed companions, relative to the program folder (bin/ of the prefix).
inline constexpr const char* kInstalledCompanions = "../share/tastra/";
// Padlink, which only the other programs start, is installed in libexec/tastra/ of the prefix:
// its folder relative to bin/, and the companions relative to its folder.
inline constexpr const char* kInstalledServiceFolder = "../libexec/tastra/";
inline constexpr const char* kServiceCompanions = "../../share/tastra/";
// The working folder below the user's state folder.
inline constexpr const char* kStateSubfolder = "tastra";
inline constexpr const char* kMacrosFolder = "Macros";

// A working folder that cannot be used; the text names the folder and what to do.
class WorkingFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder of `programFile` with a trailing "/"; "./" when the name has no folder.
std::string ProgramFolderOf(const std::string& programFile);

// The path of the companion `name` of the programs in `programFolder`: beside them when it is
// there, else the installed copy when that is there, else beside them (where it was looked for
// first, for the messages that name it).
std::string CompanionPath(const std::string& programFolder, const std::string& name);

// The path of the program `name` that only other programs start (Padlink), for the programs in
// `programFolder`: beside them when it is there (the build tree), else in the prefix's
// libexec/tastra/ when it is there, else beside them (for the messages that name it).
std::string ServiceProgramPath(const std::string& programFolder, const std::string& name);

// The environment the working folder is chosen from, as `main` read it (null when unset).
struct WorkingFolderSettings {
    const char* TastraHome = nullptr; // TASTRA_HOME
    const char* StateHome = nullptr;  // XDG_STATE_HOME
    const char* Home = nullptr;       // HOME
    const char* DataHome = nullptr;   // XDG_DATA_HOME, for the operators' own files
};

// The working folder with a trailing "/", ready for use: TASTRA_HOME when set (it must be a full
// path); else the program folder when this user owns it, can write it and nobody else can;
// else $XDG_STATE_HOME/tastra
// (~/.local/state/tastra), created with mode 0700 on first use. A folder other than the program
// folder must be this user's own, closed to others and writable, as the station folder is.
// Throws WorkingFolderError when no usable folder can be had; nothing is written then.
std::string PrepareWorkingFolder(const std::string& programFolder,
                                 const WorkingFolderSettings& settings);

// The working folder of a port that has one of its own: `workingFolder`ports/`key`/, made (mode
// 0700, as `ports` too) when missing and checked as the working folder is. Throws
// WorkingFolderError.
std::string PortWorkingFolder(const std::string& workingFolder, const std::string& key);

// Gives the working folder a Macros folder holding the installed sample data files, when it has
// none. The folder appears whole or not at all. Returns "" or the reason it could not be made.
std::string ProvideSampleMacros(const std::string& workingFolder, const std::string& programFolder);

// Where the operators keep their own factory files (Factorypad's Macros folder).
struct MacrosPlaces {
    std::string Folder; // the Macros folder, without a trailing "/"
    std::string Former; // the folder earlier versions kept them in, "" when there was none
};

// The Macros folder that goes with `workingFolder` (as PrepareWorkingFolder chose it from
// `settings`): the working folder's own when that is TASTRA_HOME or a program folder; when it
// is the state folder, the user's data folder $XDG_DATA_HOME/tastra/Macros
// (~/.local/share/tastra/Macros), since the operators' files are documents and not working
// files, with the state folder's Macros as the former one.
MacrosPlaces OperatorMacros(const std::string& workingFolder,
                            const WorkingFolderSettings& settings);

// Makes `macros.Folder` ready for Factorypad (its parent folders private, as the data folders of
// a home are). With a former folder, each of its files that the Macros folder lacks is moved into
// it, so that the operators' earlier files are found there as they left them (of a name in both,
// the Macros folder's file is the one used and the former one stays where it is); without one, a
// missing Macros folder is made with the installed sample data files. Returns "" or the reason
// something could not be done.
std::string ProvideMacros(const MacrosPlaces& macros, const std::string& programFolder);

} // namespace tastra::folders
