#pragma once
#include <string_view>

namespace orb {

// The qualified name in a compiler's full function name: without the return
// type, the parameters and what follows them, so
// "static int orb::X::f(T) [with T = int]" gives "orb::X::f". A lambda gives
// the function it is written in. A name it cannot read is returned whole.
std::string_view bareFunctionName(std::string_view full);

}  // namespace orb
