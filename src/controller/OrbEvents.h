/*
 * Fixed names for every telemetry event the orb reports, each a dotted string beginning with
 * "orb.", held as constexpr string views so callers pass them to the log without building strings.
 */
#pragma once
#include <string_view>

// The names of every telemetry event the orb reports to the host.
namespace orb::OrbEvent {

// Emitted by the application delegate.
inline constexpr std::string_view ipcConnected = "orb.ipc.connected";
inline constexpr std::string_view ipcReadySent = "orb.ipc.ready_sent";
// The two parse failures, for state updates and for errors, match the two kinds of host message
// whose receipt the controller reports below.
inline constexpr std::string_view ipcStateUpdateParseFailed = "orb.ipc.state_update_parse_failed";
inline constexpr std::string_view ipcErrorParseFailed = "orb.ipc.error_parse_failed";
inline constexpr std::string_view ipcTerminateReceived = "orb.ipc.terminate_received";
inline constexpr std::string_view ipcTauriPidRegistered = "orb.ipc.tauri_pid_registered";

// Emitted by the orb controller.
inline constexpr std::string_view ipcStateUpdateReceived = "orb.ipc.state_update_received";
inline constexpr std::string_view ipcErrorReceived = "orb.ipc.error_received";
inline constexpr std::string_view stateTransition = "orb.state.transition";
inline constexpr std::string_view clickPrimary = "orb.click.primary";
inline constexpr std::string_view clickTopButton = "orb.click.top_button";
inline constexpr std::string_view clickBottomButton = "orb.click.bottom_button";
inline constexpr std::string_view clickDismiss = "orb.click.dismiss";
// Named for a click that arrives in a state with no handling for that button.
inline constexpr std::string_view clickUnhandledState = "orb.click.unhandled_state";
inline constexpr std::string_view ipcActionSent = "orb.ipc.action_sent";
// Pairs with ipcActionSent, so every action sent ends in exactly one of the two names.
inline constexpr std::string_view ipcActionEncodeFailed = "orb.ipc.action_encode_failed";

}  // namespace orb::OrbEvent
