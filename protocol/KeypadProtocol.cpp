// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeypadProtocol.h"

namespace tastra::protocol {

// The check byte is the low seven bits of the four fields' sum: FlagG 0x60 and Delay 5, with Model
// and downID 0, give 0x65.
std::array<std::uint8_t, kGenLoadFrameSize>
BuildGenLoadFrame(std::uint8_t flagG, std::uint8_t delay, std::uint8_t model, std::uint8_t downId) {
    return {kCmdLoadGen, flagG, delay, model, downId, GenLoadCheck(flagG, delay, model, downId)};
}

std::vector<std::uint8_t> BuildKeyLoadFrame(std::uint8_t key, std::uint8_t flagK,
                                            std::uint8_t makeH, std::uint8_t makeL,
                                            std::uint8_t breakCount,
                                            std::span<const std::uint8_t> macro) {
    // A key without macro gets only the three-byte frame; makeL, breakCount and macro go unused.
    if (makeH == kNoMacro)
        return {kCmdLoadKey, key, flagK};
    const KeyLoadCount count = ComputeKeyLoadCount(makeH, makeL, breakCount);
    std::vector<std::uint8_t> frame;
    frame.reserve(static_cast<std::size_t>(count.MacroCount) + kKeyLoadHeaderSize + 1);
    frame.insert(frame.end(), {kCmdLoadKey, key, flagK, count.W, count.L, breakCount});
    // The length comes from the halves, not from macro: MakeH 1, MakeL 0x80 and Break 2 give W 3,
    // L 0 and 386 bytes, so any bytes past that are dropped.
    for (std::int32_t i = 0; i < count.MacroCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        frame.push_back(SentMacroByte(at < macro.size() ? macro[at] : 0xFF));
    }
    frame.push_back(kCmdEnd);
    return frame;
}

} // namespace tastra::protocol
