// The command-line recorder's stand-in for a window: posted messages wait in a queue.
#pragma once

#include "platform/messages.h"
#include "platform/worker_thread.h"

class CConsoleMessages : public CMessageTarget {
  public:
    void PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override {
        queue_.Post(id, wParam, lParam);
    }
    bool Take(Message& out) { return queue_.PeekAndRemove(out); }

  private:
    CThreadMessageQueue queue_;
};
