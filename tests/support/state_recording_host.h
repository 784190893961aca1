// The live context's side of the publisher in tests: the broadcast state, and the changes of it
// that the window would be told of.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "output/publisher.h"

namespace test_support {

class StateRecordingHost : public CPublisherHost {
  public:
    LiveState GetState() const override { return LiveState(state.load()); }
    bool ChangeState(LiveState from, LiveState to, bool tellWindow, const std::string&) override {
        std::lock_guard lock(mutex_);
        int32_t expected = from;
        if (!state.compare_exchange_strong(expected, to)) {
            return false;
        }
        if (tellWindow) {
            messages_.push_back(to);
        }
        return true;
    }
    std::vector<int> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    std::atomic<int32_t> state{Preparing};

  private:
    std::mutex mutex_;
    std::vector<int> messages_;
};

}  // namespace test_support
