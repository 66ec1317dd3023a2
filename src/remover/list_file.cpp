#include "remover/list_file.h"

#include "text/unicode.h"

namespace kerv {

namespace {

constexpr char EndOfText = 26;  // Ctrl-Z

bool IsWhiteSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f'; }

bool StartsWith(std::string_view Text, std::string_view Prefix) { return Text.substr(0, Prefix.size()) == Prefix; }

// The bytes after a UTF-16 mark as UTF-8; false for an odd count.
bool Utf16ToUtf8(std::string& Bytes, bool BigEndian) {
  if (Bytes.size() % 2 != 0) return false;
  std::u16string Units(Bytes.size() / 2, u'\0');
  for (std::size_t I = 0; I < Units.size(); ++I) {
    const auto First = static_cast<unsigned char>(Bytes[2 * I]), Second = static_cast<unsigned char>(Bytes[2 * I + 1]);
    Units[I] = static_cast<char16_t>(BigEndian ? First << 8 | Second : Second << 8 | First);
  }
  std::string Text;
  Text.reserve(Bytes.size());
  AppendUtf16AsUtf8(Text, Units.data(), Units.size());
  Bytes.swap(Text);
  return true;
}

// A NUL-separated list: a machine wrote it, so each word is a name exactly.
void AddNames(std::string_view Text, TSpecList& List) {
  while (!Text.empty()) {
    const std::size_t Nul = Text.find('\0');
    const std::string_view Word = Text.substr(0, Nul);
    if (!Word.empty()) List.AddName(Word);
    if (Nul == std::string_view::npos) break;
    Text.remove_prefix(Nul + 1);
  }
}

constexpr std::string_view ByteOrderMark = "\xef\xbb\xbf";  // U+FEFF in UTF-8

// A text list: white-space-separated specs. A byte-order mark at the start
// of a word is dropped, as at the start of the file: two marked lists
// joined ("cat a.lst b.lst", "copy /b a.lst+b.lst") carry the second mark
// into the first word of the second list, which must still name its file.
void AddSpecs(std::string_view Text, TSpecList& List) {
  Text = Text.substr(0, Text.find(EndOfText));
  std::string Word;
  std::size_t I = 0;
  while (I < Text.size()) {
    if (IsWhiteSpace(Text[I])) {
      ++I;
      continue;
    }
    std::size_t Stop = I + 1;
    while (Stop < Text.size() && !IsWhiteSpace(Text[Stop])) ++Stop;
    std::string_view Run = Text.substr(I, Stop - I);
    I = Stop;
    if (Run.find('\r') != std::string_view::npos) {
      // Carriage returns go before words form: "a\rb" is the one word
      // "ab", and a carriage return alone is no word.
      Word.clear();
      for (const char C : Run)
        if (C != '\r') Word += C;
      Run = Word;
    }
    while (StartsWith(Run, ByteOrderMark)) Run.remove_prefix(ByteOrderMark.size());
    if (!Run.empty()) List.Add(Run);
  }
}

}  // namespace

namespace {

// Whether Bytes, which have no mark, are UTF-16 all the same: at least half
// of the bytes at even offsets, or of those at odd offsets, NUL, as "cmd
// /u", some editors and a cut-off mark leave a list. Text in a Latin script
// has a NUL in nearly every unit; a character above U+00FF ("Ωmega") has
// none, so a few of them must not hide the rest. Read as bytes, such a list
// would be a NUL-separated list of one-letter names, and an exclude list
// would protect nothing. A NUL-separated list of names of one or three
// bytes each looks alike; it is refused too, which costs a run, never a
// file.
bool IsUtf16WithoutMark(std::string_view Bytes) {
  std::size_t Nuls[2] = {0, 0};
  for (std::size_t I = 0; I < Bytes.size(); ++I) Nuls[I % 2] += Bytes[I] == '\0';
  const std::size_t Counts[2] = {(Bytes.size() + 1) / 2, Bytes.size() / 2};
  for (const std::size_t Parity : {0, 1})
    if (Counts[Parity] > 0 && 2 * Nuls[Parity] >= Counts[Parity]) return true;
  return false;
}

}  // namespace

bool DecodeListFile(std::string& Bytes, const TLegacyText& Legacy) {
  if (StartsWith(Bytes, "\xef\xbb\xbf")) {
    Bytes.erase(0, 3);
    return true;
  }
  if (StartsWith(Bytes, "\xff\xfe") || StartsWith(Bytes, "\xfe\xff")) {
    const bool BigEndian = Bytes[0] == '\xfe';
    Bytes.erase(0, 2);
    return Utf16ToUtf8(Bytes, BigEndian);
  }
  if (IsUtf16WithoutMark(Bytes)) return false;
  if (!IsValidUtf8(Bytes)) Bytes = Legacy(Bytes);
  return true;
}

void AddListWords(std::string_view Text, TSpecList& List) {
  if (Text.find('\0') != std::string_view::npos)
    AddNames(Text, List);
  else
    AddSpecs(Text, List);
}

}  // namespace kerv
