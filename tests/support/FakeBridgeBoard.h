// SPDX-License-Identifier: GPL-3.0-or-later
// A bridge board for tests, on a pseudo-terminal: it speaks the board's side of the protocol
// (bridge/BridgeProtocol.h) with a host that opens the terminal, and lets a test choose what the
// board does. Opening the terminal resets it, as DTR does on a real board: it greets after its
// boot time. It takes DATA messages in sequence as the firmware does, keeps the keypad's bytes in
// a send queue of the room it announced and records every breach of the protocol by the host
// (more bytes than the credit, malformed messages). A test runs it in a thread of its own (Start)
// or pumps it itself.
#pragma once

#include <BridgeCodec.h>
#include <BridgeProtocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tastra::harness {

class FakeBridgeBoard {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Options {
        std::uint8_t Major = TB_VERSION_MAJOR; // 1: greets as the first version did, unframed
        std::uint8_t Minor = TB_VERSION_MINOR;
        std::uint16_t Room = 256;
        bool GreetOnReset = true; // false: a board that does not reset when its port opens
        bool AnswerSync = true;
        int BootMs = 30;   // from the open to the greeting
        Bytes Noise = {};  // what its bootloader says before the greeting
        bool Drain = true; // the keypad takes the queued bytes at once
        std::uint8_t ResetCause = TB_RESET_PIN;
        std::uint16_t ClockKhz = TB_CLOCK_KHZ;
        std::uint8_t Lines = TB_LINE_CLOCK_HIGH | TB_LINE_DATA_HIGH;
        int LoseData = 0; // the first N DATA messages vanish on the line, unseen
    };

    explicit FakeBridgeBoard(Options options) : options_(std::move(options)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[PATH_MAX];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal for the fake bridge");
        path_ = name;
        // Raw from the start, and closed again: the master sees a hang-up until a host opens it.
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (slave < 0 || ::tcgetattr(slave, &mode) != 0)
            throw std::runtime_error("cannot set up " + path_);
        ::cfmakeraw(&mode);
        ::tcsetattr(slave, TCSANOW, &mode);
        ::close(slave);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~FakeBridgeBoard() {
        Stop();
        if (master_ >= 0)
            ::close(master_);
    }
    FakeBridgeBoard(const FakeBridgeBoard&) = delete;
    FakeBridgeBoard& operator=(const FakeBridgeBoard&) = delete;

    const std::string& Path() const { return path_; }

    // Pumps in a thread of its own until Stop.
    void Start() {
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                Pump();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    void Stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }

    // Notices an open or close by the host, takes its messages, lets the keypad take the queue
    // and greets when the boot time is over.
    void Pump() {
        std::lock_guard lock(mutex_);
        if (master_ < 0)
            return;
        std::uint8_t buffer[4096];
        for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                TakeByte(buffer[i]);
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 0);
        const bool open = !(p.revents & POLLHUP);
        if (open && !open_) {
            ++opens_;
            queue_.clear();
            frame_.clear();
            greetAt_ = options_.GreetOnReset ? Now() + options_.BootMs : -1;
        }
        open_ = open;
        if (!open_)
            return;
        if (greetAt_ >= 0 && Now() >= greetAt_) {
            greetAt_ = -1;
            Write(options_.Noise);
            Greet();
        }
        if (options_.Drain && !queue_.empty()) {
            const Bytes taken = std::move(queue_);
            queue_.clear();
            delivered_.insert(delivered_.end(), taken.begin(), taken.end());
            for (std::size_t left = taken.size(); left > 0;) {
                const std::size_t n = std::min<std::size_t>(left, 255);
                Write(Message(TB_CREDIT, {static_cast<std::uint8_t>(n)}));
                left -= n;
            }
            if (OnDelivered)
                Write(OnDelivered(taken));
        }
    }

    // The keypad's side: called with each batch of bytes the keypad takes, under the board's
    // lock; what it returns goes to the host as it is (make it with Keys, Error or Message).
    std::function<Bytes(const Bytes&)> OnDelivered;

    // A framed message of the board's with its next sequence number. Call these under the board's
    // lock (in OnDelivered), or through SendMessages.
    Bytes Message(std::uint8_t type, const Bytes& payload) {
        Bytes m{type, txSeq_++, rxExpect_};
        m.insert(m.end(), payload.begin(), payload.end());
        return portgate::EncodeFrame(m);
    }
    Bytes Keys(const Bytes& bytes) {
        Bytes out;
        for (std::size_t at = 0; at < bytes.size(); at += TB_KEY_MAX) {
            const Bytes part(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(bytes.size(), at + TB_KEY_MAX)));
            const Bytes frame = Message(TB_KEY, part);
            out.insert(out.end(), frame.begin(), frame.end());
        }
        return out;
    }
    Bytes Error(std::uint8_t code, std::uint8_t byte) { return Message(TB_ERROR, {code, byte}); }
    Bytes HelloBytes() {
        if (options_.Major < 2) // the first version's greeting, unframed
            return {TB_HELLO,
                    TB_HELLO_MAGIC0,
                    TB_HELLO_MAGIC1,
                    options_.Major,
                    options_.Minor,
                    static_cast<std::uint8_t>(options_.Room >> 8),
                    static_cast<std::uint8_t>(options_.Room & 0xFF)};
        txSeq_ = 0;
        rxExpect_ = 0;
        Bytes hello{0x00};
        const Bytes frame = Message(
            TB_HELLO, {TB_HELLO_MAGIC0, TB_HELLO_MAGIC1, options_.Major, options_.Minor,
                       static_cast<std::uint8_t>(options_.Room >> 8),
                       static_cast<std::uint8_t>(options_.Room & 0xFF), options_.ResetCause,
                       static_cast<std::uint8_t>(options_.ClockKhz >> 8),
                       static_cast<std::uint8_t>(options_.ClockKhz & 0xFF), options_.Lines});
        hello.insert(hello.end(), frame.begin(), frame.end());
        return hello;
    }

    // Messages to the host now, made under the board's lock, written in pieces of `piece` bytes
    // with a short pause between them.
    void SendMessages(const std::function<Bytes(FakeBridgeBoard&)>& make, std::size_t piece = 0) {
        Bytes bytes;
        {
            std::lock_guard lock(mutex_);
            bytes = make(*this);
        }
        SendToHost(bytes, piece);
    }
    // Bytes to the host now as they are, in pieces of `piece` bytes with a short pause between.
    void SendToHost(const Bytes& bytes, std::size_t piece = 0) {
        if (piece == 0)
            piece = bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            {
                std::lock_guard lock(mutex_);
                Write(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() +
                                static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + piece))));
            }
            if (at + piece < bytes.size())
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    void SetDrain(bool drain) {
        std::lock_guard lock(mutex_);
        options_.Drain = drain;
    }
    // The board's side goes: the host sees the device hang up.
    void HangUp() {
        std::lock_guard lock(mutex_);
        ::close(master_);
        master_ = -1;
    }

    Bytes Delivered() const {
        std::lock_guard lock(mutex_);
        return delivered_;
    }
    std::size_t Queued() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    std::size_t MaxQueued() const {
        std::lock_guard lock(mutex_);
        return maxQueued_;
    }
    std::vector<std::string> Breaches() const {
        std::lock_guard lock(mutex_);
        return breaches_;
    }
    int Opens() const {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    int Syncs() const {
        std::lock_guard lock(mutex_);
        return syncs_;
    }

private:
    static long long Now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void Greet() { Write(HelloBytes()); }

    void Write(const Bytes& bytes) {
        std::size_t done = 0;
        while (master_ >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }

    void TakeByte(std::uint8_t byte) {
        if (byte != 0) {
            frame_.push_back(byte);
            return;
        }
        if (frame_.empty())
            return;
        const auto message = portgate::DecodeFrame(frame_);
        frame_.clear();
        if (!message || message->size() < TB_HOST_HEADER) {
            breaches_.push_back("a frame that fails its check");
            Write(Message(TB_RESEND, {}));
            return;
        }
        const std::uint8_t type = (*message)[0];
        const std::uint8_t seq = (*message)[1];
        if (type == TB_SYNC) {
            ++syncs_;
            queue_.clear();
            if (options_.AnswerSync)
                Greet();
            return;
        }
        if (type != TB_DATA || message->size() == TB_HOST_HEADER) {
            breaches_.push_back("a message of type " + std::to_string(type) + " and " +
                                std::to_string(message->size()) + " bytes");
            return;
        }
        if (options_.LoseData > 0) {
            --options_.LoseData;
            return;
        }
        if (seq != rxExpect_) {
            breaches_.push_back("DATA " + std::to_string(seq) + " where " +
                                std::to_string(rxExpect_) + " was due");
            return;
        }
        ++rxExpect_;
        queue_.insert(queue_.end(), message->begin() + TB_HOST_HEADER, message->end());
        if (queue_.size() > options_.Room)
            breaches_.push_back("more than the credit: " + std::to_string(queue_.size()));
        maxQueued_ = std::max(maxQueued_, queue_.size());
    }

    Options options_;
    int master_ = -1;
    std::string path_;
    mutable std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> running_ = false;
    bool open_ = false;
    long long greetAt_ = -1;
    Bytes frame_;
    std::uint8_t txSeq_ = 0;
    std::uint8_t rxExpect_ = 0;
    Bytes queue_;
    Bytes delivered_;
    std::size_t maxQueued_ = 0;
    std::vector<std::string> breaches_;
    int opens_ = 0;
    int syncs_ = 0;
};

} // namespace tastra::harness
