#pragma once
// Jobs run through 1C's standalone utility ibcmd ("ibcmd infobase dump [options] <file>"): how
// such a job is known, what it is started with, what names it, and where its passwords stand.
// Pure functions over the texts of the settings.

#include <string>

namespace ibcmd {

// True when the program's file name is ibcmd or ibcmd.exe, in any letter case; the folders of
// its path do not count.
bool IsIbcmd(const std::string& program);

// The arguments as written with the output file behind them as the last argument; `file` is
// given as it is to stand there (quoted by the caller when it holds blanks).
std::string DumpArguments(const std::string& arguments, const std::string& file);

// The infobase the arguments name: the value of --db-path, else that of --db-name (written
// "--db-path=VALUE" or "--db-path VALUE", quotes dropped); "" when neither is there.
std::string Label(const std::string& arguments);

// When an ibcmd password option (--password, --db-pwd, -P) begins at `at` in `text`, where its
// value begins (behind the "=" or the blanks that follow the option, or right behind -P);
// std::string::npos otherwise. An option counts only at the start of a word.
std::size_t PasswordValueAt(const std::string& text, std::size_t at);

}  // namespace ibcmd
