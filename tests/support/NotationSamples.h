// SPDX-License-Identifier: GPL-3.0-or-later
// The data files whose notation the tests know, each with the text `tastra show` gives for it:
// the sample Macros files and the fixtures. The including test defines FIXTURES_DIR and
// MACROS_DIR.
#pragma once

#include <filesystem>
#include <vector>

namespace tastra::harness {

struct NotationSample {
    std::filesystem::path Data;
    std::filesystem::path Text;
};

inline std::vector<NotationSample> NotationSamples() {
    const std::filesystem::path fixtures = FIXTURES_DIR;
    const std::filesystem::path macros = MACROS_DIR;
    return {
        {macros / "office-58.TSP", fixtures / "office-58.txt"},
        {macros / "checkout-20.TSP", fixtures / "checkout-20.txt"},
        {fixtures / "two-layers.TSP", fixtures / "two-layers.txt"},
        {fixtures / "notation.TSP", fixtures / "notation.txt"},
    };
}

} // namespace tastra::harness
