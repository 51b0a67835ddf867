/*
 * Adapts OrbWindowController to the OrbWindowHost port by forwarding each call to the held
 * controller. Calls that need the window check for it first: with no window, ordering to the front
 * does nothing and the frame is nullopt.
 */
#pragma once
// Before any Qt header (Qt's `emit` macro).
#include "windows/OrbWindowController.h"

#include <memory>

#include "app/ApplicationPorts.h"

namespace orb {

// The window controller as the application delegate sees it.
class WindowHost final : public OrbWindowHost {
public:
    // The controller is never checked for null; each method below dereferences it.
    explicit WindowHost(std::shared_ptr<OrbWindowController> controller) : controller_(std::move(controller)) {}

    std::shared_ptr<OrbController> orbController() const override { return controller_->orbController(); }
    bool hasWindow() const override { return controller_->window() != nullptr; }
    void showWindow() override { controller_->showWindow(); }
    void orderFrontRegardless() override {
        if (auto* window = controller_->window()) window->orderFrontRegardless();
    }
    std::optional<Rect> windowFrame() const override {
        if (auto* window = controller_->window()) return window->frame();
        return std::nullopt;
    }
    const std::shared_ptr<OrbWindowController>& windowController() const { return controller_; }

private:
    std::shared_ptr<OrbWindowController> controller_;
};

}  // namespace orb
