// The states of a broadcast, shared by the live context and the workers that feed it.
#pragma once

#include <cstdint>

enum LiveState : int32_t {
    Stopped = 0,
    Recording = 1,
    Streaming = 2,
    Preparing = 3,
    Configuring = 4,
    Ready = 5,
    Reconnecting = 6,
    ReconnectFailed = 7,
    Stopping = 8,
    Saving = 9,
};

// States in which encoders are fed and units accepted.
constexpr bool IsActiveState(int32_t s) {
    return s == Recording || s == Streaming || s == Preparing || s == Reconnecting ||
           s == ReconnectFailed;
}

// States in which encoded units reach the outputs: the active ones, and the drain of a stop, when
// the encoders give up the pictures and sound they still hold.
constexpr bool AcceptsUnits(int32_t s) {
    return IsActiveState(s) || s == Saving;
}

// The state's name as the log and the terminal show it.
constexpr const char* LiveStateName(int32_t s) {
    constexpr const char* kNames[] = {"Stopped",     "Recording", "Streaming",    "Preparing",
                                      "Configuring", "Ready",     "Reconnecting", "ReconnectFailed",
                                      "Stopping",    "Saving"};
    return s >= Stopped && s <= Saving ? kNames[s] : "?";
}
