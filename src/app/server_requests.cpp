// The endpoint requests of the window program's start-up, away from its user-interface thread.
#include "app/server_requests.h"

#include <utility>

#include "app/version_check.h"

CServerRequests::CServerRequests(ServerEndpoints endpoints, std::chrono::milliseconds retryInterval)
    : endpoints_(std::move(endpoints)),
      retryInterval_(retryInterval),
      thread_([this](std::stop_token stop) { Run(stop); }) {}

bool CServerRequests::WaitForUpdateHandOff(std::chrono::milliseconds limit) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, limit, [this] { return versionChecked_; });
    return updaterStarted_;
}

void CServerRequests::AnswerTo(CMessageTarget* window) {
    std::lock_guard lock(lock_);
    window_ = window;
    // A hand-off that came before the window is told now.
    if (updaterStarted_) {
        Tell(WM_UPDATE_STARTED);
    }
    changed_.notify_all();
}

std::optional<ServerConfigAnswer> CServerRequests::TakeServerConfig() {
    std::lock_guard lock(lock_);
    return std::exchange(answer_, std::nullopt);
}

void CServerRequests::Run(std::stop_token stop) {
    const bool handedOff = CheckForUpdateAndHandOff(endpoints_, stop);
    {
        std::lock_guard lock(lock_);
        versionChecked_ = true;
        updaterStarted_ = handedOff;
        if (handedOff) {
            Tell(WM_UPDATE_STARTED);
        }
    }
    changed_.notify_all();
    // The configuration is asked for only by a program that goes on, and once its window is
    // there to show it: the order of the start-up stays as it was when it waited for each answer.
    if (handedOff || !WaitForWindow(stop)) {
        return;
    }
    for (;;) {
        std::optional<ServerConfigAnswer> answer =
            FetchServerConfigAnswer(endpoints_.configUrl, stop);
        const bool complete = answer && IsCompleteAnswer(*answer);
        if (answer) {
            std::lock_guard lock(lock_);
            answer_ = std::move(answer);
            Tell(WM_SERVER_CONFIG);
        }
        if (complete) {
            return;
        }
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, stop, retryInterval_, [] { return false; });
        if (stop.stop_requested()) {
            return;
        }
    }
}

bool CServerRequests::WaitForWindow(std::stop_token stop) {
    std::unique_lock lock(lock_);
    return changed_.wait(lock, stop, [this] { return window_ != nullptr; });
}

void CServerRequests::Tell(uint32_t message) {
    if (window_ != nullptr) {
        window_->PostMessage(message, 0, 0);
    }
}
