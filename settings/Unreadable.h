#pragma once
// A settings file that is there but cannot be read (locked to another account, held open by a
// program that shares it with nobody): the run must not go on as if every key were empty.

#include <string>

namespace settings {

// The exit code of such a run, with or without [Check].
constexpr int kExitUnreadable = 252;

// "Dovrek.ini cannot be read: <path> (system error 5: access denied)", from the system's code.
std::string UnreadableText(const std::string& path, int error);

}  // namespace settings
