// The string-table entries of the skinned controls' own texts, and reading an entry as a QString.
#pragma once

#include <QString>

// Names of controls that show no text of their own.
constexpr int kOkEntry = 82;
constexpr int kCancelEntry = 83;
constexpr int kCloseEntry = 84;
constexpr int kMinimiseEntry = 85;
constexpr int kStartEntry = 86;
constexpr int kStopEntry = 87;
constexpr int kRecordEntry = 88;
constexpr int kMicrophoneEntry = 89;
constexpr int kSystemSoundEntry = 90;
constexpr int kVolumeEntry = 91;
constexpr int kVideoTabEntry = 92;
constexpr int kAudioTabEntry = 93;
constexpr int kOtherTabEntry = 94;
constexpr int kOpenFolderEntry = 95;
constexpr int kChangeFolderEntry = 96;
// The folder chooser.
constexpr int kChooseFolderEntry = 97;
constexpr int kFolderEntry = 98;

// The entry of the active table.
QString LangString(int index);
// A label's text without its closing colon: the name of the control it captions.
QString CaptionName(int index);
