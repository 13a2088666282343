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

#include <cctype>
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

// Runs avrdude with `args` as they are, no shell between; its output goes on to our standard
// error as it comes (its progress) and is kept in `output`, to tell its failures apart. The exit
// status, or -1 when it did not start (`startError` says why).
int RunAvrdude(const std::vector<std::string>& args, int& startError, std::string& output) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("avrdude"));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The child reports a failed exec through a pipe that a successful one closes.
    int pipeFds[2];
    int outFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        startError = errno;
        return -1;
    }
    if (::pipe2(outFds, O_CLOEXEC) != 0) {
        startError = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0) {
        startError = errno;
        for (int fd : {pipeFds[0], pipeFds[1], outFds[0], outFds[1]})
            ::close(fd);
        return -1;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        ::dup2(outFds[1], STDOUT_FILENO);
        ::dup2(outFds[1], STDERR_FILENO);
        ::execvp("avrdude", argv.data());
        const int error = errno;
        (void)!::write(pipeFds[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::close(outFds[1]);
    output.clear();
    for (;;) {
        char buffer[512];
        const ssize_t got = ::read(outFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
        std::cerr.write(buffer, got);
        std::cerr.flush();
    }
    ::close(outFds[0]);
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

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Why avrdude failed, from what it said: its exit status is 1 whatever the reason.
struct AvrdudeFailure {
    enum class Kind {
        kNoBootloader, // nothing answered at this speed (or a failure of no other kind)
        kNotThisChip,  // a bootloader answered for a chip other than an ATmega328P
        kNotVerified,  // the image went in, but what was read back differs
    };
    Kind What;
    std::string Signature; // the chip's signature as avrdude wrote it, for kNotThisChip
};

AvrdudeFailure ClassifyAvrdude(const std::string& output) {
    const std::string lower = Lower(output);
    if (lower.find("expected signature for") != std::string::npos) {
        // "Device signature = 1E 95 14 (probably m328)", or "= 0x1e9514" in older versions.
        std::string found;
        const std::string key = "device signature = ";
        if (const auto at = lower.find(key); at != std::string::npos) {
            const auto from = at + key.size();
            found = output.substr(from, output.find('\n', from) - from);
            while (!found.empty() && std::isspace(static_cast<unsigned char>(found.back())))
                found.pop_back();
        }
        return {AvrdudeFailure::Kind::kNotThisChip, found};
    }
    if (lower.find("verification error") != std::string::npos ||
        lower.find("verification mismatch") != std::string::npos)
        return {AvrdudeFailure::Kind::kNotVerified, {}};
    return {AvrdudeFailure::Kind::kNoBootloader, {}};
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
        std::string output;
        const int status = RunAvrdude({"-p", "atmega328p", "-c", "arduino", "-P", device, "-b",
                                       std::to_string(baud), "-D", "-U", "flash:w:" + image + ":i"},
                                      startError, output);
        if (status < 0)
            Fail(startError == ENOENT
                     ? "avrdude is not installed (sudo apt-get install avrdude)"
                     : "cannot run avrdude: " + std::string(std::strerror(startError)));
        if (status == 0) {
            flashed = true;
            break;
        }
        // A bootloader answered but the chip or the written image is wrong: another speed
        // would not help.
        const AvrdudeFailure failure = ClassifyAvrdude(output);
        if (failure.What == AvrdudeFailure::Kind::kNotThisChip)
            Fail("the board on " + device + " is not an ATmega328P (its chip's signature is " +
                 (failure.Signature.empty() ? std::string("another") : failure.Signature) +
                 "; an ATmega328P's is 1E 95 0F): use an ATmega328P board (Arduino Nano/Uno), "
                 "or check that the board chosen is the one plugged in");
        if (failure.What == AvrdudeFailure::Kind::kNotVerified)
            Fail("the image written to the board on " + device +
                 " did not verify (avrdude read back other bytes than it wrote): flash it again; "
                 "if it fails again, check the USB cable and the board's power (another cable, "
                 "another USB port, no unpowered hub)");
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
