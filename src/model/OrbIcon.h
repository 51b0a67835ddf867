#pragma once

#include <string>

namespace orb {

// A button icon: a named platform symbol, or the animated waveform.
struct OrbIcon {
    enum class Kind { system, waveform };

    Kind kind = Kind::system;
    std::string name;  // the symbol name; unused for the waveform

    static OrbIcon system(std::string symbolName);
    static OrbIcon waveform();

    // System icons compare by name; waveform icons are all equal.
    bool operator==(const OrbIcon& other) const;
};

}  // namespace orb
