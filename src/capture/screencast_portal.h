// A screen-sharing session of the desktop's ScreenCast portal, over GDBus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct _GDBusConnection;

enum class PortalRefusal {
    None,
    NoPortal,   // no session bus, or no ScreenCast portal on it
    Cancelled,  // the user refused or closed the dialog
    Failed,     // the portal or its backend failed
};

// What the user shared: one monitor as a PipeWire node.
struct PortalShare {
    int pipeWireFd = -1;  // owned by the receiver
    uint32_t node = 0;
    int width = 0;  // 0 when the portal does not say
    int height = 0;
    bool cursorEmbedded = false;  // false: the portal cannot draw the pointer into the picture
};

class CScreenCastPortal {
  public:
    ~CScreenCastPortal();
    CScreenCastPortal(const CScreenCastPortal&) = delete;
    CScreenCastPortal& operator=(const CScreenCastPortal&) = delete;

    // Asks for one monitor, the dialog on top of `parentWindow` ("x11:<hex id>", or empty); a
    // non-empty `restoreToken` from an earlier session lets the desktop skip the dialog. Null
    // with `refusal` set when nothing was shared.
    static std::unique_ptr<CScreenCastPortal> Open(const std::string& parentWindow,
                                                   const std::string& restoreToken,
                                                   PortalRefusal& refusal);

    PortalShare TakeShare();
    // The token the next session passes to share the same monitor again; empty when the
    // portal gave none.
    const std::string& RestoreToken() const { return restoreToken; }

  private:
    CScreenCastPortal() = default;
    PortalRefusal Run(const std::string& parentWindow, const std::string& previousToken);

    _GDBusConnection* bus = nullptr;  // the session lives as long as this connection
    std::string sessionPath;
    std::string restoreToken;
    PortalShare share;
};

// The restore token kept in the user's state folder ($XDG_STATE_HOME/zarnith/, by default
// ~/.local/state/zarnith/); empty when there is none.
std::string LoadRestoreToken();
void SaveRestoreToken(const std::string& token);
