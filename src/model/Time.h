#pragma once

namespace orb {

// A point in time: seconds since 1970 (only differences matter to the model).
using Date = double;

}  // namespace orb
