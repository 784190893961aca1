// The user-interface texts in two languages, fetched by index from the active table.
#pragma once

#include <string>

inline constexpr int kLangStringCount = 88;

// Entries added after the original table, each named where it is defined.
inline constexpr int kBadFrameSizeEntry = 82;  // format: width, height
inline constexpr int kVideoEncoderFailedEntry = 83;
inline constexpr int kRtmpUrlEmptyEntry = 84;
inline constexpr int kRtmpUrlBlankEntry = 85;
inline constexpr int kRtmpUrlControlCharacterEntry = 86;
inline constexpr int kRtmpUrlUnparsableEntry = 87;

// A copy of the entry of the active table; empty for an index outside the table. Any thread.
std::string LoadLangString(int index);
// "en" selects English; every other code, compared case-sensitively, selects Chinese.
void SelectLanguage(const std::string& code);
