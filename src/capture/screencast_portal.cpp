// The ScreenCast portal's calls: CreateSession, SelectSources, Start, OpenPipeWireRemote.
#include "capture/screencast_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "platform/files.h"

namespace {

// Gets one monitor shared as a PipeWire node by talking to the desktop portal over a private bus
// connection. Open connects and leaves the rest to Run, whose calls have a fixed order: the
// session handle from CreateSession goes into each later call, and the stream is known only after
// Start. The first three calls each use a CRequest, which waits for the signal with the real
// result, while OpenPipeWireRemote answers directly with a descriptor. The restore token passes
// from one run to the next through a small file.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
// A call's own answer; a dialog waiting for the user is not bounded.
constexpr int kCallTimeoutMs = 30000;

// Responses of org.freedesktop.portal.Request.
constexpr uint32_t kResponseSuccess = 0;
constexpr uint32_t kResponseCancelled = 1;
// Also reported for failures noticed on this side: a call that gets no valid reply, or a portal
// that leaves the bus.
constexpr uint32_t kResponseOther = 2;

// The process id and the atomic counter keep tokens apart between processes and threads, so two
// requests never share an object path. The third token of process 812 is zarnith812_3.
std::string NewToken() {
    static std::atomic<unsigned> counter{0};
    return "zarnith" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// One portal request: the method call and the Response signal on its request object, which
// comes later, after the user has answered the dialog if there is one.
class CRequest {
  public:
    explicit CRequest(GDBusConnection* bus) : bus(bus), token(NewToken()) {
        // The portal names the request object after the caller's bus name and token, so its path
        // is known before the call: sender ":1.42" with token zarnith812_3 gives
        // /org/freedesktop/portal/desktop/request/1_42/zarnith812_3.
        std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without ':'
        for (char& c : sender) {
            if (c == '.') {
                c = '_';
            }
        }
        path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
        // GDBus delivers a signal in the context that was the thread's default at subscription, so
        // the push has to come before both subscriptions. A private context also keeps the wait in
        // Call from running unrelated sources of the application.
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        // Before the call, so that a quick answer is not missed.
        subscription = g_dbus_connection_signal_subscribe(
            bus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, OnResponse, this, nullptr);
        // A portal that goes away while its dialog is open never answers.
        ownerWatch = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", kPortalName, G_DBUS_SIGNAL_FLAGS_NONE, OnOwnerChanged, this,
            nullptr);
    }

    // The subscriptions go first, because their callbacks hold this object's address. A context
    // must be popped by the thread that pushed it, so a request is created and destroyed on the
    // same thread.
    ~CRequest() {
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_dbus_connection_signal_unsubscribe(bus, ownerWatch);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    const std::string& Token() const { return token; }

    // Calls `method` with `parameters` (whose options carry Token()) and waits for the
    // response; the results in `results`.
    uint32_t Call(const char* method, GVariant* parameters, VariantPtr& results) {
        GError* error = nullptr;
        // The reply holds only the request's path, which is already known, so it is dropped. It
        // means that the portal accepted the call, not that the user agreed.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kPortalName, kPortalPath, kScreenCast, method, parameters, G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        if (!reply) {
            g_error_free(error);
            return kResponseOther;
        }
        g_variant_unref(reply);
        // Both callbacks run inside this iteration, on this thread, so `answered` needs no lock. A
        // signal that arrived before the loop started is waiting in the context and is handled on
        // the first pass.
        while (!answered) {
            g_main_context_iteration(context, TRUE);
        }
        // Null when the portal left the bus instead of answering, so callers check the response
        // code before they look into the results.
        results = std::move(this->results);
        return response;
    }

  private:
    static void OnResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* parameters, gpointer self) {
        auto* request = static_cast<CRequest*>(self);
        GVariant* results = nullptr;
        // The "@" format yields the dictionary as a variant with a reference of its own, which
        // `results` then owns; it stays valid after `parameters` is gone.
        g_variant_get(parameters, "(u@a{sv})", &request->response, &results);
        request->results.reset(results);
        request->answered = true;
    }

    static void OnOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer self) {
        const char* newOwner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
        auto* request = static_cast<CRequest*>(self);
        // The signal carries the name, its old owner and its new one; an empty new owner means
        // that nobody holds the portal's name now. An answer that has already arrived is kept.
        if (*newOwner == '\0' && !request->answered) {
            request->response = kResponseOther;
            request->answered = true;
        }
    }

    // Borrowed from the CScreenCastPortal, which outlives its requests.
    GDBusConnection* bus;
    std::string token;
    std::string path;
    GMainContext* context = nullptr;
    unsigned subscription = 0;
    unsigned ownerWatch = 0;
    // Ends the loop in Call and is never reset, so one object serves one call.
    bool answered = false;
    uint32_t response = 0;
    VariantPtr results;
};

PortalRefusal RefusalOf(uint32_t response) {
    return response == kResponseCancelled ? PortalRefusal::Cancelled : PortalRefusal::Failed;
}

// Get returns the value wrapped in another variant; unpacking takes a separate reference, so the
// reply can be released first. Null when the property cannot be read.
VariantPtr PortalProperty(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, nullptr);
    if (!reply) {
        return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return VariantPtr(value);
}

GDBusConnection* ConnectSessionBus() {
    // A connection of our own rather than GLib's shared one: closing it ends the session.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) {
        return nullptr;
    }
    // Both flags are needed on a message bus: the first authenticates as a client, the second
    // registers with the bus and so obtains the unique name that CRequest builds its path from.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

// The node id and size of the first stream of Start's results.
bool ReadStream(GVariant* results, PortalShare& share) {
    VariantPtr streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (!streams || g_variant_n_children(streams.get()) == 0) {
        return false;
    }
    GVariant* properties = nullptr;
    g_variant_get_child(streams.get(), 0, "(u@a{sv})", &share.node, &properties);
    // The size is optional. A failed lookup leaves width and height as they were, which is 0 for a
    // new share.
    g_variant_lookup(properties, "size", "(ii)", &share.width, &share.height);
    g_variant_unref(properties);
    return true;
}

// An empty XDG_STATE_HOME counts as unset. With HOME=/home/u the result is then
// /home/u/.local/state/zarnith.
std::string StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state) {
        return std::string(state) + "/zarnith";
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/state/zarnith";
}

}  // namespace

std::unique_ptr<CScreenCastPortal> CScreenCastPortal::Open(const std::string& parentWindow,
                                                           const std::string& restoreToken,
                                                           PortalRefusal& refusal) {
    std::unique_ptr<CScreenCastPortal> portal(new CScreenCastPortal);
    portal->bus = ConnectSessionBus();
    refusal = portal->bus ? portal->Run(parentWindow, restoreToken) : PortalRefusal::NoPortal;
    // On a refusal the half-built portal is destroyed here, and its destructor closes whatever Run
    // had obtained by then.
    return refusal == PortalRefusal::None ? std::move(portal) : nullptr;
}

CScreenCastPortal::~CScreenCastPortal() {
    if (share.pipeWireFd >= 0) {
        close(share.pipeWireFd);
    }
    if (bus) {
        // The session is closed while the connection still works. The wait is limited to a second
        // and the outcome ignored, so a portal that hangs delays destruction only briefly.
        if (!sessionPath.empty()) {
            g_dbus_connection_call_sync(bus, kPortalName, sessionPath.c_str(),
                                        "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
}

// Passes the descriptor on, and the -1 left behind keeps the destructor from closing it. A second
// call returns the same node and size without a descriptor. The portal object has to stay alive
// while the stream is in use, because destroying it ends the session.
PortalShare CScreenCastPortal::TakeShare() {
    PortalShare taken = share;
    share.pipeWireFd = -1;
    return taken;
}

PortalRefusal CScreenCastPortal::Run(const std::string& parentWindow,
                                     const std::string& previousToken) {
    // Read before any request, so that a desktop without this portal is reported as NoPortal and
    // not as a failed call.
    VariantPtr cursorModes = PortalProperty(bus, "AvailableCursorModes");
    if (!cursorModes) {
        return PortalRefusal::NoPortal;
    }
    VariantPtr results;
    {
        // Each request has its own block, so its context is popped before the next one is pushed.
        CRequest request(bus);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(request.Token().c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(NewToken().c_str()));
        const uint32_t response =
            request.Call("CreateSession", g_variant_new("(a{sv})", &options), results);
        const char* session = nullptr;
        // A success without a session handle is refused as well: RefusalOf turns every code but
        // the cancelled one into Failed.
        if (response != kResponseSuccess ||
            !g_variant_lookup(results.get(), "session_handle", "&s", &session)) {
            return RefusalOf(response);
        }
        // Copied, because `session` points into `results`, which the next call replaces.
        sessionPath = session;
    }
    // The property is a bit mask: 3 & 2 is 2, so the pointer is embedded; 1 & 2 is 0, so it is
    // hidden.
    share.cursorEmbedded = (g_variant_get_uint32(cursorModes.get()) & kCursorEmbedded) != 0;
    {
        CRequest request(bus);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(request.Token().c_str()));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        g_variant_builder_add(
            &options, "{sv}", "cursor_mode",
            g_variant_new_uint32(share.cursorEmbedded ? kCursorEmbedded : kCursorHidden));
        // Asks for a permission that outlasts this session; Start can then return a restore token.
        g_variant_builder_add(&options, "{sv}", "persist_mode",
                              g_variant_new_uint32(kPersistUntilRevoked));
        if (!previousToken.empty()) {
            g_variant_builder_add(&options, "{sv}", "restore_token",
                                  g_variant_new_string(previousToken.c_str()));
        }
        const uint32_t response = request.Call(
            "SelectSources", g_variant_new("(oa{sv})", sessionPath.c_str(), &options), results);
        if (response != kResponseSuccess) {
            return RefusalOf(response);
        }
    }
    {
        CRequest request(bus);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(request.Token().c_str()));
        const uint32_t response = request.Call(
            "Start",
            g_variant_new("(osa{sv})", sessionPath.c_str(), parentWindow.c_str(), &options),
            results);
        if (response != kResponseSuccess) {
            return RefusalOf(response);
        }
        if (!ReadStream(results.get(), share)) {
            return PortalRefusal::Failed;
        }
        const char* token = nullptr;
        // Without a token restoreToken stays empty; the one passed in is not carried over.
        if (g_variant_lookup(results.get(), "restore_token", "&s", &token)) {
            restoreToken = token;
        }
    }
    GUnixFDList* fds = nullptr;
    // The null builder stands for an empty options dictionary. The reply holds an index into the
    // descriptor list that travels beside it, not a descriptor.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", sessionPath.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, nullptr);
    if (!reply) {
        return PortalRefusal::Failed;
    }
    int32_t index = 0;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // This is a duplicate of the list's descriptor, so it stays open when the list is released; it
    // is -1 on failure.
    share.pipeWireFd = g_unix_fd_list_get(fds, index, nullptr);
    g_object_unref(fds);
    return share.pipeWireFd >= 0 ? PortalRefusal::None : PortalRefusal::Failed;
}

// A missing file needs no special case: getline then leaves the token empty.
std::string LoadRestoreToken() {
    std::ifstream file(StateFolder() + "/restore-token");
    std::string token;
    std::getline(file, token);
    return token;
}

void SaveRestoreToken(const std::string& token) {
    const std::string folder = StateFolder();
    // An empty token does not overwrite the one saved earlier.
    if (token.empty() || !CreateDirectories(folder)) {
        return;
    }
    std::ofstream(folder + "/restore-token") << token << '\n';
}
