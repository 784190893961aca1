// Window messages as posted Qt events.
#include "ui/window_message.h"

#include <QCoreApplication>

// Carries numbered messages through Qt's event queue under one event type, registered on first
// use, which receivers compare before casting. A posted event is heap-allocated because the queue
// takes ownership and deletes it.
CWindowMessage::CWindowMessage(uint32_t id, uintptr_t wParam, intptr_t lParam)
    : QEvent(EventType()), id(id), wParam(wParam), lParam(lParam) {}

QEvent::Type CWindowMessage::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostWindowMessage(QObject* target, uint32_t id, uintptr_t wParam, intptr_t lParam) {
    if (target != nullptr) {
        QCoreApplication::postEvent(target, new CWindowMessage(id, wParam, lParam));
    }
}
