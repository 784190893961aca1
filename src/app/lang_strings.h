// The user-interface texts in two languages, fetched by index from the active table.
#pragma once

#include <string>

inline constexpr int kLangStringCount = 99;

// A copy of the entry of the active table; empty for an index outside the table. Any thread.
std::string LoadLangString(int index);
// "en" selects English; every other code, compared case-sensitively, selects Chinese.
void SelectLanguage(const std::string& code);
