/*
 * Builds icons of either kind and compares them, ignoring the name of waveform icons so that any
 * two waveforms are equal.
 */
#include "model/OrbIcon.h"

#include <utility>

namespace orb {

OrbIcon OrbIcon::system(std::string symbolName) {
    return OrbIcon{Kind::system, std::move(symbolName)};
}

OrbIcon OrbIcon::waveform() { return OrbIcon{Kind::waveform, {}}; }

bool OrbIcon::operator==(const OrbIcon& other) const {
    if (kind != other.kind) return false;
    return kind == Kind::waveform || name == other.name;
}

}  // namespace orb
