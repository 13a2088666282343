#include "PortRequest.h"

#include <KeypadProtocol.h>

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
        controllerCommandNext_ = request.Data == protocol::kControllerWriteCommand;
    } else if (request.Service == kSendByte) {
        request.ControllerCommand = controllerCommandNext_;
        controllerCommandNext_ = false;
    }
    return request;
}

} // namespace tastra::portgate
