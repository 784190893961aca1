// Numbered window messages between the skinned windows, posted as Qt events.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>

class CWindowMessage : public QEvent {
  public:
    CWindowMessage(uint32_t id, uintptr_t wParam, intptr_t lParam);
    static QEvent::Type EventType();

    const uint32_t id;
    const uintptr_t wParam;
    const intptr_t lParam;
};

// Queues the message for `target`'s customEvent on the user-interface thread and returns at
// once; a message for a window destroyed meanwhile is dropped. A null target is ignored.
void PostWindowMessage(QObject* target, uint32_t id, uintptr_t wParam, intptr_t lParam);
