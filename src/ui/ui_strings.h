// The string-table entries of the skinned controls' own texts, and reading an entry as a QString.
#pragma once

#include <QString>

// Names of controls that show no text of their own.
constexpr int kOkEntry = 92;
constexpr int kCancelEntry = 93;
constexpr int kCloseEntry = 94;
constexpr int kMinimiseEntry = 95;
constexpr int kStartEntry = 96;
constexpr int kStopEntry = 97;
constexpr int kRecordEntry = 98;
constexpr int kMicrophoneEntry = 99;
constexpr int kSystemSoundEntry = 100;
constexpr int kVolumeEntry = 101;
constexpr int kVideoTabEntry = 102;
constexpr int kAudioTabEntry = 103;
constexpr int kOtherTabEntry = 104;
constexpr int kOpenFolderEntry = 105;
constexpr int kChangeFolderEntry = 106;
// The folder chooser.
constexpr int kChooseFolderEntry = 107;
constexpr int kFolderEntry = 108;
// The main window's live feedback: the connection line while reconnecting, and the status line
// after a recording was saved (the file's name) with its tooltip (the whole path).
constexpr int kReconnectingLineEntry = 109;
constexpr int kSavedFileEntry = 110;
constexpr int kOpenFolderTipEntry = 111;

// The entry of the active table.
QString LangString(int index);
// A label's text without its closing colon: the name of the control it captions.
QString CaptionName(int index);
