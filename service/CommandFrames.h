// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed step sequences of Padlink's queue sender. The command bytes and the load frames are
// the keypad protocol's (KeypadProtocol.h).
#pragma once

#include <KeypadProtocol.h>

#include <array>
#include <cstdint>

namespace tastra::service {

// What one queue step does with the port.
enum class QueueOp : std::uint8_t {
    kSendByte,       // `Byte` to the keypad, or to the controller after kControllerNext
    kControllerNext, // the queue's next byte is the keyboard controller's command byte
    kFlushReceive,   // drops what was received
    kClaimPort,      // takes the port from the controller's normal use
    kReleasePort,    // gives it back
    kDelay,          // sends nothing and waits `Byte` extra queue ticks
};

struct QueueStep {
    QueueOp Op = QueueOp::kSendByte;
    std::uint8_t Byte = 0;
};

// Puts the port into programming state and wakes the keypad's programming mode (15 ticks).
inline constexpr std::array<QueueStep, 11> kStartSequence{{
    {QueueOp::kClaimPort},
    {QueueOp::kControllerNext},
    {QueueOp::kSendByte, protocol::kControllerProgramming},
    {QueueOp::kSendByte, protocol::kCmdKeyboardReset},
    {QueueOp::kDelay, 4},
    {QueueOp::kDelay, 0},
    {QueueOp::kDelay, 0},
    {QueueOp::kSendByte, protocol::kCmdProgram1},
    {QueueOp::kSendByte, protocol::kCmdProgram2},
    {QueueOp::kSendByte, protocol::kCmdProgram3},
    {QueueOp::kSendByte, protocol::kCmdProgram4},
}};

// Ends programming mode and hands the port back at the end of a run.
inline constexpr std::array<QueueStep, 5> kResetSequence{{
    {QueueOp::kDelay, 0},
    {QueueOp::kSendByte, protocol::kCmdResetX},
    {QueueOp::kControllerNext},
    {QueueOp::kSendByte, protocol::kControllerNormal},
    {QueueOp::kReleasePort},
}};

// Hands the port back to normal keyboard use before the service ends.
inline constexpr std::array<QueueStep, 10> kCloseSequence{{
    {QueueOp::kSendByte, protocol::kCmdResetX},
    {QueueOp::kControllerNext},
    {QueueOp::kSendByte, protocol::kControllerNormal},
    {QueueOp::kSendByte, protocol::kCmdKeyboardReset},
    {QueueOp::kSendByte, protocol::kCmdKeyboardReset},
    {QueueOp::kFlushReceive},
    {QueueOp::kFlushReceive},
    {QueueOp::kFlushReceive},
    {QueueOp::kFlushReceive},
    {QueueOp::kReleasePort},
}};

} // namespace tastra::service
