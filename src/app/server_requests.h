// The version check, then the server configuration with its retries, on a thread of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "app/server_settings.h"
#include "live/server_config.h"
#include "platform/messages.h"

constexpr std::chrono::seconds kConfigRetryInterval{30};

// Asks the version endpoint at once, and hands off to the updater when it offers a newer
// version. Once a window takes the answers (AnswerTo), asks the server-configuration endpoint,
// again every kConfigRetryInterval until an answer is complete. No request ever holds up the
// thread that owns this; its destruction gives up a request in progress within about a second.
class CServerRequests {
  public:
    explicit CServerRequests(ServerEndpoints endpoints,
                             std::chrono::milliseconds retryInterval = kConfigRetryInterval);
    CServerRequests(const CServerRequests&) = delete;
    CServerRequests& operator=(const CServerRequests&) = delete;

    // Waits at most `limit` for the version check; true when it has started the updater.
    bool WaitForUpdateHandOff(std::chrono::milliseconds limit);

    // From now on `window` is told WM_UPDATE_STARTED, or WM_SERVER_CONFIG for each answer of the
    // configuration endpoint; null tells nobody any more (before the window goes). Any thread.
    void AnswerTo(CMessageTarget* window);

    // The last answer not taken yet.
    std::optional<ServerConfigAnswer> TakeServerConfig();

  private:
    void Run(std::stop_token stop);
    // False when the thread is to end, before the window has taken the answers.
    bool WaitForWindow(std::stop_token stop);
    // With lock_ held.
    void Tell(uint32_t message);

    const ServerEndpoints endpoints_;
    const std::chrono::milliseconds retryInterval_;

    std::mutex lock_;
    std::condition_variable_any changed_;
    CMessageTarget* window_ = nullptr;
    bool versionChecked_ = false;
    bool updaterStarted_ = false;
    std::optional<ServerConfigAnswer> answer_;

    // Last: it starts with everything above in place, and is stopped and joined first.
    std::jthread thread_;
};
