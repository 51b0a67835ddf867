// The controller's outgoing lines through a real socket server to real clients.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "controller/OrbController.h"
#include "ipc/IPCServer.h"
#include "ipc/IPCTestSupport.h"
#include "support/ManualScheduler.h"
#include "support/TempSocketPath.h"
#include "support/TestAnimator.h"

namespace orb {
namespace {

using ipctest::TestClient;

class ControllerOverSocket : public ::testing::Test {
protected:
    void SetUp() override {
        server = IPCServer::create(socket.path());
        server->start();
        controller = OrbController::create(scheduler, animator);
        controller->setIPCServer(server);
    }
    // The server ends with the case: none of its threads outlives it.
    void TearDown() override {
        scheduler->discardPending();
        EXPECT_TRUE(ipctest::endServer(server, descriptorsBefore));
    }

    // Reads lines until one of type "action" and then the "orb.ipc.action_sent"
    // event have arrived; returns both in the order they came.
    static std::vector<nlohmann::json> actionAndItsEvent(TestClient& client) {
        std::vector<nlohmann::json> seen;
        while (auto line = client.readLine()) {
            auto json = nlohmann::json::parse(*line);
            if (json["type"] == "action" || json.value("message", "") == "orb.ipc.action_sent")
                seen.push_back(json);
            if (seen.size() == 2) break;
        }
        return seen;
    }

    const std::size_t descriptorsBefore = ipctest::openDescriptorCount();
    TempSocketPath socket;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<TestAnimator> animator = std::make_shared<TestAnimator>(scheduler);
    std::shared_ptr<IPCServer> server;
    std::shared_ptr<OrbController> controller;
};

TEST_F(ControllerOverSocket, EveryClientGetsTheActionBeforeItsEvent) {
    TestClient first(server->socketPath());
    TestClient second(server->socketPath());
    ASSERT_TRUE(first.connected() && second.connected());
    ASSERT_TRUE(ipctest::eventually([&] { return server->registeredClients().size() == 2; }));

    IPCStateUpdate update;
    update.type = "state_update";
    update.state = OrbState::panelDetectedMatchedEngagement;
    update.meetingId = "m/1";
    controller->handleStateUpdate(update);
    controller->handleAction(OrbAction::primaryButtonTapped());
    scheduler->runPending();  // the posted hand-overs reach the server

    for (TestClient* client : {&first, &second}) {
        auto lines = actionAndItsEvent(*client);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"type":"action","action":"capture_engagement","meetingId":"m/1"})"));
        EXPECT_EQ(lines[1]["context"]["action"], "capture_engagement");
    }
}

TEST_F(ControllerOverSocket, NothingIsSentOnceTheServerIsGone) {
    TestClient client(server->socketPath());
    ASSERT_TRUE(ipctest::eventually([&] { return server->registeredClients().size() == 1; }));
    server->stop();
    std::weak_ptr<IPCServer> weak = server;
    server.reset();
    ASSERT_TRUE(ipctest::eventually([&] { return weak.expired(); }));  // its loops have ended
    controller->handleAction(OrbAction::dismissTapped());  // crescent: a local collapse, events only
    scheduler->runPending();
    EXPECT_TRUE(client.waitForClose());
    server = IPCServer::create(socket.path());  // for TearDown
}

}  // namespace
}  // namespace orb
