// SPDX-License-Identifier: GPL-3.0-or-later
// A keypad's identity as its general record gives it: the model's name and the revision. The
// programs show it as one text ("58-keys, rev 01.0A"); the checks compare its parts, never that
// text.
#pragma once

#include <optional>
#include <string>

namespace tastra::protocol {

struct KeypadIdentity {
    std::string Model;    // the model's name; "" for a model code without one
    std::string Revision; // RevH and RevL as RevisionText gives them ("01.0A")

    // The identity as the programs show it: "58-keys, rev 01.0A", ", rev 01.0A" for a model
    // without a name.
    std::string Text() const { return Model + ", rev " + Revision; }

    // Data read from a keypad of this identity may be written into one of `other`'s: their
    // model names are the same. The revision is not compared, and a model without a name
    // matches only a model without one.
    bool SameModel(const KeypadIdentity& other) const { return Model == other.Model; }

    bool operator==(const KeypadIdentity&) const = default;
};

// The text of an identity that may be missing: "" when there is none.
inline std::string IdentityText(const std::optional<KeypadIdentity>& identity) {
    return identity ? identity->Text() : std::string();
}

} // namespace tastra::protocol
