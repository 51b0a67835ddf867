#pragma once
#include <functional>
#include <string>

#include "model/Geometry.h"
#include "model/OrbViewModel.h"

namespace orb {

// What a view reports upwards: a click, and a button's tooltip request with the
// button's frame in window-content coordinates. Every view that reports takes these.
using OnOrbAction = std::function<void(OrbAction)>;
using OnShowTooltip = std::function<void(const std::string& text, Rect frame)>;
using OnHideTooltip = std::function<void()>;

}  // namespace orb
