// The fixed step sequences of Padlink's queue sender, and the header of the data file it writes.
// The command bytes and the load frames are the keypad protocol's (KeypadProtocol.h).
#pragma once

#include <KeypadProtocol.h>
#include <PortDriver.h>

#include <array>
#include <cstdint>

namespace tastra::service {

// One queue step: a driver service and its data byte. Service kDelayService sends nothing and
// waits `Byte` extra queue ticks.
struct QueueStep {
    std::uint8_t Service = 3;
    std::uint8_t Byte = 0;
};
constexpr std::uint8_t kDelayService = 127;

// Puts the port into programming state and wakes the keypad's programming mode (15 ticks).
inline constexpr std::array<QueueStep, 11> kStartSequence{{
    {portgate::kClaimPort, 0x00},
    {portgate::kControllerCmd, protocol::kControllerWriteCommand},
    {portgate::kSendByte, protocol::kControllerProgramming},
    {portgate::kSendByte, protocol::kCmdKeyboardReset},
    {kDelayService, 4},
    {kDelayService, 0},
    {kDelayService, 0},
    {portgate::kSendByte, protocol::kCmdProgram1},
    {portgate::kSendByte, protocol::kCmdProgram2},
    {portgate::kSendByte, protocol::kCmdProgram3},
    {portgate::kSendByte, protocol::kCmdProgram4},
}};

// Ends programming mode and hands the port back at the end of a run.
inline constexpr std::array<QueueStep, 5> kResetSequence{{
    {kDelayService, 0},
    {portgate::kSendByte, protocol::kCmdResetX},
    {portgate::kControllerCmd, protocol::kControllerWriteCommand},
    {portgate::kSendByte, protocol::kControllerNormal},
    {portgate::kReleasePort, 0x00},
}};

// Hands the port back to normal keyboard use before the service ends.
inline constexpr std::array<QueueStep, 10> kCloseSequence{{
    {portgate::kSendByte, protocol::kCmdResetX},
    {portgate::kControllerCmd, protocol::kControllerWriteCommand},
    {portgate::kSendByte, protocol::kControllerNormal},
    {portgate::kSendByte, protocol::kCmdKeyboardReset},
    {portgate::kSendByte, protocol::kCmdKeyboardReset},
    {portgate::kFlushReceive, 0x00},
    {portgate::kFlushReceive, 0x00},
    {portgate::kFlushReceive, 0x00},
    {portgate::kFlushReceive, 0x00},
    {portgate::kReleasePort, 0x00},
}};

} // namespace tastra::service
