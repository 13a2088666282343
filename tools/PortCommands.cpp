#include "PortCommands.h"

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
            std::filesystem::path device;
            const auto reasons = portgate::CheckPort(*chosen, "/sys", &device);
            std::cout << portgate::Describe(*chosen) << ": "
                      << (reasons.empty() ? "ready" : "cannot run");
            // The device a port name or a renamed device led to.
            if (reasons.empty() && chosen->Kind == portgate::PortKind::kSerio &&
                device != chosen->Device)
                std::cout << " (" << device.string() << ")";
            std::cout << "\n";
            for (const std::string& reason : reasons)
                std::cout << "  " << reason << "\n";
            if (!reasons.empty())
                throw CLI::RuntimeError(1);
        });
}

} // namespace tastra::tools
