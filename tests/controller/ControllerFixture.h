#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "controller/OrbController.h"
#include "controller/OrbEvents.h"
#include "log/CapturingLogSink.h"
#include "model/OrbAnimation.h"
#include "support/ManualScheduler.h"
#include "support/RecordingBroadcaster.h"
#include "support/RecordingResizer.h"
#include "support/TestAnimator.h"

namespace orb {

using Json = nlohmann::json;
using TextMap = std::map<std::string, std::string>;

// A controller on virtual time, with a recording window resizer and socket
// server. `timeline` gets one entry per resize and per change of state, in
// the order they happen.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = OrbController::create(scheduler, animator);
        controller->setWindowResizer(resizer);
        controller->setIPCServer(server);
        resizer->onResize = [this](const RecordingResizer::Call& c) {
            timeline.push_back("resize " + std::to_string(static_cast<int>(c.size.width)) + "x" +
                               std::to_string(static_cast<int>(c.size.height)) + " at " + at());
        };
        lastState = controller->model().state;
        stateWatch = controller->modelChanged.connect([this] {
            if (controller->model().state == lastState) return;
            lastState = controller->model().state;
            timeline.push_back("state " + std::string(rawValue(lastState)) + " at " + at());
        });
    }

    void TearDown() override {
        // Pending work holds the controller (and it the scheduler): let go of both.
        scheduler->discardPending();
    }

    // Virtual milliseconds since the start, for timelines.
    std::string at() const { return std::to_string(std::llround(scheduler->elapsed() * 1000)) + "ms"; }

    static IPCStateUpdate makeUpdate(OrbState state) {
        IPCStateUpdate u;
        u.type = "state_update";
        u.state = state;
        return u;
    }

    void update(OrbState state, const std::function<void(IPCStateUpdate&)>& fill = {}) {
        IPCStateUpdate u = makeUpdate(state);
        if (fill) fill(u);
        controller->handleStateUpdate(u);
    }

    // An update carrying every id, so that a test sees which ones an action takes.
    void updateWithAllIds(OrbState state, const char* captureMode = "paused") {
        update(state, [&](IPCStateUpdate& u) {
            u.meetingId = "m1";
            u.calendarEventId = "c1";
            u.nextMeetingId = "m2";
            u.nextCalendarEventId = "c2";
            u.captureMode = captureMode;
        });
    }

    void click(const OrbAction& action) { controller->handleAction(action); }

    OrbState state() const { return controller->model().state; }

    // Everything handed to the server so far (posted work run first).
    std::vector<Json> sent() {
        scheduler->runPending();
        return server->messages();
    }
    std::vector<Json> sentOfType(const std::string& type) {
        std::vector<Json> out;
        for (auto& m : sent())
            if (m.is_object() && m.value("type", "") == type) out.push_back(m);
        return out;
    }
    std::vector<Json> events() { return sentOfType("log"); }
    std::vector<Json> actions() { return sentOfType("action"); }
    std::vector<std::string> eventNames() {
        std::vector<std::string> names;
        for (auto& e : events()) names.push_back(e["message"]);
        return names;
    }
    std::vector<Json> eventsNamed(std::string_view name) {
        std::vector<Json> out;
        for (auto& e : events())
            if (e["message"] == name) out.push_back(e);
        return out;
    }
    // Forgets what was sent and logged so far.
    void clearSent() {
        scheduler->runPending();
        server->clear();
        capture->clear();
    }

    static TextMap members(const Json& object) {
        TextMap out;
        for (auto& [k, v] : object.items()) out[k] = v.is_string() ? v.get<std::string>() : v.dump();
        return out;
    }
    static TextMap contextOf(const Json& event) {
        return event.contains("context") ? members(event["context"]) : TextMap{};
    }

    ScopedLogCapture capture;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<TestAnimator> animator = std::make_shared<TestAnimator>(scheduler);
    std::shared_ptr<RecordingResizer> resizer = std::make_shared<RecordingResizer>();
    std::shared_ptr<RecordingBroadcaster> server = std::make_shared<RecordingBroadcaster>();
    std::shared_ptr<OrbController> controller;
    std::vector<std::string> timeline;
    OrbState lastState = OrbState::crescentIdle;
    Connection stateWatch;
};

}  // namespace orb
