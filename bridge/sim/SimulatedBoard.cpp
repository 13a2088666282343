// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedBoard.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

extern "C" {
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
}

namespace tastra::bridge {

namespace {

constexpr std::uint32_t kElfDataBase = 0x800000;
constexpr std::uint16_t kRamEnd = 0x8FF;
constexpr std::uint8_t kPaint = 0xA5;
constexpr std::uint16_t kMcusr = 0x54;
constexpr std::uint8_t kPowerOnFlag = 0x01;
constexpr std::uint8_t kResetPinFlag = 0x02;
constexpr int kClockBit = 2; // PD2, INT0
constexpr int kDataBit = 4;  // PD4
// A byte of 8N1 at 115200 baud: ten bits, 86.8 us. simavr reckons eleven bits (it counts a
// parity bit 8N1 has not), so its own pace is set to this one too.
constexpr std::int64_t kUartByteCycles = 16'000'000 * 10 / 115'200;
// The chip's receive buffer holds two bytes and its shift register a third: a byte that comes
// while three wait unread overruns.
constexpr unsigned kUartHolds = 3;

int BitOf(Line line) {
    return line == Line::kClock ? kClockBit : kDataBit;
}

// The firmware never sleeps the host process: the board's time is paced by its user.
void NoSleep(avr_t*, avr_cycle_count_t) {}

// simavr's notes on the console would mix with the bridge's own output.
void QuietLogger(avr_t*, const int level, const char* format, va_list args) {
    if (level <= LOG_ERROR)
        std::vfprintf(stderr, format, args);
}

} // namespace

std::uint32_t ElfSymbol(const std::filesystem::path& elf, const std::string& name) {
    if (elf_version(EV_CURRENT) == EV_NONE)
        throw BoardError("libelf cannot be used");
    const int fd = ::open(elf.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw BoardError(elf.string() + ": cannot open the firmware (" + std::strerror(errno) +
                         ")");
    Elf* file = elf_begin(fd, ELF_C_READ, nullptr);
    std::optional<std::uint32_t> found;
    for (Elf_Scn* section = nullptr; file && !found && (section = elf_nextscn(file, section));) {
        GElf_Shdr header;
        if (!gelf_getshdr(section, &header) || header.sh_type != SHT_SYMTAB)
            continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        const std::size_t count = header.sh_entsize ? header.sh_size / header.sh_entsize : 0;
        for (std::size_t i = 0; data && i < count && !found; ++i) {
            GElf_Sym symbol;
            if (!gelf_getsym(data, static_cast<int>(i), &symbol))
                continue;
            const char* symbolName = elf_strptr(file, header.sh_link, symbol.st_name);
            if (symbolName && name == symbolName)
                found = static_cast<std::uint32_t>(symbol.st_value);
        }
    }
    if (file)
        elf_end(file);
    ::close(fd);
    if (!found)
        throw BoardError(elf.string() + ": no symbol " + name);
    return *found;
}

SimulatedBoard::SimulatedBoard(const std::filesystem::path& elf) {
    avr_global_logger_set(QuietLogger);
    elf_firmware_t firmware{};
    if (!std::filesystem::is_regular_file(elf) || elf_read_firmware(elf.c_str(), &firmware) != 0)
        throw BoardError(elf.string() + ": cannot read the bridge firmware");
    avr_ = avr_make_mcu_by_name("atmega328p");
    if (!avr_)
        throw BoardError("simavr has no ATmega328P");
    avr_init(avr_);
    avr_load_firmware(avr_, &firmware);
    avr_->frequency = 16'000'000;
    avr_->sleep = NoSleep;
    avr_->log = LOG_ERROR;
    // The chip's reset flags, which simavr leaves to its user: a power-on.
    avr_->data[kMcusr] = kPowerOnFlag;
    ConnectPeripherals();
}

SimulatedBoard::~SimulatedBoard() {
    if (avr_) {
        avr_terminate(avr_);
        std::free(avr_);
    }
}

void SimulatedBoard::ConnectPeripherals() {
    std::uint32_t uartFlags = 0; // no console echo, no sleeping while the firmware polls
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &uartFlags);
    uartIn_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            UartOutput, this);
    for (avr_io_t* io = avr_->io_port; io; io = io->next)
        if (io->kind && std::strcmp(io->kind, "uart") == 0 &&
            reinterpret_cast<avr_uart_t*>(io)->name == '0')
            uart_ = reinterpret_cast<avr_uart_t*>(io);
    if (!uart_)
        throw BoardError("simavr's ATmega328P has no UART 0");
    clockPin_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('D'), kClockBit);
    dataPin_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('D'), kDataBit);
    ddrIrq_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('D'), IOPORT_IRQ_DIRECTION_ALL);
    portIrq_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('D'), IOPORT_IRQ_REG_PORT);
    avr_irq_register_notify(ddrIrq_, PortDirection, this);
    avr_irq_register_notify(portIrq_, PortOutput, this);
    ApplyLines();
}

std::int64_t SimulatedBoard::NowCycles() const {
    return cycleBase_ + static_cast<std::int64_t>(avr_->cycle);
}

void SimulatedBoard::RunUntil(std::int64_t cycle) {
    if (cycle <= NowCycles())
        return;
    // A timer at the goal keeps a sleeping core from jumping past it.
    const TimerId stop = At(cycle, [] {});
    while (NowCycles() < cycle) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) {
            Cancel(stop);
            throw BoardError("the bridge firmware stopped (simavr state " + std::to_string(state) +
                             ")");
        }
    }
    Cancel(stop);
}

bool SimulatedBoard::RunWhile(const std::function<bool()>& notDone, std::int64_t limitCycles) {
    const std::int64_t end = NowCycles() + limitCycles;
    // Look at the condition every 50 us of the board's time: far finer than anything on the
    // serial line or the wire.
    constexpr std::int64_t kSlice = 50 * kCyclesPerMicro;
    while (notDone()) {
        if (NowCycles() >= end)
            return false;
        RunUntil(std::min(end, NowCycles() + kSlice));
    }
    return true;
}

void SimulatedBoard::Reset() {
    // Some versions of simavr start the cycle count again at a reset and some do not; the
    // board's time goes on either way.
    const std::int64_t now = NowCycles();
    avr_reset(avr_);                     // wipes every cycle timer
    avr_->data[kMcusr] |= kResetPinFlag; // as the chip keeps the cause of a reset by its pin
    cycleBase_ = now - static_cast<std::int64_t>(avr_->cycle);
    armedAt_.reset();
    toBoard_.clear();
    if (feeding_) {
        Cancel(*feeding_);
        feeding_.reset();
    }
    // The port's registers are zero again; the filtered notices must see the next writes.
    ddr_ = port_ = 0;
    ddrIrq_->value = 0;
    portIrq_->value = 0;
    std::uint32_t uartFlags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &uartFlags);
    // The reset cleared the pins' input register but not the IRQs' last values, which would
    // filter out the lines' levels as no change: a value no pin has makes them go through.
    clockPin_->value = dataPin_->value = 2;
    ApplyLines();
    BoardDriveChanged(); // a line the board held is free now
    Arm();
}

// ---- Timers ----------------------------------------------------------------------------------

SimulatedBoard::TimerId SimulatedBoard::At(std::int64_t cycle, std::function<void()> action) {
    const TimerId id = nextTimer_++;
    timers_.emplace(cycle, std::make_pair(id, std::move(action)));
    Arm();
    return id;
}

void SimulatedBoard::Cancel(TimerId id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.first == id) {
            timers_.erase(it);
            break;
        }
    }
    Arm();
}

// One simavr timer stands for all of ours: at the earliest.
void SimulatedBoard::Arm() {
    if (timers_.empty()) {
        if (armedAt_)
            avr_cycle_timer_cancel(avr_, TimerFired, this);
        armedAt_.reset();
        return;
    }
    const std::int64_t first = timers_.begin()->first;
    if (armedAt_ && *armedAt_ == first)
        return;
    avr_cycle_timer_cancel(avr_, TimerFired, this);
    const std::int64_t in = std::max<std::int64_t>(1, first - NowCycles());
    avr_cycle_timer_register(avr_, static_cast<avr_cycle_count_t>(in), TimerFired, this);
    armedAt_ = first;
}

avr_cycle_count_t SimulatedBoard::TimerFired(avr_t*, avr_cycle_count_t, void* param) {
    auto* board = static_cast<SimulatedBoard*>(param);
    board->armedAt_.reset();
    board->RunDue();
    // RunDue armed the next one itself.
    return 0;
}

void SimulatedBoard::RunDue() {
    while (!timers_.empty() && timers_.begin()->first <= NowCycles()) {
        auto action = std::move(timers_.begin()->second.second);
        timers_.erase(timers_.begin());
        action();
    }
    armedAt_.reset();
    Arm();
}

// ---- The serial line -------------------------------------------------------------------------

void SimulatedBoard::HostWrite(std::span<const std::uint8_t> bytes) {
    toBoard_.insert(toBoard_.end(), bytes.begin(), bytes.end());
    if (!feeding_ && !toBoard_.empty())
        feeding_ = At(NowCycles() + kUartByteCycles, [this] { FeedUart(); });
}

void SimulatedBoard::HostWriteFramingError(std::uint8_t byte) {
    toBoard_.push_back(static_cast<std::uint16_t>(byte | UART_INPUT_FE));
    if (!feeding_)
        feeding_ = At(NowCycles() + kUartByteCycles, [this] { FeedUart(); });
}

// Called as each byte's stop bit ends: the byte is in the UART, or lost when the firmware left
// too many unread. Nothing waits for the firmware, as no USB serial chip does.
void SimulatedBoard::FeedUart() {
    feeding_.reset();
    if (toBoard_.empty())
        return;
    uart_->cycles_per_byte = static_cast<avr_cycle_count_t>(kUartByteCycles);
    // Bytes in simavr's receive queue that the firmware has not read yet.
    const unsigned unread =
        (uart_->input.write + uart_fifo_fifo_size - uart_->input.read) & (uart_fifo_fifo_size - 1);
    if (unread >= kUartHolds)
        ++uartLost_;
    else
        avr_raise_irq(uartIn_, toBoard_.front());
    toBoard_.pop_front();
    if (!toBoard_.empty())
        feeding_ = At(NowCycles() + kUartByteCycles, [this] { FeedUart(); });
}

std::vector<std::uint8_t> SimulatedBoard::TakeHostBytes() {
    std::vector<std::uint8_t> bytes;
    bytes.swap(fromBoard_);
    return bytes;
}

void SimulatedBoard::UartOutput(avr_irq_t*, std::uint32_t value, void* param) {
    static_cast<SimulatedBoard*>(param)->fromBoard_.push_back(static_cast<std::uint8_t>(value));
}

// ---- The PS/2 lines --------------------------------------------------------------------------

// Each write of DDRD or PORTD makes simavr set every pin of the port again: for an input that is
// the external level given here, so the device's low survives the board's writes.
void SimulatedBoard::ApplyLines() {
    avr_ioport_external_t external{};
    external.name = 'D';
    external.mask = (1u << kClockBit) | (1u << kDataBit);
    external.value = (deviceLow_[0] ? 0u : 1u << kClockBit) | (deviceLow_[1] ? 0u : 1u << kDataBit);
    avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL('D'), &external);
    avr_raise_irq(clockPin_, LineHigh(Line::kClock) ? 1 : 0);
    avr_raise_irq(dataPin_, LineHigh(Line::kData) ? 1 : 0);
}

void SimulatedBoard::DevicePull(Line line, bool low) {
    bool& pulled = deviceLow_[line == Line::kClock ? 0 : 1];
    if (pulled == low)
        return;
    pulled = low;
    ApplyLines();
}

bool SimulatedBoard::BoardPulls(Line line) const {
    const int bit = BitOf(line);
    return ((ddr_ >> bit) & 1) && !((port_ >> bit) & 1);
}

bool SimulatedBoard::LineHigh(Line line) const {
    return !deviceLow_[line == Line::kClock ? 0 : 1] && !BoardPulls(line);
}

void SimulatedBoard::PortDirection(avr_irq_t*, std::uint32_t value, void* param) {
    auto* board = static_cast<SimulatedBoard*>(param);
    board->ddr_ = static_cast<std::uint8_t>(value);
    board->BoardDriveChanged();
}

void SimulatedBoard::PortOutput(avr_irq_t*, std::uint32_t value, void* param) {
    auto* board = static_cast<SimulatedBoard*>(param);
    board->port_ = static_cast<std::uint8_t>(value);
    board->BoardDriveChanged();
}

void SimulatedBoard::BoardDriveChanged() {
    const std::uint8_t lines = (1u << kClockBit) | (1u << kDataBit);
    if (ddr_ & port_ & lines)
        ++drivenHigh_;
    // The device hears of it from the board's timer, after simavr has finished the write.
    if (!linesNoticePending_) {
        linesNoticePending_ = true;
        At(NowCycles() + 1, [this] {
            linesNoticePending_ = false;
            if (OnBoardLines)
                OnBoardLines();
        });
    }
}

void SimulatedBoard::Jump(std::uint32_t elfAddress) {
    avr_->pc = elfAddress;
}

// ---- RAM -------------------------------------------------------------------------------------

std::uint16_t SimulatedBoard::ReadWord(std::uint32_t elfAddress) const {
    const std::uint32_t at = elfAddress - kElfDataBase;
    return static_cast<std::uint16_t>(avr_->data[at] | (avr_->data[at + 1] << 8));
}

void SimulatedBoard::PaintStack(std::uint32_t elfAddress) {
    stackPaintFrom_ = static_cast<std::uint16_t>(elfAddress - kElfDataBase);
    // Below the stack pointer only: the frames in use keep their bytes.
    const std::uint16_t sp = static_cast<std::uint16_t>(avr_->data[0x5D] | (avr_->data[0x5E] << 8));
    for (std::uint32_t at = stackPaintFrom_; at <= std::min<std::uint32_t>(sp, kRamEnd); ++at)
        avr_->data[at] = kPaint;
}

int SimulatedBoard::StackDepth() const {
    std::uint32_t at = stackPaintFrom_;
    while (at <= kRamEnd && avr_->data[at] == kPaint)
        ++at;
    return static_cast<int>(kRamEnd + 1 - at);
}

} // namespace tastra::bridge
