// Throughput of the wire path: reading a typical state update the way the
// dispatch does (type first, then the whole message), and writing the two
// outbound lines the controller sends most.
#include <benchmark/benchmark.h>

#include <string>

#include "wire/IPCMessageParser.h"
#include "wire/IPCMessages.h"

namespace {

using namespace orb;

// One state update with a single attendee; its length also sets the byte rate.
const std::string kStateUpdate =
    R"({"type":"state_update","state":"panelScheduledEngagementStart","title":"Weekly design sync",)"
    R"("subtitle":"Room 4/B","startTime":"2024-05-02T14:30:00Z","attendees":[{"name":"Ada Lovelace",)"
    R"("email":"ada@example.com","profileImageUrl":"https://img.example.com/a.png"}],)"
    R"("meetingId":"m-8c1f2a","calendarEventId":"ev-77d3"})";

void BM_DispatchStateUpdate(benchmark::State& state) {
    for (auto _ : state) {
        // The message type is parsed first, and the full parse runs only for a state update, so
        // each iteration reads the same line twice.
        auto type = IPCMessageParser::parseType(kStateUpdate);
        benchmark::DoNotOptimize(type);
        if (type == IPCIncomingType::stateUpdate) {
            auto update = IPCMessageParser::parseStateUpdate(kStateUpdate);
            benchmark::DoNotOptimize(update);
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Bytes per iteration are the line's length, so the report gives parsed bytes per second
    // beside messages per second.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStateUpdate.size()));
    state.counters["line_bytes"] = static_cast<double>(kStateUpdate.size());
}
BENCHMARK(BM_DispatchStateUpdate);

void BM_WriteAction(benchmark::State& state) {
    // The message is built once, outside the loop, so only its serialisation is timed.
    const IPCActionMessage action(IPCAction::captureEngagement, "m-8c1f2a", "ev-77d3");
    for (auto _ : state) {
        auto line = action.toNDJSON();
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAction);

void BM_WriteLogEvent(benchmark::State& state) {
    // The context has four key-value pairs, all of which are written on every iteration.
    const IPCLogMessage event("info", "orb.state.transition",
                              IPCLogContext{{"from_state", "expandedReady"},
                                            {"to_state", "panelCaptureIntro"},
                                            {"trigger", "state_update"},
                                            {"layout", "panel"}});
    for (auto _ : state) {
        auto line = event.toNDJSON();
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLogEvent);

}  // namespace

// The benchmark library supplies main here, with no Qt application.
BENCHMARK_MAIN();
