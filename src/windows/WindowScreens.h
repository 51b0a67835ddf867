#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/Screens.h"

class QWidget;

namespace orb {

// The screen queries the orb's windows make, in one place so that tests can
// give them screens the test machine does not have (none, or several).
struct WindowScreens {
    // Every screen, the primary first.
    std::function<std::vector<Screen>()> all;
    // The screen that has the key window (else the primary).
    std::function<std::optional<Screen>()> main;
    // The screen a window is on.
    std::function<std::optional<Screen>(const QWidget&)> of;
    // Registers a handler for every change of the screen parameters; the
    // registration lasts as long as the returned owner.
    std::function<std::shared_ptr<void>(std::function<void()>)> observeParametersChanged;

    // The desktop's own screens.
    static WindowScreens desktop() {
        WindowScreens s;
        s.all = [] { return Screens::all(); };
        s.main = [] { return Screens::main(); };
        s.of = [](const QWidget& w) { return Screens::of(w); };
        s.observeParametersChanged = [](std::function<void()> handler) -> std::shared_ptr<void> {
            return std::make_shared<ScreenObserverToken>(Screens::observeParametersChanged(std::move(handler)));
        };
        return s;
    }
};

}  // namespace orb
