// What the Win32 layer offers beyond platform.h: the file system's own
// case folding, for the rules, and the text a console is given, for the
// tests. Standard headers only; built on Windows alone.
#pragma once

#include <string>
#include <string_view>

namespace kerv {

// Upper-cases a UTF-8 name as the file system compares names: each UTF-16
// unit by the system's own table, every letter of every alphabet, not ASCII
// alone ("\u00e9" becomes "\u00c9"). A byte that is part of no character is
// kept as it is.
void FoldNameAsTheFileSystem(std::string& Name);

// UTF-8 text as a console is given it through its wide call: UTF-16, each
// newline as CR LF.
std::wstring ConsoleText(std::string_view Text);

}  // namespace kerv
