#include "BridgeCommands.h"

namespace tastra::tools {

void AddBridgeSimulate(CLI::App&, const portgate::PortSetting&) {}

} // namespace tastra::tools
