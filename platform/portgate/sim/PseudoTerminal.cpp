// SPDX-License-Identifier: GPL-3.0-or-later
#include "PseudoTerminal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tastra::portgate {

namespace {

[[noreturn]] void Fail(PseudoTerminal& terminal, const std::string& what, int error) {
    // Closes whichever of the two descriptors is non-negative before throwing.
    for (int fd : {terminal.Slave, terminal.Master})
        if (fd >= 0)
            ::close(fd);
    throw TerminalError("cannot open a pseudo-terminal: " + what + " (" + std::strerror(error) +
                        ")");
}

} // namespace

PseudoTerminal OpenPseudoTerminal(int slaveFlags) {
    PseudoTerminal terminal;
    // A non-blocking master lets reads and writes return EAGAIN instead of waiting.
    terminal.Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal.Master < 0)
        Fail(terminal, "posix_openpt", errno);
    char name[PATH_MAX];
    // One message covers all three calls.
    if (::grantpt(terminal.Master) != 0 || ::unlockpt(terminal.Master) != 0 ||
        ::ptsname_r(terminal.Master, name, sizeof name) != 0)
        Fail(terminal, "grantpt", errno);
    terminal.Path = name;
    // The slave stays open, with the caller's flags added, to set the mode now and to keep the
    // terminal up.
    terminal.Slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | slaveFlags);
    termios mode{};
    if (terminal.Slave < 0 || ::tcgetattr(terminal.Slave, &mode) != 0)
        Fail(terminal, terminal.Path, errno);
    ::cfmakeraw(&mode);
    if (::tcsetattr(terminal.Slave, TCSANOW, &mode) != 0)
        Fail(terminal, "raw mode for " + terminal.Path, errno);
    return terminal;
}

int WriteToHost(int master, std::vector<std::uint8_t>& out) {
    std::size_t done = 0;
    int failure = 0;
    while (done < out.size()) {
        // Writes as much as the terminal takes.
        const ssize_t n = ::write(master, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full terminal (EAGAIN) is no failure; a write of 0 bytes counts as EIO.
        if (n == 0 || errno != EAGAIN)
            failure = n < 0 ? errno : EIO;
        break;
    }
    // Written bytes leave out, the rest waits. Example: 10 bytes, 6 written, then EAGAIN: 4 remain
    // and 0 is returned.
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(done));
    return failure;
}

} // namespace tastra::portgate
