// The user-interface texts in two languages, fetched by index from the active table.
#pragma once

#include <string>
#include <vector>

inline constexpr int kLangStringCount = 151;

// Entries added after the original table, each named where it is defined.
inline constexpr int kBadFrameSizeEntry = 82;  // format: width, height
inline constexpr int kVideoEncoderFailedEntry = 83;
inline constexpr int kRtmpUrlEmptyEntry = 84;
inline constexpr int kRtmpUrlBlankEntry = 85;
inline constexpr int kRtmpUrlControlCharacterEntry = 86;
inline constexpr int kRtmpUrlUnparsableEntry = 87;

// Writing the recording failed; takes the file and the reason.
inline constexpr int kRecordFailedEntry = 81;

// A sound source lost its device or records it again; each takes the device's name.
inline constexpr int kMicLostEntry = 88;
inline constexpr int kMicBackEntry = 89;
inline constexpr int kSystemSoundLostEntry = 90;
inline constexpr int kSystemSoundBackEntry = 91;

// An rtmps server whose certificate failed the check; the TLS library's reason follows it.
inline constexpr int kServerCertificateRefusedEntry = 112;

// zarnith-rec's terminal messages, one block from kRecorderTextsFirst on; "%s" marks each value
// FormatLangString puts in.
inline constexpr int kRecorderTextsFirst = 113;
inline constexpr int kOptionNeedsValueEntry = kRecorderTextsFirst + 0;
inline constexpr int kUnknownOptionEntry = kRecorderTextsFirst + 1;
inline constexpr int kBadSecondsEntry = kRecorderTextsFirst + 2;
inline constexpr int kBlankFolderEntry = kRecorderTextsFirst + 3;
inline constexpr int kBadRtmpOptionEntry = kRecorderTextsFirst + 4;
inline constexpr int kBadSizeEntry = kRecorderTextsFirst + 5;
inline constexpr int kBadBitrateEntry = kRecorderTextsFirst + 6;
inline constexpr int kBadGainEntry = kRecorderTextsFirst + 7;
inline constexpr int kBadMonitorEntry = kRecorderTextsFirst + 8;
inline constexpr int kBlankDeviceEntry = kRecorderTextsFirst + 9;
inline constexpr int kExclusiveOptionsEntry = kRecorderTextsFirst + 10;
inline constexpr int kNothingToDoEntry = kRecorderTextsFirst + 11;
inline constexpr int kDisplayUnsetEntry = kRecorderTextsFirst + 12;
inline constexpr int kDisplayUnopenedEntry = kRecorderTextsFirst + 13;
inline constexpr int kNoSuchMonitorEntry = kRecorderTextsFirst + 14;
inline constexpr int kNoSoundServerEntry = kRecorderTextsFirst + 15;
inline constexpr int kNoSuchMicEntry = kRecorderTextsFirst + 16;
inline constexpr int kNoSuchSpeakerEntry = kRecorderTextsFirst + 17;
inline constexpr int kMicrophonesHeadingEntry = kRecorderTextsFirst + 18;
inline constexpr int kSpeakersHeadingEntry = kRecorderTextsFirst + 19;
inline constexpr int kDefaultDeviceMarkEntry = kRecorderTextsFirst + 20;
inline constexpr int kFolderUnusableEntry = kRecorderTextsFirst + 21;
inline constexpr int kRtmpUnreachableEntry = kRecorderTextsFirst + 22;
inline constexpr int kServerRtmpUrlEntry = kRecorderTextsFirst + 23;
inline constexpr int kConfigFrameSizeEntry = kRecorderTextsFirst + 24;
inline constexpr int kHardwareRefusedEntry = kRecorderTextsFirst + 25;
inline constexpr int kHardwareFallbackEntry = kRecorderTextsFirst + 26;
inline constexpr int kVideoEncoderRefusedEntry = kRecorderTextsFirst + 27;
inline constexpr int kServerConfigFailedEntry = kRecorderTextsFirst + 28;
inline constexpr int kPublishingLostEntry = kRecorderTextsFirst + 29;
inline constexpr int kNothingRecordedEntry = kRecorderTextsFirst + 30;

// Saving the settings failed; takes the file's path and the reason.
inline constexpr int kSettingsNotSavedEntry = 144;

// Wayland screen sharing through the desktop's portal: refusals of a start, the end of a share,
// a picture without the pointer.
inline constexpr int kScreenShareRefusedEntry = 145;
inline constexpr int kScreenSharePortalMissingEntry = 146;
inline constexpr int kScreenShareFailedEntry = 147;
inline constexpr int kScreenShareEndedEntry = 148;
inline constexpr int kScreenShareNoPointerEntry = 149;

// zarnith-rec's --capture given a backend it does not know.
inline constexpr int kBadCaptureEntry = 150;

// A copy of the entry of the active table; empty for an index outside the table. Any thread.
std::string LoadLangString(int index);
// The entry with each "%s" replaced by the next of `values`, in order.
std::string FormatLangString(int index, const std::vector<std::string>& values);
// The notice for a microphone or system-sound device `deviceName` that was lost or is back.
std::string DeviceNoticeText(bool isMicrophone, bool back, const std::string& deviceName);
// "en" selects English; every other code, compared case-sensitively, selects Chinese.
void SelectLanguage(const std::string& code);
