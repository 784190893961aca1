// The command-line recorder's stand-in for a window: posted messages wait in a queue.
#pragma once

#include <deque>
#include <mutex>

#include "platform/messages.h"

class CConsoleMessages : public CMessageTarget {
  public:
    void PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(Message{id, wParam, lParam});
    }
    bool Take(Message& out) {
        std::lock_guard lock(mutex_);
        if (messages_.empty()) {
            return false;
        }
        out = messages_.front();
        messages_.pop_front();
        return true;
    }

  private:
    std::mutex mutex_;
    std::deque<Message> messages_;
};
