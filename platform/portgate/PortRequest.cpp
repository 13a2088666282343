/*
 * Reads a control request's in-buffer into a PortRequest and carries it out on a port whose bytes
 * come as a stream. The reader keeps one flag across calls: a service-2 request with the
 * controller write command marks the next service-3 byte as the controller command byte.
 * ServeStreamRequest then acts on that request against a StreamPortState's receive queue and kept
 * command byte, and hands outgoing bytes to `send`.
 */
#include "PortRequest.h"

#include <KeypadProtocol.h>

#include <cstring>

namespace tastra::portgate {

std::optional<PortRequest> PortRequestReader::Read(const std::uint8_t* in, std::size_t inSize) {
    if (!in || inSize < 1)
        return std::nullopt;
    PortRequest request;
    request.Service = in[0];
    if (request.Service == kFetchByte)
        return request;
    if (request.Service == kSendFrame) {
        if (inSize < 3)
            return std::nullopt;
        // The frame length is big-endian in bytes 1 and 2, for example 0x01 0x02 gives 258, which
        // needs an in-buffer of at least 261 bytes; at most 65535, so adding 3 cannot overflow.
        const std::size_t length = std::size_t{in[1]} << 8 | in[2];
        if (length + 3 > inSize)
            return std::nullopt; // the request does not hold the frame it announces
        request.Frame = {in + 3, length};
        return request;
    }
    if (inSize < 2)
        return std::nullopt;
    request.Data = in[1];
    if (request.Service == kControllerCmd) {
        // Any other service-2 byte clears a pending mark, so only the write command arms it.
        controllerCommandNext_ = request.Data == protocol::kControllerWriteCommand;
    } else if (request.Service == kSendByte) {
        request.ControllerCommand = controllerCommandNext_;
        // The mark is used up by the very next service-3 byte, whatever it is.
        controllerCommandNext_ = false;
    }
    return request;
}

bool ServeStreamRequest(const PortRequest& request, bool present, StreamPortState& port,
                        const std::function<void(std::span<const std::uint8_t>)>& send,
                        std::uint8_t* out, std::size_t outSize) {
    switch (request.Service) {
    case kFetchByte:
        // Fails without room for two 32-bit words; an empty queue still succeeds, with all zeros
        // meaning no byte.
        if (!present || !out || outSize < 8)
            return false;
        std::memset(out, 0, outSize);
        if (port.Received.empty())
            return true;
        out[0] = port.Received.front(); // word 0: the byte, zero-extended, little-endian
        out[4] = 1;                     // low byte of word 1: a byte was delivered
        port.Received.pop_front();
        return true;
    case kSendFrame:
        send(request.Frame);
        return true;
    case kFlushReceive:
        port.Received.clear();
        return true;
    case kControllerCmd:
        return true;
    case kSendByte:
        if (request.ControllerCommand)
            port.ControllerCommand = request.Data;
        else
            send({&request.Data, 1});
        return true;
    case kReleasePort:
    case kClaimPort:
        return true; // the controller is not the port's own: there is nothing to claim from it
    default:
        return false;
    }
}

} // namespace tastra::portgate
