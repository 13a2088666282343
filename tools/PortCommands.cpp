#include "PortCommands.h"

#include <BridgePort.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace tastra::tools {

void AddPortCommands(CLI::App& app, portgate::PortSetting setting) {
    CLI::App* cmd = app.add_subcommand("port", "the keypad port that TASTRA_PORT selects");
    cmd->require_subcommand(1);
    auto chosen = std::make_shared<portgate::PortSetting>(std::move(setting));
    cmd->add_subcommand("check", "say whether the port can run; exit 1 with the reasons if not")
        ->callback([chosen] {
            // A bridge also names its firmware and says whether a keypad answers.
            portgate::BridgeCheck check;
            std::filesystem::path device;
            if (chosen->Kind == portgate::PortKind::kSerial && chosen->Error.empty())
                check = portgate::CheckBridge(*chosen);
            else
                check.Reasons = portgate::CheckPort(*chosen, "/sys", &device);
            const auto& reasons = check.Reasons;
            std::cout << portgate::Describe(*chosen) << ": "
                      << (reasons.empty() ? "ready" : "cannot run");
            // The device a port name or a renamed device led to.
            if (reasons.empty() && chosen->Kind == portgate::PortKind::kSerio &&
                device != chosen->Device)
                std::cout << " (" << device.string() << ")";
            std::cout << "\n";
            for (const std::string& detail : check.Details)
                std::cout << "  " << detail << "\n";
            for (const std::string& reason : reasons)
                std::cout << "  " << reason << "\n";
            if (!reasons.empty())
                throw CLI::RuntimeError(1);
        });
}

} // namespace tastra::tools
