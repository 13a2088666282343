// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's board in simulation: simavr runs the real firmware image on an ATmega328P at
// 16 MHz, with the computer's serial line and the two PS/2 lines brought out for a harness.
//
// Time is the board's own: its cycle count, carried on across resets, so that a test runs as
// fast as the simulator goes and the same run gives the same bytes every time. Whoever needs the
// wall clock (the simulated bridge on a terminal) paces RunUntil by it.
#pragma once

#include <Clock.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;

namespace tastra::bridge {

// The firmware's files among the programs' companions (beside the programs in the build tree,
// under share/tastra/ when installed).
inline constexpr const char* kFirmwareElf = "bridge/tastra-bridge-atmega328p.elf";
inline constexpr const char* kFirmwareHex = "bridge/tastra-bridge-atmega328p.hex";

inline constexpr std::int64_t kCyclesPerMicro = 16; // the board's 16 MHz crystal

struct BoardError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The address of a symbol of an AVR ELF file, as the linker gave it (RAM at 0x800000 and up).
// Throws BoardError naming the file or the symbol.
std::uint32_t ElfSymbol(const std::filesystem::path& elf, const std::string& name);

enum class Line { kClock, kData };

class SimulatedBoard {
public:
    // Loads the firmware ELF and powers the board up. Throws BoardError saying what failed.
    explicit SimulatedBoard(const std::filesystem::path& elf);
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    // The board's time in cycles and as a Clock in microseconds; neither goes back at a reset.
    std::int64_t NowCycles() const;
    const portgate::Clock& BoardClock() const { return clock_; }

    // Runs the firmware until the board's time reaches `cycle`.
    void RunUntil(std::int64_t cycle);
    // Runs until `done` holds or `limitCycles` more have passed; returns whether it holds.
    bool RunWhile(const std::function<bool()>& notDone, std::int64_t limitCycles);

    // As the reset pin (DTR through its capacitor on a stock board) does: the firmware starts
    // over from its first instruction. Bytes from the computer not yet in the UART are lost.
    void Reset();

    // The computer's end of the serial line, as a USB serial chip drives it: bytes go in one
    // after the other at the line's pace, with no flow control, whether the firmware keeps up or
    // not; what the board sent is collected in order.
    void HostWrite(std::span<const std::uint8_t> bytes);
    // A byte that comes with a framing error (noise, a wrong baud rate).
    void HostWriteFramingError(std::uint8_t byte);
    std::vector<std::uint8_t> TakeHostBytes();
    std::size_t HostBytesPending() const { return toBoard_.size(); }
    // Bytes the UART lost because the firmware had not read the ones before them: as on the
    // chip, two wait in its receive buffer and one in its shift register, and the next one
    // overruns. None with a sound firmware.
    long long UartLost() const { return uartLost_; }

    // The device's end of the PS/2 wire. Both lines are open-collector with pull-ups: a line is
    // low when either end pulls it low.
    void DevicePull(Line line, bool low);
    bool LineHigh(Line line) const;
    bool BoardPulls(Line line) const;
    // Called (from the board's timer, never inside a register write) after the board changed
    // how it drives the lines.
    std::function<void()> OnBoardLines;
    // Times the firmware drove a line high: never on an open-collector wire.
    long long DrivenHigh() const { return drivenHigh_; }

    // Calls `action` when the board's time reaches `cycle`; the id cancels it. Survives resets.
    using TimerId = std::uint64_t;
    TimerId At(std::int64_t cycle, std::function<void()> action);
    void Cancel(TimerId id);

    // Sends the firmware to `elfAddress` in its flash, as a wild jump does: for trying what the
    // board does when its main loop hangs.
    void Jump(std::uint32_t elfAddress);

    // A 16-bit value of the firmware's RAM at a data address of the ELF (0x800000 + offset).
    std::uint16_t ReadWord(std::uint32_t elfAddress) const;
    // Fills the RAM above `elfAddress` up to the stack's top with a pattern, and later tells how
    // many bytes at the top were written since: the deepest the stack has been.
    void PaintStack(std::uint32_t elfAddress);
    int StackDepth() const;

private:
    class BoardClockImpl final : public portgate::Clock {
    public:
        explicit BoardClockImpl(const SimulatedBoard& board) : board_(board) {}
        std::int64_t NowMicros() const override { return board_.NowCycles() / kCyclesPerMicro; }

    private:
        const SimulatedBoard& board_;
    };

    static std::uint64_t TimerFired(avr_t* avr, std::uint64_t when, void* param);
    static void UartOutput(avr_irq_t* irq, std::uint32_t value, void* param);
    static void PortDirection(avr_irq_t* irq, std::uint32_t value, void* param);
    static void PortOutput(avr_irq_t* irq, std::uint32_t value, void* param);

    void Arm();
    void RunDue();
    void FeedUart();
    void BoardDriveChanged();
    void ApplyLines();
    void ConnectPeripherals();

    avr_t* avr_ = nullptr;
    BoardClockImpl clock_{*this};
    std::int64_t cycleBase_ = 0; // cycles before the last reset
    std::multimap<std::int64_t, std::pair<TimerId, std::function<void()>>> timers_;
    TimerId nextTimer_ = 1;
    std::optional<std::int64_t> armedAt_;

    std::deque<std::uint16_t> toBoard_; // simavr's input values: a byte, and its framing error
    std::vector<std::uint8_t> fromBoard_;
    std::optional<TimerId> feeding_;
    long long uartLost_ = 0;
    ::avr_uart_t* uart_ = nullptr;

    avr_irq_t* uartIn_ = nullptr;
    avr_irq_t* clockPin_ = nullptr;
    avr_irq_t* dataPin_ = nullptr;
    avr_irq_t* ddrIrq_ = nullptr;
    avr_irq_t* portIrq_ = nullptr;
    std::uint8_t ddr_ = 0;
    std::uint8_t port_ = 0;
    bool deviceLow_[2] = {false, false};
    bool linesNoticePending_ = false;
    long long drivenHigh_ = 0;

    std::uint16_t stackPaintFrom_ = 0;
};

} // namespace tastra::bridge
