#include "BridgeCommands.h"

namespace tastra::tools {

void AddBridgeFlash(CLI::App&, const portgate::PortSetting&) {}

} // namespace tastra::tools
