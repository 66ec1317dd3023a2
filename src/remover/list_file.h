// The words of a list file, as specs. A list file is read whole before any
// word is taken, for two things depend on all of it: its encoding, and
// whether it is a NUL-separated list.
//
// Encoding: a UTF-8 byte-order mark is dropped; a UTF-16 one (FF FE, little-
// endian, or FE FF, big-endian) makes the rest UTF-16, taken as UTF-8 (an
// unpaired surrogate kept as its own three-byte form, as names are); a file
// without a mark in which half of the bytes at even offsets, or half of
// those at odd offsets, are NUL is UTF-16 that lost its mark, and refused;
// other bytes that are not valid UTF-8 are legacy text, which the platform
// turns into UTF-8 (POSIX keeps the bytes as they are).
//
// Words: text that holds a NUL character anywhere is a NUL-separated list,
// as "find -print0" writes them: NUL alone separates its words, every other
// byte (blanks, tabs, line feeds, carriage returns and Ctrl-Z too) belongs
// to a name, and each word is a literal name (TSpecList::AddName). Other
// text is read the same way on every platform: carriage returns are dropped
// before words form, a Ctrl-Z ends the text, and words are separated by
// space, tab, line feed, vertical tab and form feed; a byte-order mark at
// the start of a word is dropped (lists joined whole keep their marks); each
// word is a spec (TSpecList::Add). A word may be of any length.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "matching/matching.h"

namespace kerv {

// Turns text without a byte-order mark that is not valid UTF-8 into UTF-8.
using TLegacyText = std::function<std::string(std::string_view)>;

// Makes the bytes of a list file its text in UTF-8, in place. False when a
// UTF-16 file ends in half a unit (its last word cannot be read whole, and a
// list read in part is refused like one that cannot be read at all), and
// when a file without a mark is UTF-16 that lost its mark (half of the
// bytes at even offsets, or at odd ones, NUL), which read as bytes would
// name only one-letter files.
bool DecodeListFile(std::string& Bytes, const TLegacyText& Legacy);

// Adds the words of Text, a list file's text in UTF-8, to List in file order.
void AddListWords(std::string_view Text, TSpecList& List);

}  // namespace kerv
