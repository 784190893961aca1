// The user-interface texts in two languages, fetched by index from the active table.
#pragma once

#include <string>

inline constexpr int kLangStringCount = 114;

// Entries added after the original table, each named where it is defined.
inline constexpr int kBadFrameSizeEntry = 82;  // format: width, height
inline constexpr int kVideoEncoderFailedEntry = 83;
inline constexpr int kRtmpUrlEmptyEntry = 84;
inline constexpr int kRtmpUrlBlankEntry = 85;
inline constexpr int kRtmpUrlControlCharacterEntry = 86;
inline constexpr int kRtmpUrlUnparsableEntry = 87;

// A sound source lost its device or records it again; each takes the device's name.
inline constexpr int kMicLostEntry = 88;
inline constexpr int kMicBackEntry = 89;
inline constexpr int kSystemSoundLostEntry = 90;
inline constexpr int kSystemSoundBackEntry = 91;

// Wayland screen sharing through the desktop's portal: refusals of a start, the end of a share,
// a picture without the pointer.
inline constexpr int kScreenShareRefusedEntry = 109;
inline constexpr int kScreenSharePortalMissingEntry = 110;
inline constexpr int kScreenShareFailedEntry = 111;
inline constexpr int kScreenShareEndedEntry = 112;
inline constexpr int kScreenShareNoPointerEntry = 113;

// A copy of the entry of the active table; empty for an index outside the table. Any thread.
std::string LoadLangString(int index);
// The notice for a microphone or system-sound device `deviceName` that was lost or is back.
std::string DeviceNoticeText(bool isMicrophone, bool back, const std::string& deviceName);
// "en" selects English; every other code, compared case-sensitively, selects Chinese.
void SelectLanguage(const std::string& code);
