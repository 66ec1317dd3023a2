// Names as kerv32 prints them: a line names exactly one file, and no name
// reaches a terminal as a control sequence. Text alone: standard headers
// and the rules, no platform's code.
#pragma once

#include <string>
#include <string_view>

#include "platform/rules.h"

namespace kerv {

// Appends Name as kerv32 prints a path, so that a line names exactly one
// file and no name reaches the terminal as a control sequence. The control
// characters are the bytes below 32, the byte 127, the C1 controls U+0080
// to U+009F in UTF-8 and the bytes 80 to 9F outside a valid UTF-8 sequence.
// Where the rules let a name hold any byte, each of their bytes and '\' are
// written as '\' and three octal digits ("\012" for a line feed, "\302\233"
// for U+009B); elsewhere each control character is written as '?'.
void AppendPrintable(std::string& Text, std::string_view Name, const TPathRules& Rules);

}  // namespace kerv
