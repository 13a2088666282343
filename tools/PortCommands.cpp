#include "PortCommands.h"

#include <BridgePort.h>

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
            if (chosen->Kind == portgate::PortKind::kSerial && chosen->Error.empty())
                check = portgate::CheckBridge(*chosen);
            else
                check.Reasons = portgate::CheckPort(*chosen);
            const auto& reasons = check.Reasons;
            std::cout << portgate::Describe(*chosen) << ": "
                      << (reasons.empty() ? "ready" : "cannot run") << "\n";
            for (const std::string& detail : check.Details)
                std::cout << "  " << detail << "\n";
            for (const std::string& reason : reasons)
                std::cout << "  " << reason << "\n";
            if (!reasons.empty())
                throw CLI::RuntimeError(1);
        });
}

} // namespace tastra::tools
