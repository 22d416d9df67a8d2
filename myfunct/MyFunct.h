#pragma once
// Free helpers of the program: text cutting, the date-time text, the process list and the file
// search. Positions are 1-based and counts are in characters.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace MyFunct {

// Every occurrence of `oldPart` replaced by `newPart`, scanning left to right without overlap.
std::string ReplaceAll(const std::string& text, const std::string& oldPart,
                       const std::string& newPart);

// One line of the text; numbers below 1 give the first line, above the count the last.
std::u16string LineOf(const std::u16string& text, int lineNo);

// The first `count` characters (clamped to the text; nothing for a count of 0 or below).
std::u16string LeftPart(const std::u16string& text, int count);

// `count` characters from `start` on; a count of 0, or one that reaches past the end, means
// the rest of the text.
std::u16string MidPart(const std::u16string& text, int start, int count);

// The text split into lines the way the platform's line list does it.
std::vector<std::u16string> SplitLines(const std::u16string& text);

// Position of the first occurrence of `part` in `text` (1-based), 0 when absent.
int Pos(const std::string& part, const std::string& text);

// Removes characters with codes up to 32 at both ends.
std::string Trim(const std::string& s);

// The date-time text: short date, a blank and the time as the locale writes it; the date alone
// at midnight.
std::string DateTimeText(const platform::LocalTime& t, const platform::LocaleFormats& f);

// The date-time text with everything that cannot stand in a file name removed.
std::string StampOf(const std::string& dateTimeText);

// Running processes as "name;usage;pid;heap;module;threads;parent;priority;flags" lines,
// sorted by the locale's case-blind comparison, no duplicates.
std::vector<std::string> GetProcessList(unsigned* error = nullptr);
std::string ProcessLine(const platform::ProcessEntry& e);

// The lines of those entries, sorted and without duplicates as GetProcessList gives them.
std::vector<std::string> ProcessLines(const std::vector<platform::ProcessEntry>& entries);

// Adds a line to a list kept sorted by the locale's case-blind comparison; a line comparing
// equal to one already there is not added. True when it was added.
bool AddSorted(std::vector<std::string>& list, const std::string& line);

// The process identifier of a process line, read as the seventh field from the end, so that
// a ";" in the executable's name does not shift it. EConvertError when it is not a number.
std::uint32_t ProcessIdOfLine(const std::string& line);

// Full paths of the files directly inside `folder` with extension `ext`.
std::vector<std::string> FindFilesByExt(const std::string& folder, const std::string& ext);

// The first `max` bytes of a file at most; false when it cannot be opened. `whole` says whether
// they are all of it (a read that fails half-way leaves what came before it).
bool ReadFileStart(const std::string& path, std::size_t max, std::string& bytes, bool& whole);

// A number in hexadecimal capitals, at least `digits` of them: Hex(0x4e2d, 4) is "4E2D".
std::string Hex(std::uint32_t value, int digits);

// Wide-text wrappers that convert from and back to the user's single-byte code page.
std::string LineOfA(const std::string& text, int lineNo);
std::string LeftPartA(const std::string& text, int count);
std::string MidPartA(const std::string& text, int start, int count);

}  // namespace MyFunct
