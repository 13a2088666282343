// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationCommands.h"

#include <ByteText.h>
#include <Station.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

namespace tastra::tools {

namespace {

// Registers the `station` subcommands `list`, `send`, `broadcast` and `listen`, each of which
// opens a `station::Station` on the folder of the port chosen with `--port`. The values parsed
// from the command line sit in shared pointers held by the callbacks, since the callbacks outlive
// `AddStationCommands`. `send` and `broadcast` share the parsing of `MSG`, `WPARAM` and `LPARAM`.
// `listen` serves its window until `OnSignal` sets `gStop`.
std::atomic<bool> gStop{false};

void OnSignal(int) {
    gStop = true;
}

// A message is given as a number (decimal or 0x...) or as the name of a registered message.
station::MessageId ParseMessage(const std::string& text) {
    // Text that parses as a number within `MessageId`'s range is used as it is, so "0x10" gives
    // 16. Any other text falls through and is taken as a registered message's name.
    if (const auto value =
            protocol::ParseTypedNumber(text, std::numeric_limits<station::MessageId>::max()))
        return static_cast<station::MessageId>(*value);
    return station::RegisterWindowMessage(text);
}

// The option functions fill these while the command line is parsed, and the subcommand's callback
// reads them afterwards.
struct MessageArgs {
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::string msg;
};

// WPARAM as any number of its type; LPARAM may also be negative ("-1").
void AddMessageArgs(CLI::App& cmd, MessageArgs& args) {
    cmd.add_option("MSG", args.msg, "message number, or the name of a registered message")
        ->required();
    // The CLI11 option function throws `ValidationError`, so text that is not a number, or one
    // larger than `WParam` can hold, is reported as a usage error.
    cmd.add_option_function<std::string>(
           "WPARAM",
           [&args](const std::string& text) {
               const auto value =
                   protocol::ParseTypedNumber(text, std::numeric_limits<station::WParam>::max());
               if (!value)
                   throw CLI::ValidationError("WPARAM", "a number (decimal or 0x..) is needed");
               args.wParam = *value;
           })
        ->required();
    cmd.add_option_function<std::string>(
           "LPARAM",
           [&args](const std::string& text) {
               // A leading '-' is stripped, and the magnitude is limited to 2^63 so that it fits
               // the negative range. For "-1" the value is 1, and `0 - 1` wraps in unsigned
               // arithmetic to all ones, which the cast turns into -1.
               const bool negative = !text.empty() && text[0] == '-';
               const auto value = protocol::ParseTypedNumber(
                   std::string_view(text).substr(negative ? 1 : 0),
                   negative ? std::uint64_t{1} << 63 : std::numeric_limits<station::LParam>::max());
               if (!value)
                   throw CLI::ValidationError("LPARAM", "a number (decimal or 0x..) is needed");
               args.lParam = negative ? static_cast<station::LParam>(0 - *value)
                                      : static_cast<station::LParam>(*value);
           })
        ->required();
}

} // namespace

void AddStationCommands(CLI::App& app, PortChoice& ports) {
    CLI::App* cmd = app.add_subcommand("station", "windows and messages of the station");
    cmd->require_subcommand(1);
    // Calling `StationFolder` inside the callbacks rather than here means it is read only after
    // `--port` has been parsed and chosen.
    const auto folder = [&ports] { return ports.StationFolder(); };

    // A shared pointer, because CLI11 keeps a reference to the flag's bool, and that bool has to
    // outlive this function.
    auto listJson = std::make_shared<bool>(false);
    CLI::App* list = cmd->add_subcommand("list", "id, pid and title of each live window");
    list->add_flag("--json", *listJson, "print the windows as one JSON array");
    ports.AddOption(*list);
    list->callback([folder, listJson] {
        station::Station st(folder());
        nlohmann::ordered_json windows = nlohmann::ordered_json::array();
        for (const auto& w : st.ListWindows()) {
            if (*listJson)
                windows.push_back({{"id", w.id}, {"pid", w.pid}, {"title", w.title}});
            else
                std::cout << w.id << "\t" << w.pid << "\t" << w.title << "\n";
        }
        if (*listJson)
            std::cout << windows.dump(2) << std::endl;
    });

    auto sendArgs = std::make_shared<MessageArgs>();
    auto title = std::make_shared<std::string>();
    CLI::App* send = cmd->add_subcommand("send", "send a message to the window with TITLE");
    send->add_option("TITLE", *title)->required();
    AddMessageArgs(*send, *sendArgs);
    ports.AddOption(*send);
    send->callback([folder, sendArgs, title] {
        station::Station st(folder());
        auto id = st.FindWindow(*title);
        // A title that matches no window ends the command with exit code 1, before any message is
        // sent.
        if (!id) {
            std::cerr << "tastra: no window titled \"" << *title << "\"\n";
            throw CLI::RuntimeError(1);
        }
        auto result =
            st.SendMessage(*id, ParseMessage(sendArgs->msg), sendArgs->wParam, sendArgs->lParam);
        // An empty result from `SendMessage` is reported as the window not answering, and the
        // command exits with code 1.
        if (!result) {
            std::cerr << "tastra: window " << *id << " did not answer\n";
            throw CLI::RuntimeError(1);
        }
        std::cout << *result << "\n";
    });

    auto castArgs = std::make_shared<MessageArgs>();
    CLI::App* cast = cmd->add_subcommand("broadcast", "send a message to every window");
    AddMessageArgs(*cast, *castArgs);
    ports.AddOption(*cast);
    cast->callback([folder, castArgs] {
        station::Station st(folder());
        int answered =
            st.BroadcastMessage(ParseMessage(castArgs->msg), castArgs->wParam, castArgs->lParam);
        std::cout << answered << " window(s) answered\n";
    });

    auto listenTitle = std::make_shared<std::string>();
    CLI::App* listen =
        cmd->add_subcommand("listen", "register a window and print every message it receives");
    listen->add_option("TITLE", *listenTitle)->required();
    ports.AddOption(*listen);
    listen->callback([folder, listenTitle] {
        station::Station st(folder());
        // The handlers only set `gStop`, so the loop below ends normally. The station, and with it
        // the window it created, is then destroyed at the end of this scope.
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::string id = st.CreateWindow(
            *listenTitle, [](station::MessageId msg, station::WParam w, station::LParam l) {
                std::cout << "msg=0x" << std::hex << msg << std::dec << " wParam=" << w
                          << " lParam=" << l << std::endl;
                return station::LResult{0};
            });
        std::cerr << "listening as " << id << " (Ctrl+C ends)\n";
        // `gStop` is checked after each `ServePending` call returns, so a signal ends the loop
        // only between calls.
        while (!gStop)
            st.ServePending(200);
        // The station's destructor removes the window's entry.
    });
}

} // namespace tastra::tools
