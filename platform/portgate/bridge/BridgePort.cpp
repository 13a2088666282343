// SPDX-License-Identifier: GPL-3.0-or-later
#include "BridgePort.h"

#include "SerioPort.h"

#include <BridgeProtocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>

#include <poll.h>
#include <unistd.h>

namespace tastra::portgate {

namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

// How long a send may take: the board reports a keypad that stops taking bytes within 15 ms of
// a byte, so these only end a wait on a board that has stopped answering.
constexpr std::chrono::milliseconds kSendLimitBase{1000};
constexpr std::chrono::milliseconds kSendLimitPerByte{10};
// The board acknowledges a message as it takes it and gives credit back at least every 32 bytes
// (40 ms on the wire): this long without a word from it while messages are unacknowledged means
// one went missing.
constexpr std::chrono::milliseconds kResendAfter{250};

constexpr const char* kFlashAdvice = "flash its firmware with tastra bridge flash";

std::string Prefix(const PortSetting& setting) {
    return "serial bridge " + setting.Device.string() + ": ";
}

enum class Waited { kDone, kTimedOut, kHungUp };

// Reads the board's messages until `done` takes one or `limit` has passed.
Waited ReadFor(int fd, BridgeLink& link, std::chrono::milliseconds limit,
               const std::function<bool(const BridgeEvent&)>& done) {
    const auto deadline = WallClock::now() + limit;
    std::uint8_t buffer[256];
    bool hangUpSeen = false; // what was still there is read before the hang-up counts
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bool finished = false;
            for (const BridgeEvent& event : link.Receive({buffer, static_cast<std::size_t>(n)}))
                finished = finished || done(event);
            if (finished)
                return Waited::kDone;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if ((n < 0 && errno != EAGAIN) || hangUpSeen)
            return Waited::kHungUp;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WallClock::now());
        if (left.count() <= 0)
            return Waited::kTimedOut;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) == 1)
            hangUpSeen = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
}

// Writes all of `bytes` (a SYNC, a reset) to the tty, waiting at most a second for room.
bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    for (int waits = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN && ++waits < 1000) {
            ::usleep(1000);
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// A message from the board that failed its check, or one that went missing: the keypad's bytes
// in it cannot be asked for again.
constexpr const char* kCorruptedText =
    "the serial link corrupted a message from the bridge (check the USB cable; the job can be run "
    "again)";

std::string OutOfStepText(std::uint8_t byte) {
    return "the bridge sent " + HexByte(byte) +
           " where its protocol allows none: is it running the suite's firmware? (" + kFlashAdvice +
           ")";
}

} // namespace

BridgeOpening OpenBridge(const PortSetting& setting, const BridgeWaits& waits) {
    BridgeOpening opening;
    SerioPort::Opening tty = SerioPort::OpenDevice(setting, "/sys");
    if (tty.fd < 0) {
        opening.Reasons = std::move(tty.reasons);
        return opening;
    }
    const std::string path = setting.Device.string();
    const auto greeted = [](const BridgeEvent& e) { return e.Type == BridgeEvent::Kind::kHello; };
    Waited waited = ReadFor(tty.fd, opening.Link, waits.Hello, greeted);
    if (waited == Waited::kTimedOut) {
        // A board that did not reset on open (or whose greeting was lost) is asked again.
        waited = WriteAll(tty.fd, BridgeLink::Sync())
                     ? ReadFor(tty.fd, opening.Link, waits.Sync, greeted)
                     : Waited::kHungUp;
    }
    if (waited == Waited::kHungUp)
        opening.Reasons.push_back(path + ": the device went away (hung up)");
    else if (waited == Waited::kTimedOut && setting.Baud != static_cast<int>(TB_BAUD))
        opening.Reasons.push_back("no bridge answers on " + path + " at " +
                                  std::to_string(setting.Baud) + " baud; the bridge speaks " +
                                  std::to_string(TB_BAUD) + " (leave @" +
                                  std::to_string(setting.Baud) + " out of TASTRA_PORT)");
    else if (waited == Waited::kTimedOut)
        opening.Reasons.push_back("no bridge answers on " + path +
                                  ": is it the bridge's port? If it is, " + kFlashAdvice);
    else if (opening.Link.Hello().Major != TB_VERSION_MAJOR)
        opening.Reasons.push_back(path + ": the bridge runs " + FirmwareName(opening.Link.Hello()) +
                                  ", which this suite cannot use (it speaks version " +
                                  std::to_string(TB_VERSION_MAJOR) +
                                  "); flash the suite's firmware: tastra bridge flash");
    else if (opening.Link.Hello().ClockKhz != TB_CLOCK_KHZ)
        opening.Reasons.push_back(
            path + ": the bridge's firmware runs at " + ClockText(opening.Link.Hello().ClockKhz) +
            ", not the " + ClockText(TB_CLOCK_KHZ) +
            " the wire's timing is made for; use an ATmega328P board with a 16 MHz crystal (an "
            "Arduino Nano or Uno) and flash the suite's firmware: tastra bridge flash");
    if (!opening.Reasons.empty()) {
        SerioPort::CloseOpened(tty.fd, setting);
        return opening;
    }
    opening.Fd = tty.fd;
    return opening;
}

void CloseBridge(int fd, const PortSetting& setting) {
    SerioPort::CloseOpened(fd, setting);
}

BridgeCheck CheckBridge(const PortSetting& setting, const BridgeWaits& waits,
                        std::chrono::milliseconds keypadWait) {
    BridgeCheck check;
    BridgeOpening opening = OpenBridge(setting, waits);
    if (opening.Fd < 0) {
        check.Reasons = std::move(opening.Reasons);
        return check;
    }
    // A keypad answers a keyboard reset with 0xFA at once; its self-test result follows later.
    std::deque<std::uint8_t> reset{protocol::kCmdKeyboardReset};
    std::string fault;
    bool answered = false;
    const Waited waited = WriteAll(opening.Fd, opening.Link.TakeData(reset))
                              ? ReadFor(opening.Fd, opening.Link, keypadWait,
                                        [&](const BridgeEvent& e) {
                                            switch (e.Type) {
                                            case BridgeEvent::Kind::kKey:
                                                answered = e.Byte == protocol::kAnswerAck;
                                                if (!answered)
                                                    fault = "the keypad answered a reset with " +
                                                            HexByte(e.Byte) + " instead of 0xFA";
                                                return true;
                                            case BridgeEvent::Kind::kError:
                                                fault = BridgeErrorText(e.Code, e.Byte);
                                                check.KeypadSilent = e.Code == TB_ERR_NO_CLOCK;
                                                return true;
                                            case BridgeEvent::Kind::kHello:
                                                fault = "the bridge restarted";
                                                return true;
                                            case BridgeEvent::Kind::kOutOfStep:
                                                fault = OutOfStepText(e.Byte);
                                                return true;
                                            case BridgeEvent::Kind::kCorrupted:
                                                fault = kCorruptedText;
                                                return true;
                                            }
                                            return false;
                                        })
                              : Waited::kHungUp;
    CloseBridge(opening.Fd, setting);
    if (waited == Waited::kHungUp)
        fault = "the device went away (hung up)";
    else if (waited == Waited::kTimedOut) {
        check.KeypadSilent = true;
        fault = "no keypad answered a reset within " + std::to_string(keypadWait.count()) + " ms";
    }
    const BridgeHello& hello = opening.Link.Hello();
    check.Greeting = hello;
    check.KeypadAnswered = answered;
    check.Details.push_back(FirmwareName(hello) +
                            (answered ? "; a keypad answers" : "; no keypad answers"));
    check.Details.push_back("reset cause: " + ResetCauseText(hello.ResetCause));
    check.Details.push_back("clock: " + ClockText(hello.ClockKhz));
    check.Details.push_back(std::string("clock line: ") + (hello.ClockHigh ? "high" : "low") +
                            ", data line: " + (hello.DataHigh ? "high" : "low"));
    if (!answered)
        check.Reasons.push_back(Prefix(setting) + fault);
    return check;
}

std::vector<fs::path> SerialDevices(const fs::path& devRoot) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(devRoot / "serial" / "by-id", ec))
        found.push_back(entry.path());
    if (found.empty()) {
        for (const auto& entry : fs::directory_iterator(devRoot, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("ttyUSB") || name.starts_with("ttyACM"))
                found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

BridgePort::BridgePort(PortSetting setting, Reporter report, BridgeWaits waits)
    : StreamPort(std::move(report)), setting_(std::move(setting)), waits_(waits) {}

BridgePort::~BridgePort() {
    CloseOpenDevice();
}

std::string BridgePort::LostPrefix() const {
    return Prefix(setting_);
}

int BridgePort::OpenStream(std::vector<std::string>& reasons) {
    BridgeOpening opening = OpenBridge(setting_, waits_);
    if (opening.Fd < 0) {
        reasons = std::move(opening.Reasons);
        return -1;
    }
    link_ = std::move(opening.Link);
    return opening.Fd;
}

void BridgePort::StreamOpened() {
    // Keypad bytes that came with the greeting answer nothing this program asked; they go with
    // the rest of the receive queue.
    unsent_.clear();
    outgoing_.clear();
}

void BridgePort::CloseStream(int fd) {
    CloseBridge(fd, setting_);
    unsent_.clear();
    outgoing_.clear();
}

bool BridgePort::Take(std::span<const std::uint8_t> bytes) {
    lastHeard_ = std::chrono::steady_clock::now();
    for (const BridgeEvent& event : link_.Receive(bytes)) {
        switch (event.Type) {
        case BridgeEvent::Kind::kKey:
            Arrived(event.Byte);
            break;
        case BridgeEvent::Kind::kError:
            Lost(BridgeErrorText(event.Code, event.Byte));
            return false;
        case BridgeEvent::Kind::kHello:
            Lost("the bridge restarted");
            return false;
        case BridgeEvent::Kind::kOutOfStep:
            Lost(OutOfStepText(event.Byte));
            return false;
        case BridgeEvent::Kind::kCorrupted:
            Lost(kCorruptedText);
            return false;
        }
    }
    return true;
}

// DATA messages out as far as the credit and the tty go.
bool BridgePort::WriteKept() {
    for (;;) {
        if (outgoing_.empty()) {
            outgoing_ = link_.TakeData(unsent_);
            if (outgoing_.empty())
                return true; // all sent, or no credit until the board grants more
        }
        switch (WriteOut(outgoing_)) {
        case Written::kAll:
            break;
        case Written::kFull:
            return true; // the tty is full: the rest goes on a later operation
        case Written::kLost:
            return false;
        }
    }
}

// The wire takes the keypad's bytes at its own pace, 1.1 to 1.5 ms a byte, far slower than the
// serial line. A send returns once the board has put every byte on the wire, as a PS/2 port's
// write does: a caller that then waits for the keypad's answers counts its wait from the end of
// what it sent, not from its start, which would run out during a long frame.
void BridgePort::Send(std::span<const std::uint8_t> bytes) {
    unsent_.insert(unsent_.end(), bytes.begin(), bytes.end());
    const auto limit = std::chrono::steady_clock::now() + kSendLimitBase +
                       kSendLimitPerByte * static_cast<int>(unsent_.size());
    lastHeard_ = std::chrono::steady_clock::now();
    while (Pump() &&
           !(unsent_.empty() && outgoing_.empty() && link_.Credit() >= link_.Hello().Room)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= limit) {
            Lost("the bridge did not put the bytes on the wire in time");
            return;
        }
        // A message lost whole on the line, with none after it to show the gap, is never asked
        // for: when the board has been silent that long, what it has not acknowledged goes
        // again (a message it had taken is dropped and acknowledged).
        if (outgoing_.empty() && link_.Unacknowledged() > 0 && now - lastHeard_ >= kResendAfter) {
            link_.ResendKept();
            lastHeard_ = now;
        }
        pollfd p{Fd(), static_cast<short>(POLLIN | (outgoing_.empty() ? 0 : POLLOUT)), 0};
        ::poll(&p, 1, 5);
    }
}

} // namespace tastra::portgate
