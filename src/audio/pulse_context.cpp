// The sound-server connection over libpulse's threaded main loop, and its source and sink queries.
#include "audio/pulse_context.h"

namespace {

// A server that takes longer than this to answer is treated as gone, so that opening a source
// never holds up its callers (the mixer among them) for libpulse's own half-minute timeout.
constexpr pa_usec_t kAnswerTimeout = 5 * PA_USEC_PER_SEC;

// Shared by WaitUntil and its timer callback. It lives on WaitUntil's stack, so the timer has to
// be freed before that function returns.
struct Deadline {
    CPulseContext* pulse;
    bool passed = false;
};

// Runs on the event thread with the lock held, so `passed` needs no atomic. The wake matters as
// much as the flag: without it the waiter would sleep on until some other signal came.
void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    CPulseContext::Wake(deadline->pulse);
}

// libpulse calls this once per item with eol 0, then once more with a nonzero eol and no item:
// positive at the end of the list, negative on an error. Only real items are added, so after an
// error the vector is simply left as it was.
template <typename Info>
void AppendInfo(pa_context*, const Info* info, int eol, void* found) {
    if (eol == 0 && info != nullptr) {
        static_cast<std::vector<PulseEndpoint>*>(found)->push_back(EndpointFrom(*info));
    }
}

}  // namespace

PulseEndpoint EndpointFrom(const pa_source_info& info) {
    PulseEndpoint endpoint;
    // libpulse's strings live only for the duration of the callback, so they are copied here; a
    // null one becomes an empty string, as std::string must not be built from null.
    endpoint.name = info.name ? info.name : "";
    endpoint.description = info.description ? info.description : "";
    endpoint.spec = info.sample_spec;
    // An ordinary input such as a microphone carries PA_INVALID_INDEX here; a monitor carries the
    // index of its sink.
    endpoint.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return endpoint;
}

PulseEndpoint EndpointFrom(const pa_sink_info& info) {
    PulseEndpoint endpoint;
    endpoint.name = info.name ? info.name : "";
    endpoint.description = info.description ? info.description : "";
    endpoint.spec = info.sample_spec;
    endpoint.monitorSource = info.monitor_source_name ? info.monitor_source_name : "";
    return endpoint;
}

// The thread is stopped first, so that no callback can run during the teardown and the rest needs
// no lock. The loop is freed last because the context works through its API. Each check allows for
// a Connect that failed halfway or was never called.
CPulseContext::~CPulseContext() {
    if (loop_ != nullptr) {
        pa_threaded_mainloop_stop(loop_);
    }
    if (context_ != nullptr) {
        // Disconnecting changes the context's state, which would otherwise call back into this
        // half-destroyed object.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) {
        pa_threaded_mainloop_free(loop_);
    }
}

// Until the loop starts there is no second thread, so the setup before that needs no lock. A
// failure leaves the objects made so far to the destructor.
bool CPulseContext::Connect() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        return false;
    }
    pa_threaded_mainloop_set_name(loop_, "zarnith-pulse");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Zarnith");
    if (context_ == nullptr) {
        return false;
    }
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { Wake(self); }, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        return false;
    }
    CPulseLock lock(*this);
    // The session starts the server; a program of its own never should.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    // The connect call only begins the handshake; the state callback wakes this wait at each step
    // until the context is ready, fails or the deadline passes.
    return WaitUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
}

bool CPulseContext::IsConnected() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void CPulseContext::Lock() {
    pa_threaded_mainloop_lock(loop_);
}

void CPulseContext::Unlock() {
    pa_threaded_mainloop_unlock(loop_);
}

// The 0 means that the event thread does not wait for the woken thread to take note, so it goes
// straight on.
void CPulseContext::Wake(void* self) {
    pa_threaded_mainloop_signal(static_cast<CPulseContext*>(self)->loop_, 0);
}

// The time limit covers the whole call, not each wake-up: with 5 seconds allowed, ten signals in
// between do not extend it.
bool CPulseContext::WaitUntil(const std::function<bool()>& done) {
    Deadline deadline{this};
    pa_time_event* timer =
        pa_context_rttime_new(context_, pa_rtclock_now() + kAnswerTimeout, OnDeadline, &deadline);
    // Every callback signals the same condition, so a wake-up does not say what happened and
    // `done` is tested again each time. Testing it before the deadline lets an answer that arrives
    // together with the timeout count as success.
    while (!done()) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (deadline.passed || !PA_CONTEXT_IS_GOOD(state)) {
            break;
        }
        // Releases the lock while asleep and takes it again before returning; this is what lets
        // the event thread run the callbacks at all.
        pa_threaded_mainloop_wait(loop_);
    }
    if (timer != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    }
    return done();
}

// A null operation means that the request could not even be sent, and passing it here directly
// spares the queries a check of their own.
bool CPulseContext::Finish(pa_operation* operation) {
    if (operation == nullptr) {
        return false;
    }
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* self) { Wake(self); }, this);
    const bool ended = WaitUntil(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!ended) {
        // The callbacks point into the caller's frame: they must never run after it returns.
        pa_operation_cancel(operation);
    }
    // A cancelled operation has ended too, for example when the connection drops, so only the DONE
    // state counts as an answer.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

std::optional<std::string> QueryDefaultName(CPulseContext& pulse, PulseKind kind) {
    // A lambda passed as a C callback cannot capture anything, so the wanted kind travels in the
    // same struct as the result.
    struct Answer {
        PulseKind kind;
        std::string name;
    } answer{kind, {}};
    pa_operation* operation = pa_context_get_server_info(
        pulse.Context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* answer = static_cast<Answer*>(userdata);
            if (info == nullptr) {
                return;
            }
            const char* name = answer->kind == PulseKind::Source ? info->default_source_name
                                                                 : info->default_sink_name;
            answer->name = name ? name : "";
        },
        &answer);
    // A server without a default device may give no name; that is reported like a failed query, so
    // callers never get an empty name.
    if (!pulse.Finish(operation) || answer.name.empty()) {
        return std::nullopt;
    }
    return answer.name;
}

std::optional<PulseEndpoint> QueryEndpoint(CPulseContext& pulse, PulseKind kind,
                                           const std::string& name) {
    std::vector<PulseEndpoint> found;
    pa_operation* operation =
        kind == PulseKind::Source
            ? pa_context_get_source_info_by_name(pulse.Context(), name.c_str(),
                                                 AppendInfo<pa_source_info>, &found)
            : pa_context_get_sink_info_by_name(pulse.Context(), name.c_str(),
                                               AppendInfo<pa_sink_info>, &found);
    // An unknown name ends the operation normally, with nothing found.
    if (!pulse.Finish(operation) || found.empty()) {
        return std::nullopt;
    }
    return found.front();
}

// Unlike QueryEndpoint, an empty result is a valid answer here: a server with no devices gives an
// empty list, and only an unfinished query gives nullopt.
std::optional<std::vector<PulseEndpoint>> QueryEndpoints(CPulseContext& pulse, PulseKind kind) {
    std::vector<PulseEndpoint> found;
    pa_operation* operation =
        kind == PulseKind::Source
            ? pa_context_get_source_info_list(pulse.Context(), AppendInfo<pa_source_info>, &found)
            : pa_context_get_sink_info_list(pulse.Context(), AppendInfo<pa_sink_info>, &found);
    if (!pulse.Finish(operation)) {
        return std::nullopt;
    }
    return found;
}
