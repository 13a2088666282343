// SPDX-License-Identifier: GPL-3.0-or-later
// The port folder: one image file per simulated keypad (`<name>.keypad`) and the file `plugged`
// naming the keypad that is plugged in (absent or empty: none).
#pragma once

#include "KeypadImage.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tastra::portgate {

// $TASTRA_PORT when set and not empty, else $XDG_DATA_HOME/tastra/port, else
// $HOME/.local/share/tastra/port, else /tmp/tastra-port-<uid>. main() passes the environment.
std::filesystem::path DefaultPortFolder(const char* tastraPortEnv, const char* xdgDataHomeEnv,
                                        const char* homeEnv);

// The keypads a new port folder gets: `demo`, a programmed 58-key keypad, and `blank`.
KeypadImage DemoImage();
KeypadImage BlankImage(std::uint8_t model = 4, std::uint8_t revH = 0x01, std::uint8_t revL = 0x0A);

class PortFolder {
public:
    explicit PortFolder(std::filesystem::path folder);

    const std::filesystem::path& Path() const { return folder_; }

    // Creates the folder if needed (it and the folders above it that are missing with mode 0700);
    // a folder that holds nothing yet gets `demo` (plugged in) and `blank`. Throws ImageError
    // naming the folder or file that cannot be written, or OtherOwner's text.
    void EnsureReady() const;
    // Why the folder may not be used when it is another user's: in it, that user plugs in the
    // keypads and sees what is written into them. Nothing when it is this user's or missing.
    std::optional<std::string> OtherOwner() const;

    // Keypad names: letters, digits, '-' and '_', at most 64, so a name is always one file here.
    static bool ValidName(std::string_view name);
    std::filesystem::path ImagePath(std::string_view name) const;
    std::vector<std::string> Names() const; // sorted
    bool Exists(std::string_view name) const;

    std::optional<std::string> Plugged() const;
    // The image file of the plugged keypad, if one is plugged in.
    std::optional<std::filesystem::path> PluggedImage() const;
    // Differs for every plugging-in, even of the same keypad; empty while none is plugged in.
    std::string PlugMark() const;
    void Plug(std::string_view name) const; // throws ImageError
    void Unplug() const;                    // throws ImageError

private:
    std::filesystem::path folder_;
};

} // namespace tastra::portgate
