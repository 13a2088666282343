// SPDX-License-Identifier: GPL-3.0-or-later
#include "CoreBridge.h"

#include <Protocol.h>

#include <fstream>

namespace tastra::harness {

namespace fs = std::filesystem;

// Members start in declaration order, so previous_ takes the current folder before the body
// changes it; the destructor goes back there.
CoreBridge::CoreBridge(fs::path programFolder)
    : Folder(std::move(programFolder)), Port(Folder / "port"), Driver(Port.Path(), Clock),
      Padlink(Driver, Clock, Folder.string() + "/"), previous_(fs::current_path()) {
    fs::current_path(Folder);
    std::ofstream(Folder / link::kServiceProgram);
    fs::copy_file(TASTRA_READ_SCRIPT, Folder / protocol::kReadScriptFile,
                  fs::copy_options::overwrite_existing);
    Port.EnsureReady();
    // Each core reply goes out as the control message through Deliver, with its code as wParam and
    // its value as lParam.
    Padlink.OnReply = [this](const ReplyRecord& reply) {
        Deliver(kMessage, reply.Code, reply.Value);
    };
}

CoreBridge::~CoreBridge() {
    // The error_code overload keeps a missing previous folder from throwing out of the destructor.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

void CoreBridge::AddKeypad(const std::string& name, const portgate::KeypadImage& image) {
    portgate::SaveImage(Port.ImagePath(name), image);
}

void CoreBridge::Plug(const std::string& name) {
    Port.Plug(name);
}

void CoreBridge::Unplug() {
    Port.Unplug();
}

portgate::KeypadImage CoreBridge::Keypad(const std::string& name) const {
    return portgate::LoadImage(Port.ImagePath(name));
}

void CoreBridge::Sleep(int milliseconds) {
    // Sleeps counts the calls, while RunFor advances the core's timers and the virtual clock by
    // the full duration.
    ++Sleeps;
    Padlink.RunFor(milliseconds);
}

// Every start is recorded, even a failing one; only the service program's file name succeeds,
// whatever its folder.
std::uint32_t CoreBridge::StartProgram(const std::string& file, const std::string& folder) {
    Started.emplace_back(file, folder);
    if (fs::path(file).filename() != link::kServiceProgram)
        return 2; // the system's "file not found"
    Running = true;
    return 0;
}

// Any other name gets 0.
link::MessageId CoreBridge::RegisterMessage(std::string_view name) {
    return name == protocol::kControlMessageName ? kMessage : 0;
}

std::optional<std::string> CoreBridge::FindWindow(std::string_view title) {
    if (title == protocol::kServiceTitle && Alive())
        return std::string(kWindow);
    return std::nullopt;
}

void CoreBridge::Broadcast(link::MessageId message, link::WParam wParam, link::LParam lParam) {
    // Other messages are dropped and are not recorded.
    if (message != kMessage)
        return;
    // The request is recorded and BeforeRequest runs even while Padlink is closed or not running.
    Requests.push_back(wParam);
    if (BeforeRequest)
        BeforeRequest(wParam);
    if (Alive())
        Padlink.Request(wParam);
    // The sender's own window gets its broadcast too.
    Deliver(message, wParam, lParam);
}

void CoreBridge::SendClose(const std::string& window) {
    if (window == kWindow && Alive())
        Padlink.Close();
}

void CoreBridge::Deliver(link::MessageId message, link::WParam wParam, link::LParam lParam) {
    // ClientWindow wins; without it, only the link's control message reaches the link, and
    // anything else is dropped.
    if (ClientWindow)
        ClientWindow(message, wParam, lParam);
    else if (Link && message == Link->Status().ControlMessage)
        Link->HandleServiceReply(wParam, lParam);
}

CoreLink::CoreLink(const link::LinkFlavour& flavour) : Env(Dir.Path()), Link(Env, flavour) {
    Env.Link = &Link;
    // If binding fails, the short-circuit skips loading the driver; clearing Requests leaves the
    // test only its own requests.
    Bound = Link.BindService(&Env) && Link.LoadPortDriver();
    Env.Requests.clear();
}

} // namespace tastra::harness
