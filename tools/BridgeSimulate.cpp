// SPDX-License-Identifier: GPL-3.0-or-later
// `tastra bridge simulate`: the bridge's firmware on a simulated board, its serial line on a new
// pseudo-terminal, a simulated keypad on its PS/2 wire.
#include "BridgeCommands.h"

#include <Folders.h>
#include <PortFolder.h>
#include <SystemEnvironment.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#ifdef TASTRA_BRIDGE_SIM
#include <BoardKeypad.h>
#include <BoardTerminal.h>
#include <KeypadImage.h>
#include <Ps2Device.h>
#include <SimulatedBoard.h>
#include <SimulatedKeypad.h>

#include <cerrno>
#include <csignal>
#endif

namespace tastra::tools {

namespace {

// Options of `bridge simulate`, filled by CLI11 in AddBridgeSimulate and read once by Simulate. An
// unset fault option means that fault is not injected. clockHz starts at 12500 Hz, inside the
// 10000–16700 range that --clock checks, and bootMs stays within 0–10000.
struct SimulateArgs {
    std::optional<std::string> name;
    std::optional<std::string> keypadPty;
    int clockHz = 12'500;
    std::optional<std::string> firmware;
    std::optional<long long> stallSending;
    std::optional<long long> stallTaking;
    std::optional<long long> noAck;
    std::optional<long long> badParity;
    std::optional<long long> glitch;
    std::optional<long long> slowEdge;
    int bootMs = 0;
};

// Prints the message with the "tastra: " prefix on standard error and throws CLI::RuntimeError(1),
// so the command ends with status 1 wherever the failure happened, including inside Simulate's
// catch blocks.
[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "tastra: " << message << "\n";
    throw CLI::RuntimeError(1);
}

#ifdef TASTRA_BRIDGE_SIM

// Set only by the signal handlers below and polled by Simulate's loop. A volatile sig_atomic_t is
// the type a handler may write and the loop may read without further synchronisation.
volatile std::sig_atomic_t gEnded = 0;
volatile std::sig_atomic_t gResetPressed = 0;

// Handler for SIGTERM, SIGINT and SIGHUP. It only raises the flag, so the loop finishes its
// current step and Simulate returns normally, letting the terminal, device and board be destroyed
// in order.
void End(int) {
    gEnded = 1;
}

// Handler for SIGUSR1. The loop turns the flag into one PressReset on its next pass, so several
// signals that arrive before that pass count as one press.
void PressReset(int) {
    gResetPressed = 1;
}

void Simulate(const portgate::PortSetting& setting, const SimulateArgs& args) {
    // The firmware is the --firmware file when given, otherwise the firmware file that sits beside
    // the running program.
    const std::string elf =
        args.firmware ? *args.firmware
                      : folders::CompanionPath(folders::ProgramFolderOf(link::RunningProgramFile()),
                                               bridge::kFirmwareElf);
    // Time before the keypad's answer bytes reach the keypad model as one frame: longer than the
    // gap between two bytes of a frame on the wire, shorter than the keypad's pause before it
    // answers.
    constexpr std::int64_t kQuietMicros = 600;

    // Held by pointer so that a BoardError from loading the ELF can be caught here and reported
    // through Fail.
    std::unique_ptr<bridge::SimulatedBoard> board;
    try {
        board = std::make_unique<bridge::SimulatedBoard>(elf);
    } catch (const bridge::BoardError& e) {
        Fail(e.what());
    }

    // The keypad: a terminal's, a named image, or whichever the port folder has plugged in
    // (looked up at each keyboard reset, as the simulated port does).
    std::unique_ptr<portgate::SimulatedKeypad> simulated;
    std::unique_ptr<bridge::BoardKeypad> keypad;
    // A non-owning alias of `keypad`, set only for a keypad on a pseudo-terminal, so that the loop
    // can hand that keypad's descriptor to Step. It stays null for a simulated keypad, and Step
    // then gets -1.
    bridge::RemoteKeypad* remoteKeypad = nullptr;
    if (args.keypadPty) {
        try {
            auto onTerminal =
                std::make_unique<bridge::RemoteKeypad>(*args.keypadPty, board->BoardClock());
            remoteKeypad = onTerminal.get();
            keypad = std::move(onTerminal);
        } catch (const bridge::BoardError& e) {
            Fail(e.what());
        }
    } else {
        portgate::PortFolder port(setting.Folder);
        try {
            // With a NAME, the image is checked to exist and is loaded once here, so that a
            // missing or unreadable image fails before the board runs. The loaded result itself is
            // not kept.
            port.EnsureReady();
            if (args.name) {
                if (!port.Exists(*args.name))
                    Fail(port.ImagePath(*args.name).string() + ": no keypad \"" + *args.name +
                         "\" in the port folder");
                portgate::LoadImage(port.ImagePath(*args.name));
            }
        } catch (const portgate::ImageError& e) {
            Fail(e.what());
        }
        portgate::SimulatedKeypad::ImageSource source;
        // A named keypad always yields the same path. Without a name, the lambda keeps its own
        // copy of the port folder and asks for PluggedImage on every call, so a keypad plugged in
        // later is picked up.
        if (args.name)
            source = [image = port.ImagePath(*args.name)] { return std::optional(image); };
        else
            source = [port] { return port.PluggedImage(); };
        // `simulated` is declared before `keypad`, so it is destroyed after the LocalKeypad that
        // is built on it.
        simulated = std::make_unique<portgate::SimulatedKeypad>(source, board->BoardClock());
        keypad =
            std::make_unique<bridge::LocalKeypad>(*simulated, board->BoardClock(), kQuietMicros);
    }
    // Each fault option passes through unchanged, so an absent flag stays nullopt. --glitch and
    // --slow-edge land in the fields for bytes the keypad sends.
    bridge::Ps2Device device(*board, *keypad, args.clockHz,
                             {.stallSending = args.stallSending,
                              .stallTaking = args.stallTaking,
                              .noAck = args.noAck,
                              .badParity = args.badParity,
                              .glitchSending = args.glitch,
                              .slowSending = args.slowEdge});
    // An optional, so that construction can sit inside the try block while the terminal lives on
    // for the loop after it.
    std::optional<bridge::BoardTerminal> terminal;
    try {
        terminal.emplace(*board, device);
        terminal->SetBootTime(std::chrono::milliseconds(args.bootMs));
    } catch (const bridge::BoardError& e) {
        Fail(e.what());
    }

    // Handlers are installed only once setup has succeeded, so until then a signal still has its
    // default effect. The value-initialised sigaction leaves sa_flags zero and the mask empty.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = End;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction reset {};
    reset.sa_handler = PressReset;
    sigaction(SIGUSR1, &reset, nullptr);

    // The device path is printed first and flushed with endl, so a script that reads standard
    // output learns where to connect before the simulation starts.
    std::cout << terminal->DevicePath() << std::endl;
    try {
        // The flags are checked between steps of 1 ms each, so an end request or a reset press is
        // acted on after the step that is running.
        while (!gEnded) {
            if (gResetPressed) {
                gResetPressed = 0;
                terminal->PressReset();
            }
            terminal->Step(std::chrono::milliseconds(1), remoteKeypad ? remoteKeypad->Fd() : -1);
        }
    } catch (const bridge::BoardError& e) {
        Fail(e.what());
    }
}

#endif

} // namespace

// The options live in a shared_ptr captured by the callback, so they outlive this function and
// stay bound to the options CLI11 fills.
void AddBridgeSimulate(CLI::App& bridge, PortChoice& ports) {
    auto args = std::make_shared<SimulateArgs>();
    CLI::App* cmd = bridge.add_subcommand(
        "simulate",
        "run the bridge's firmware on a simulated board, for keypad NAME of the port folder (or "
        "the plugged one, or the keypad on --keypad-pty), its serial line on a new "
        "pseudo-terminal whose path is printed first, until ended; opening the terminal resets "
        "the board, SIGUSR1 presses its reset button; TASTRA_PORT=serial:PATH reaches it");
    cmd->add_option("NAME", args->name,
                    "keypad image in the port folder (default: the plugged one)")
        ->check([](const std::string& text) {
            // CLI11 treats an empty string as a pass and any other string as the error message.
            return portgate::PortFolder::ValidName(text)
                       ? ""
                       : "a keypad name is letters, digits, '-' and '_'";
        });
    auto* pty = cmd->add_option("--keypad-pty", args->keypadPty,
                                "the keypad on this pseudo-terminal (as `tastra keypad serve` "
                                "prints) instead of a keypad image");
    cmd->add_option("--clock", args->clockHz, "the keypad's clock rate in Hz (default 12500)")
        ->check(CLI::Range(10'000, 16'700));
    cmd->add_option("--firmware", args->firmware,
                    "the firmware's ELF file (default: the one installed with the programs)");
    cmd->add_option("--stall-sending", args->stallSending,
                    "the keypad stops clocking in the middle of the N-th byte it sends, and hangs")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--stall-taking", args->stallTaking,
                    "the keypad stops clocking in the middle of the N-th byte from the host, and "
                    "hangs")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--no-ack", args->noAck,
                    "the keypad does not acknowledge the N-th byte from the host")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--bad-parity", args->badParity,
                    "the N-th byte the keypad sends has a wrong parity every time, however often "
                    "the board asks for it again")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--glitch", args->glitch,
                    "a short extra pulse on the clock inside the N-th byte the keypad sends")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--slow-edge", args->slowEdge,
                    "one clock of the N-th byte the keypad sends comes 100 us late")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--boot-ms", args->bootMs,
                    "after each opening the board stays silent this long, as a stock board's "
                    "bootloader does (default 0)")
        ->check(CLI::Range(0, 10'000));
    // NAME and --keypad-pty exclude each other, which matches Simulate's two branches: a keypad on
    // a terminal, or an image from the port folder.
    cmd->get_option("NAME")->excludes(pty);
    ports.AddOption(*cmd, PortKinds::kFolderOnly);
    // `ports` is captured by reference, so it must outlive the parse. In a build without the
    // simulator, the command fails with status 1.
    cmd->callback([&ports, args] {
#ifdef TASTRA_BRIDGE_SIM
        Simulate(ports.Setting(), *args);
#else
        (void)ports;
        Fail("bridge simulate: not built in (it needs simavr and libelf when the suite is built)");
#endif
    });
}

} // namespace tastra::tools
