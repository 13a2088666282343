// SPDX-License-Identifier: GPL-3.0-or-later
#include "Folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
bool InstalledPrefix(const std::string& programFolder) {
    std::error_code ec;
    return fs::is_directory(fs::path(programFolder) / kInstalledCompanions, ec);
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
        (fs::path(programFolder) / kInstalledCompanions / name).lexically_normal();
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
    // A relative XDG_STATE_HOME is invalid and is ignored, as the base directory rules say.
    std::string state;
    if (settings.StateHome && settings.StateHome[0] == '/')
        state = settings.StateHome;
    else if (settings.Home && settings.Home[0] == '/')
        state = WithoutSlash(settings.Home) + "/.local/state";
    else
        throw WorkingFolderError("Cannot write in the program folder " + programFolder +
                                 " and no home folder is known (HOME is not set). Set "
                                 "TASTRA_HOME to a folder of your own.");
    return UsePrivateFolder(WithoutSlash(state) + "/" + kStateSubfolder, true);
}

std::string PortWorkingFolder(const std::string& workingFolder, const std::string& key) {
    const std::string ports = WithSlash(workingFolder) + "ports";
    if (::mkdir(ports.c_str(), 0700) != 0 && errno != EEXIST)
        CannotCreate(ports, errno);
    return UsePrivateFolder(ports + "/" + key, false);
}

std::string ProvideSampleMacros(const std::string& workingFolder,
                                const std::string& programFolder) {
    const fs::path target = fs::path(workingFolder) / kMacrosFolder;
    if (Exists(target))
        return {}; // the operator's own folder: never touched
    const fs::path samples = CompanionPath(programFolder, kMacrosFolder);
    std::error_code ec;
    if (!fs::is_directory(samples, ec))
        return "Cannot find the sample data files in " + samples.string();
    // Filled beside the target and renamed into place, so that a failed copy leaves no half
    // folder that would be taken for the operator's own at the next start.
    std::string temp = (fs::path(workingFolder) / ".Macros-XXXXXX").string();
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

} // namespace tastra::folders
