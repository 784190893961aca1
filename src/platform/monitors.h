// The monitors of the X display, as the screen layer captures them.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/rect.h"

struct _XDisplay;
using Display = _XDisplay;

constexpr size_t kMaxMonitors = 10;

// The rectangles of the first kMaxMonitors active monitors in the order XRandR reports them;
// the whole screen when the server names none.
std::vector<Rect> EnumerateMonitors(Display* display);
// The same for the display DISPLAY names; empty when there is none.
std::vector<Rect> EnumerateMonitors();
