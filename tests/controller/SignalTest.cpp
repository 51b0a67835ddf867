/*
 * Checks that Signal calls its slots in the order they were connected, that a Connection going out
 * of scope or disconnected stops its slot, and that a Connection can outlive its Signal.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "controller/Signal.h"

namespace orb {
namespace {

TEST(Signal, SlotsRunInOrderUntilDisconnected) {
    Signal<int> signal;
    std::vector<int> seen;
    Connection a = signal.connect([&](int v) { seen.push_back(v); });
    {
        Connection b = signal.connect([&](int v) { seen.push_back(v * 10); });
        signal.emit(1);
    }
    // By now the scope holding b has ended, so only a runs and the vector gets 2, not 20.
    signal.emit(2);
    a.disconnect();
    signal.emit(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 10, 2}));
    EXPECT_FALSE(a.connected());
}

TEST(Signal, ASlotDisconnectedDuringEmitIsNotCalled) {
    Signal<> signal;
    Connection second;
    int calls = 0;
    // The first slot disconnects the second during this emit, so the second is skipped.
    Connection first = signal.connect([&] { second.disconnect(); });
    second = signal.connect([&] { ++calls; });
    signal.emit();
    EXPECT_EQ(calls, 0);
}

TEST(Signal, AConnectionMayOutliveItsSignal) {
    Connection c;
    {
        Signal<> signal;
        c = signal.connect([] {});
        EXPECT_TRUE(c.connected());
    }
    EXPECT_FALSE(c.connected());
    // Disconnecting after the signal is gone must not fail.
    c.disconnect();
}

}  // namespace
}  // namespace orb
