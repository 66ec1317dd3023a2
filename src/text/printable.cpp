#include "text/printable.h"

#include "text/unicode.h"

namespace kerv {

namespace {

// A control character: a byte below 32, DEL, or one of the C1 controls
// U+0080 to U+009F, which many terminals obey as they do ESC (U+009B starts
// a control sequence). How many bytes it takes, 0 for none.
std::size_t ControlLength(std::string_view Text) {
  const auto Byte = static_cast<unsigned char>(Text[0]);
  if (Byte < 32 || Byte == 127) return 1;
  if (Byte < 0x80) return 0;
  const std::size_t Length = Utf8SequenceLength(Text);
  // A byte 80 to 9F outside a valid sequence is a C1 control to a terminal
  // that reads eight-bit codes.
  if (Length == 1) return Byte <= 0x9f ? 1 : 0;
  return Byte == 0xc2 && static_cast<unsigned char>(Text[1]) <= 0x9f ? 2 : 0;
}

// An unpaired UTF-16 surrogate in the three-byte form that Unicode names
// keep it in: one character, and no control.
bool IsSurrogateForm(std::string_view Text) {
  return Text.size() >= 3 && static_cast<unsigned char>(Text[0]) == 0xed &&
         static_cast<unsigned char>(Text[1]) >= 0xa0 && static_cast<unsigned char>(Text[1]) <= 0xbf &&
         static_cast<unsigned char>(Text[2]) >= 0x80 && static_cast<unsigned char>(Text[2]) <= 0xbf;
}

// Where the run of printable ASCII from From ends: such bytes print as
// they are, but for Mark, the escape's own mark where controls are escaped
// (elsewhere a NUL, which is no printable byte).
std::size_t PlainAsciiEnd(std::string_view Name, std::size_t From, char Mark) {
  const char* Byte = Name.data() + From;
  const char* const End = Name.data() + Name.size();
  while (Byte != End && static_cast<unsigned char>(*Byte - 32) < 95 && *Byte != Mark) ++Byte;
  return static_cast<std::size_t>(Byte - Name.data());
}

}  // namespace

void AppendPrintable(std::string& Text, std::string_view Name, const TPathRules& Rules) {
  const bool Escapes = Rules.PrintedControls == TPathRules::TControls::Escaped;
  const char Mark = Escapes ? '\\' : '\0';
  // Runs of plain bytes go in whole: nearly every name is one such run.
  std::size_t Plain = 0;
  for (std::size_t I = PlainAsciiEnd(Name, 0, Mark); I < Name.size(); I = PlainAsciiEnd(Name, I, Mark)) {
    std::size_t Escaped = Escapes && Name[I] == '\\' ? 1 : ControlLength(Name.substr(I));
    if (!Escapes && IsSurrogateForm(Name.substr(I))) {
      I += 3;
      continue;
    }
    if (Escaped == 0) {
      // A valid sequence goes whole: its later bytes are never controls.
      I += static_cast<unsigned char>(Name[I]) < 0x80 ? 1 : Utf8SequenceLength(Name.substr(I));
      continue;
    }
    Text.append(Name.data() + Plain, I - Plain);
    if (!Escapes) {
      // One mark for the whole character, whatever its bytes.
      Text += '?';
      I += Escaped;
      Plain = I;
      continue;
    }
    for (; Escaped > 0; --Escaped, ++I) {
      const auto Byte = static_cast<unsigned char>(Name[I]);
      const char Escape[] = {'\\', char('0' + (Byte >> 6)), char('0' + ((Byte >> 3) & 7)), char('0' + (Byte & 7))};
      Text.append(Escape, sizeof Escape);
    }
    Plain = I;
  }
  Text.append(Name.data() + Plain, Name.size() - Plain);
}

}  // namespace kerv
