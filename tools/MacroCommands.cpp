// SPDX-License-Identifier: GPL-3.0-or-later
#include "MacroCommands.h"

#include <AtomicFile.h>
#include <ByteText.h>
#include <DataFiles.h>
#include <KeypadData.h>
#include <KeypadImage.h>
#include <KeypadListing.h>
#include <KeypadModel.h>
#include <PortFolder.h>
#include <Protocol.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace tastra::tools {

namespace {

using protocol::ListingError;

// The caller picks the exit code: Make uses 2 for text that is not valid notation, and 1 when a
// file cannot be read or written.
[[noreturn]] void Fail(int exitCode, const std::string& message) {
    std::cerr << "tastra: " << message << "\n";
    throw CLI::RuntimeError(exitCode);
}

// A file read the way the link reads data files: a regular file, never a FIFO or a device,
// of bounded size.
std::string ReadTextFile(const std::string& path) {
    std::string content;
    if (const int err = link::ReadDataFile(path, content); err != 0) {
        const std::string refusal = link::RefusalText(err);
        // strerror wording is used only when RefusalText has none for the code.
        Fail(1, path + ": " + (refusal.empty() ? std::strerror(err) : refusal));
    }
    return content;
}

// The data file a full read of the simulated keypad `name` would write.
std::string KeypadDataText(const std::function<std::filesystem::path()>& folder,
                           const std::string& name) {
    portgate::PortFolder port(folder());
    port.EnsureReady();
    // --keypad has no validator, so the name is checked here, and an invalid name is reported the
    // same way as a missing keypad.
    if (!portgate::PortFolder::ValidName(name) || !port.Exists(name))
        Fail(1, port.ImagePath(name).string() + ": no keypad \"" + name + "\" in the port folder");
    portgate::KeypadImage image = portgate::LoadImage(port.ImagePath(name));
    image.faults.clear(); // what the keypad holds, not what a faulty wire would deliver
    portgate::KeypadModel keypad(std::move(image));
    // The header comes first, and each line is preceded by "\r\n". Lines are therefore separated
    // by CRLF, and the text does not end with one.
    std::string text = protocol::kDataFileHeader;
    for (const auto& line : portgate::FullReadLines(keypad))
        text += "\r\n" + line;
    return text;
}

struct ShowArgs {
    std::optional<std::string> file;
    std::optional<std::string> keypad;
};

void Show(const std::function<std::filesystem::path()>& folder, const ShowArgs& args) {
    // By the time Show runs exactly one of file and keypad is set, because the options exclude
    // each other and the callback requires one of them.
    const std::string source = args.file ? *args.file : "keypad " + *args.keypad;
    const std::string text =
        args.file ? ReadTextFile(*args.file) : KeypadDataText(folder, *args.keypad);
    try {
        // ParseDataFile throws ListingError for text that is not a keypad data file, and that ends
        // the command with exit 1.
        std::cout << protocol::FormatNotation(protocol::ParseDataFile(text));
    } catch (const ListingError& e) {
        Fail(1, source + " is not a keypad data file: " + e.what());
    }
}

struct MakeArgs {
    std::string text;
    std::string output;
    std::optional<std::string> model;
};

void Make(const MakeArgs& args) {
    std::optional<std::uint8_t> model;
    if (args.model)
        model = static_cast<std::uint8_t>(*protocol::ParseTypedNumber(*args.model, 255));
    const std::string text = ReadTextFile(args.text);
    std::string data;
    try {
        data = protocol::FormatDataFile(protocol::ParseNotation(text, model));
    } catch (const ListingError& e) {
        std::string where = args.text;
        // Line and column are appended only when positive, giving for example "keys.txt:12:5: "
        // before the message.
        if (e.Line > 0)
            where += ":" + std::to_string(e.Line);
        if (e.Column > 0)
            where += ":" + std::to_string(e.Column);
        Fail(2, where + ": " + e.what());
    }
    // A nonzero result is treated as an errno value and ends the command with exit 1; nothing is
    // printed on success.
    if (const int err =
            files::WriteFileAtomically(args.output, data, 0666, files::ExistingMode::Keep);
        err != 0)
        Fail(1, args.output + ": " + std::strerror(err));
}

} // namespace

void AddMacroCommands(CLI::App& app, PortChoice& ports) {
    // Reads the port setting only when called, after parsing, just as the keypad commands do.
    const std::function<std::filesystem::path()> folder = [&ports] {
        return ports.Setting().Folder;
    };
    auto showArgs = std::make_shared<ShowArgs>();
    CLI::App* show = app.add_subcommand(
        "show", "print a keypad data file (or what a simulated keypad holds) in key names");
    auto* fileOption =
        show->add_option("FILE", showArgs->file, "the data file (.TSP)")->type_name("FILE");
    show->add_option("--keypad", showArgs->keypad, "the simulated keypad NAME in the port folder")
        ->type_name("NAME")
        ->excludes(fileOption);
    ports.AddOption(*show, PortKinds::kFolderOnly);
    show->callback([folder, showArgs] {
        // The options only exclude each other; giving neither is reported here as a missing FILE
        // or --keypad.
        if (!showArgs->file && !showArgs->keypad)
            throw CLI::RequiredError("FILE or --keypad");
        try {
            Show(folder, *showArgs);
        } catch (const portgate::ImageError& e) {
            Fail(1, e.what());
        }
    });

    auto makeArgs = std::make_shared<MakeArgs>();
    CLI::App* make = app.add_subcommand(
        "make", "make a keypad data file from text in the notation that show prints");
    make->add_option("TEXT", makeArgs->text, "the text file")->required();
    make->add_option("-o,--output", makeArgs->output, "the data file to write")
        ->required()
        ->type_name("FILE");
    make->add_option("--model", makeArgs->model,
                     "the model code (0 to 255, decimal or 0x..) when the text has no model line")
        ->type_name("CODE")
        ->check([](const std::string& text) {
            return protocol::ParseTypedNumber(text, 255)
                       ? ""
                       : "a number 0 to 255 (decimal or 0x..) is needed";
        });
    make->callback([makeArgs] { Make(*makeArgs); });
}

} // namespace tastra::tools
