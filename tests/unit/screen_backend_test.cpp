// The screen backend a session gets from its environment.
#include "capture/screen_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

// Sets or clears a variable for one case, as it was before afterwards.
class ScopedVariable {
  public:
    // The old value is copied into old_ before Set runs, since setenv or unsetenv may invalidate
    // the pointer getenv returned. An unset variable leaves old_ empty, and the destructor then
    // unsets it again.
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        Set(value);
    }
    ~ScopedVariable() { Set(old_); }

  private:
    void Set(const std::optional<std::string>& value) {
        // No value removes the variable, while an empty string sets it to empty; the 1 makes
        // setenv overwrite an existing value.
        value ? setenv(name_, value->c_str(), 1) : unsetenv(name_);
    }
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

// Either variable can select the portal, and a Wayland display outweighs a session type of x11. An
// empty display counts as none, so "" with tty gives X11.
TEST(ScreenBackend, WaylandSessionsUseThePortal) {
    const struct {
        std::optional<std::string> waylandDisplay;
        std::optional<std::string> sessionType;
        ScreenBackend expected;
    } cases[] = {
        {"wayland-0", std::nullopt, ScreenBackend::Portal},
        {std::nullopt, "wayland", ScreenBackend::Portal},
        {"wayland-0", "x11", ScreenBackend::Portal},
        {std::nullopt, "x11", ScreenBackend::X11},
        {"", "tty", ScreenBackend::X11},
        {std::nullopt, std::nullopt, ScreenBackend::X11},
    };
    for (const auto& c : cases) {
        ScopedVariable display("WAYLAND_DISPLAY", c.waylandDisplay);
        ScopedVariable session("XDG_SESSION_TYPE", c.sessionType);
        EXPECT_EQ(SessionScreenBackend(), c.expected)
            << c.waylandDisplay.value_or("(unset)") << " " << c.sessionType.value_or("(unset)");
    }
}

}  // namespace
