// Finding a sound device in an endpoint list by the name the user gives.
#include <gtest/gtest.h>

#include "audio/audio_device.h"

TEST(EndpointList, AnIdWinsOverFriendlyNamesThatRepeat) {
    const EndpointList list = {
        {"Null Output", "test_sink", true},
        {"Null Output", "mic_feed", false},
        {"mic_feed", "odd_sink", false},
    };
    const struct {
        const char* asked;
        const char* found;  // null when nothing matches
    } cases[] = {
        {"mic_feed", "mic_feed"},      // an id, though another entry is called so
        {"Null Output", "test_sink"},  // a repeated friendly name: the first
        {"odd_sink", "odd_sink"},
        {"null output", nullptr},  // names are compared exactly
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const EndpointEntry* entry = FindEndpoint(list, c.asked);
        if (c.found == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->id, c.found);
        }
    }
    EXPECT_EQ(FindEndpoint({}, "test_sink"), nullptr);
}
