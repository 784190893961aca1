// Numbered messages between threads and windows, and the target a worker posts window messages to.
#pragma once

#include <cstdint>

constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_CAPTURE_CONTROL = 1123;
constexpr uint32_t WM_SLIDER_POS = 1135;
constexpr uint32_t WM_LIST_SELECT = 1324;
constexpr uint32_t WM_LIVE_STATE = 1541;
constexpr uint32_t WM_MICMUTE = 1554;
constexpr uint32_t WM_SPKMUTE = 1555;
constexpr uint32_t WM_MP4_SPLIT = 1579;
// The recording stopped on a failed write: wParam = the system's error number.
constexpr uint32_t WM_RECORD_FAILED = 1580;
// A sound source lost its endpoint or records again; the mixer holds the notice
// (CAudioMixer::TakeDeviceNotice).
constexpr uint32_t WM_AUDIO_DEVICE = 1581;
// The screen layer's source has ended (e.g. the user stopped sharing the screen): the picture
// stays on the last frame.
constexpr uint32_t WM_SCREEN_ENDED = 1582;
// The server-configuration endpoint answered (CServerRequests::TakeServerConfig holds it).
constexpr uint32_t WM_SERVER_CONFIG = 1590;
// A newer version was found and its updater started: the program ends.
constexpr uint32_t WM_UPDATE_STARTED = 1591;
// A broadcast start on the window's starter thread has ended: wParam = 1 when it started.
constexpr uint32_t WM_START_DONE = 1592;
constexpr uint32_t WM_TRAYICON = 2025;

struct Message {
    uint32_t id = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Stands for a window handle: the engine posts to it and never waits for the receiver.
// The window program delivers the message on its UI thread; the command-line recorder queues it.
class CMessageTarget {
  public:
    virtual ~CMessageTarget() = default;
    virtual void PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) = 0;
};
