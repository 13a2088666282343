// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra bridge flash [PATH]`: the suite's bridge firmware into an ATmega328P board through the
// board's own bootloader, with avrdude; then the board is opened and must greet with the version
// flashed.
#include "BridgeCommands.h"

#include <BridgePort.h>
#include <BridgeProtocol.h>
#include <Folders.h>
#include <SerioPort.h>
#include <SystemEnvironment.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tastra::tools {

namespace {

namespace fs = std::filesystem;

// The image beside the programs in a build tree, under share/tastra/ when installed.
constexpr const char* kImageName = "bridge/tastra-bridge-atmega328p.hex";
// Today's bootloader (Uno, newer Nano), then the one older Nanos and many clones still have.
constexpr int kBootloaderBauds[] = {115200, 57600};

[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "tastra: bridge flash: " << message << "\n";
    throw CLI::RuntimeError(1);
}

std::string FirmwareVersion() {
    return std::to_string(TB_VERSION_MAJOR) + "." + std::to_string(TB_VERSION_MINOR);
}

portgate::PortSetting SerialSetting(const std::string& device) {
    portgate::PortSetting setting;
    setting.Kind = portgate::PortKind::kSerial;
    setting.Device = device;
    setting.Baud = static_cast<int>(TB_BAUD);
    return setting;
}

// The board's device: the one named, else TASTRA_PORT's serial device, else the only USB serial
// device there is.
std::string ChooseDevice(const std::string& named, const portgate::PortSetting& setting) {
    if (!named.empty())
        return named;
    if (setting.Kind == portgate::PortKind::kSerial && !setting.Device.empty())
        return setting.Device.string();
    const std::vector<fs::path> found = portgate::SerialDevices();
    if (found.empty())
        Fail("no USB serial device is plugged in: plug the board in, or name its device "
             "(tastra bridge flash /dev/ttyUSB0)");
    if (found.size() > 1) {
        std::string list;
        for (const fs::path& device : found)
            list += "\n  " + device.string();
        Fail("several serial devices are plugged in; name the board's (tastra bridge flash "
             "PATH):" +
             list);
    }
    return found.front().string();
}

// Runs avrdude with `args` as they are, no shell between; its output is ours. The exit status,
// or -1 when it did not start (`startError` says why).
int RunAvrdude(const std::vector<std::string>& args, int& startError) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("avrdude"));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The child reports a failed exec through a pipe that a successful one closes.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        startError = errno;
        return -1;
    }
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0) {
        startError = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        ::execvp("avrdude", argv.data());
        const int error = errno;
        (void)!::write(pipeFds[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int error = 0;
    ssize_t n;
    while ((n = ::read(pipeFds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof error)) {
        startError = error;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Flash(const std::string& named, const std::string& givenImage,
           const portgate::PortSetting& setting) {
    const std::string device = ChooseDevice(named, setting);
    const std::string image =
        givenImage.empty() ? folders::CompanionPath(
                                 folders::ProgramFolderOf(link::RunningProgramFile()), kImageName)
                           : givenImage;
    if (!fs::is_regular_file(image))
        Fail(givenImage.empty()
                 ? "the bridge firmware is not installed (no " + image +
                       "); it is built when the AVR compiler is installed (gcc-avr, avr-libc)"
                 : image + ": no such file");
    // A port that another program holds, or that this user may not use, fails here with its
    // fix rather than somewhere in avrdude's output.
    const portgate::PortSetting bridge = SerialSetting(device);
    portgate::SerioPort::Opening tty = portgate::SerioPort::OpenDevice(bridge, "/sys");
    if (tty.fd < 0)
        Fail(tty.reasons.front());
    portgate::SerioPort::CloseOpened(tty.fd, bridge);

    std::cout << "flashing Tastra bridge firmware " << FirmwareVersion()
              << " into an ATmega328P board (Arduino Nano/Uno) on " << device << "\n"
              << "  image " << image << "\n";
    bool flashed = false;
    for (int baud : kBootloaderBauds) {
        if (baud != kBootloaderBauds[0])
            std::cout << "no bootloader answered at " << kBootloaderBauds[0]
                      << " baud; trying the older bootloader at " << baud << " baud\n";
        int startError = 0;
        const int status = RunAvrdude({"-p", "atmega328p", "-c", "arduino", "-P", device, "-b",
                                       std::to_string(baud), "-D", "-U", "flash:w:" + image + ":i"},
                                      startError);
        if (status < 0)
            Fail(startError == ENOENT
                     ? "avrdude is not installed (sudo apt-get install avrdude)"
                     : "cannot run avrdude: " + std::string(std::strerror(startError)));
        if (status == 0) {
            flashed = true;
            break;
        }
    }
    if (!flashed)
        Fail("avrdude could not flash the board on " + device +
             " at 115200 or 57600 baud: is it an ATmega328P board with its bootloader? A board "
             "without automatic reset needs its reset button pressed as avrdude starts");

    std::cout << "flashed; waiting for the bridge to greet\n";
    portgate::BridgeOpening opening = portgate::OpenBridge(bridge, {});
    if (opening.Fd < 0)
        Fail("the board was flashed but does not greet: " + opening.Reasons.front());
    portgate::CloseBridge(opening.Fd, bridge);
    const portgate::BridgeHello& hello = opening.Link.Hello();
    std::cout << "the bridge on " << device << " runs " << portgate::FirmwareName(hello) << "\n";
    if (hello.Major != TB_VERSION_MAJOR || hello.Minor != TB_VERSION_MINOR)
        Fail("the bridge greets with another version than the one flashed (" + FirmwareVersion() +
             ")");
}

} // namespace

void AddBridgeFlash(CLI::App& bridge, PortChoice& ports) {
    CLI::App* cmd = bridge.add_subcommand(
        "flash", "flash the bridge firmware into an ATmega328P board (Arduino Nano/Uno) with "
                 "avrdude, then check that it greets");
    auto device = std::make_shared<std::string>();
    auto image = std::make_shared<std::string>();
    cmd->add_option("PATH", *device,
                    "the board's serial device; default: the serial device of --port or "
                    "TASTRA_PORT, else the only USB serial device plugged in");
    cmd->add_option("--image", *image,
                    "the firmware image (Intel hex) to flash instead of the "
                    "installed one");
    ports.AddOption(*cmd);
    cmd->callback([device, image, &ports] { Flash(*device, *image, ports.Setting()); });
}

} // namespace tastra::tools
