// SPDX-License-Identifier: GPL-3.0-or-later
#include "Folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace tastra::folders {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetHomeAdvice = "or set TASTRA_HOME to a folder of your own";

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string WithoutSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

[[noreturn]] void CannotCreate(const std::string& folder, int err) {
    throw WorkingFolderError("Cannot create the working folder " + folder + ": " +
                             std::strerror(err) + ". Create it with mode 700 (mkdir -m 700 " +
                             folder + "), " + kSetHomeAdvice + ".");
}

// Creates the missing folders above `folder`, each private, as the state folders of a home are.
void CreateParents(const std::string& folder) {
    const fs::path parent = fs::path(folder).parent_path();
    std::string path;
    for (const fs::path& part : parent) {
        path = (fs::path(path) / part).string();
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            CannotCreate(folder, errno);
    }
}

// The folder, created when missing, checked as the station folder is: a folder (no link to
// one), this user's, closed to others; and writable, or no job could leave its files there.
std::string UsePrivateFolder(const std::string& given, bool createParents) {
    const std::string folder = WithoutSlash(given);
    if (createParents)
        CreateParents(folder);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        CannotCreate(folder, errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        CannotCreate(folder, errno);
    if (!S_ISDIR(st.st_mode))
        throw WorkingFolderError("The working folder " + folder +
                                 " is not a folder. Move what is there away, " + kSetHomeAdvice +
                                 ".");
    if (st.st_uid != ::getuid())
        throw WorkingFolderError("The working folder " + folder +
                                 " belongs to another user. Set TASTRA_HOME to a folder of your "
                                 "own.");
    if (st.st_mode & 077)
        throw WorkingFolderError("The working folder " + folder +
                                 " is open to other users (mode must be 0700). Close it with "
                                 "chmod 700 " +
                                 folder + ", " + kSetHomeAdvice + ".");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw WorkingFolderError("Cannot write in the working folder " + folder +
                                 ". Make it writable with chmod 700 " + folder + ", " +
                                 kSetHomeAdvice + ".");
    return WithSlash(folder);
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Nobody but its owner can put files into the folder: another user's file there could be taken
// for a working file and written into a keypad.
bool ClosedToOthers(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The programs were installed into a prefix: their companions are under its share/tastra/, not
// beside them. Such a program folder (/usr/bin, /usr/local/bin) is shared by every program of the
// system, and files left there would outlive the package, so it is never the working folder, not
// even for root, who can write it.
// Where the companions are installed, relative to `programFolder`: Padlink's libexec/tastra/
// lies a level deeper in the prefix than bin/.
const char* InstalledCompanionsOf(const std::string& programFolder) {
    const fs::path folder(WithoutSlash(programFolder));
    return folder.filename() == "tastra" && folder.parent_path().filename() == "libexec"
               ? kServiceCompanions
               : kInstalledCompanions;
}

bool InstalledPrefix(const std::string& programFolder) {
    std::error_code ec;
    return fs::is_directory(fs::path(programFolder) / InstalledCompanionsOf(programFolder), ec);
}

// The user's base folder of the kind `variable` names (XDG_STATE_HOME, XDG_DATA_HOME), else
// `fallback` below the home folder; nothing when neither is known. A relative value is invalid
// and is ignored, as the base directory rules say.
std::optional<std::string> BaseFolder(const char* variable, const char* home,
                                      const char* fallback) {
    if (variable && variable[0] == '/')
        return WithoutSlash(variable);
    if (home && home[0] == '/')
        return WithoutSlash(home) + fallback;
    return std::nullopt;
}

std::optional<std::string> StateFolder(const WorkingFolderSettings& settings) {
    const auto base = BaseFolder(settings.StateHome, settings.Home, "/.local/state");
    return base ? std::optional(*base + "/" + kStateSubfolder) : std::nullopt;
}

// Fills the missing folder `target` with the installed sample data files.
std::string FillWithSamples(const fs::path& target, const std::string& programFolder) {
    if (Exists(target))
        return {}; // the operator's own folder: never touched
    const fs::path samples = CompanionPath(programFolder, kMacrosFolder);
    std::error_code ec;
    if (!fs::is_directory(samples, ec))
        return "Cannot find the sample data files in " + samples.string();
    // Filled beside the target and renamed into place, so that a failed copy leaves no half
    // folder that would be taken for the operator's own at the next start.
    std::string temp = (target.parent_path() / ".Macros-XXXXXX").string();
    if (!::mkdtemp(temp.data()))
        return "Cannot create " + target.string() + ": " + std::strerror(errno);
    for (const fs::directory_entry& entry : fs::directory_iterator(samples, ec)) {
        if (ec || !entry.is_regular_file(ec))
            continue;
        fs::copy_file(entry.path(), fs::path(temp) / entry.path().filename(), ec);
        if (ec)
            break;
    }
    if (!ec && ::rename(temp.c_str(), target.c_str()) != 0)
        ec.assign(errno, std::generic_category());
    if (ec) {
        const std::string why = ec.message();
        fs::remove_all(temp, ec);
        // Another program that filled it at the same moment leaves a whole folder too.
        return Exists(target) ? std::string() : "Cannot create " + target.string() + ": " + why;
    }
    return {};
}

} // namespace

std::string ProgramFolderOf(const std::string& programFile) {
    const std::string folder = fs::path(programFile).parent_path().string();
    return folder.empty() ? "./" : WithSlash(folder);
}

std::string CompanionPath(const std::string& programFolder, const std::string& name) {
    const std::string beside = programFolder + name;
    if (Exists(beside))
        return beside;
    const fs::path installed =
        (fs::path(programFolder) / InstalledCompanionsOf(programFolder) / name).lexically_normal();
    return Exists(installed) ? installed.string() : beside;
}

std::string ServiceProgramPath(const std::string& programFolder, const std::string& name) {
    const std::string beside = programFolder + name;
    if (Exists(beside))
        return beside;
    const fs::path installed =
        (fs::path(programFolder) / kInstalledServiceFolder / name).lexically_normal();
    return Exists(installed) ? installed.string() : beside;
}

std::string PrepareWorkingFolder(const std::string& programFolder,
                                 const WorkingFolderSettings& settings) {
    if (settings.TastraHome && *settings.TastraHome) {
        // Padlink finds the same folder from the same setting while it runs elsewhere: a path
        // relative to where a program was started would name another folder for each.
        if (settings.TastraHome[0] != '/')
            throw WorkingFolderError(std::string("TASTRA_HOME must give the working folder's "
                                                 "full path, starting with \"/\" (it is \"") +
                                     settings.TastraHome + "\").");
        return UsePrivateFolder(settings.TastraHome, false);
    }
    if (!InstalledPrefix(programFolder) && ::access(programFolder.c_str(), W_OK | X_OK) == 0 &&
        ClosedToOthers(programFolder))
        return programFolder;
    const std::optional<std::string> state = StateFolder(settings);
    if (!state)
        throw WorkingFolderError("Cannot write in the program folder " + programFolder +
                                 " and no home folder is known (HOME is not set). Set "
                                 "TASTRA_HOME to a folder of your own.");
    return UsePrivateFolder(*state, true);
}

std::string PortWorkingFolder(const std::string& workingFolder, const std::string& key) {
    const std::string ports = WithSlash(workingFolder) + "ports";
    if (::mkdir(ports.c_str(), 0700) != 0 && errno != EEXIST)
        CannotCreate(ports, errno);
    return UsePrivateFolder(ports + "/" + key, false);
}

std::string ProvideSampleMacros(const std::string& workingFolder,
                                const std::string& programFolder) {
    return FillWithSamples(fs::path(workingFolder) / kMacrosFolder, programFolder);
}

MacrosPlaces OperatorMacros(const std::string& workingFolder,
                            const WorkingFolderSettings& settings) {
    const std::string own = WithSlash(workingFolder) + kMacrosFolder;
    const std::optional<std::string> state = StateFolder(settings);
    const bool tastraHome = settings.TastraHome && *settings.TastraHome;
    if (tastraHome || !state || WithSlash(*state) != WithSlash(workingFolder))
        return {own, ""};
    const auto data = BaseFolder(settings.DataHome, settings.Home, "/.local/share");
    if (!data)
        return {own, ""};
    return {*data + "/" + kStateSubfolder + "/" + kMacrosFolder, own};
}

std::string ProvideMacros(const MacrosPlaces& macros, const std::string& programFolder) {
    const fs::path target(macros.Folder);
    if (!Exists(target)) {
        // The data folders above it are the user's own, as the state folders are.
        std::string path;
        for (const fs::path& part : target.parent_path()) {
            path = (fs::path(path) / part).string();
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                return "Cannot create " + path + ": " + std::strerror(errno);
        }
    }
    // The operator's former folder is the operator's own: at the first start its files make the
    // new folder, samples and all, as the operator left them; only without one are the samples
    // given.
    if (macros.Former.empty() || !Exists(macros.Former))
        return FillWithSamples(target, programFolder);
    if (!Exists(target) && ::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST)
        return "Cannot create " + target.string() + ": " + std::strerror(errno);
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(macros.Former, ec)) {
        std::error_code fileEc;
        if (!entry.is_regular_file(fileEc))
            continue;
        const fs::path moved = target / entry.path().filename();
        if (Exists(moved))
            continue; // the Macros folder's file is the one used
        // Both folders lie in the home, where a rename moves the file whole; across file
        // systems it is copied first and removed once the copy is there.
        if (::rename(entry.path().c_str(), moved.c_str()) == 0)
            continue;
        if (errno != EXDEV)
            return "Cannot move " + entry.path().string() + " to " + target.string() + ": " +
                   std::strerror(errno);
        fs::copy_file(entry.path(), moved, fileEc);
        if (fileEc)
            return "Cannot move " + entry.path().string() + " to " + target.string() + ": " +
                   fileEc.message();
        fs::remove(entry.path(), fileEc);
    }
    return {};
}

} // namespace tastra::folders
