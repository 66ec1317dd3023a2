#include "matching/matching.h"

#include <algorithm>
#include <cstring>

#include "text/unicode.h"

namespace kerv {

std::string UpperCased(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result) C = UpperAscii(C);
  return Result;
}

namespace {

bool IsSeparator(char C, const TPathRules& Rules) { return C == '/' || (Rules.BackslashSeparates && C == '\\'); }

// "x:" at the start of a path names a drive where the rules have drives.
std::size_t DriveLength(std::string_view Path, const TPathRules& Rules) {
  return Rules.Drives && Path.size() >= 2 && Path[1] == ':' ? 2 : 0;
}

// Part against a pattern that is upper-cased already.
bool EqualsUpper(std::string_view Part, std::string_view Upper) {
  if (Part.size() != Upper.size()) return false;
  for (std::size_t I = 0; I < Part.size(); ++I)
    if (UpperAscii(Part[I]) != Upper[I]) return false;
  return true;
}

// Splits the part after the drive into directory and last component, and
// the last component into name and extension, in one walk.
void SplitAfterDrive(std::string_view Rest, const TPathRules& Rules, TPathParts& Parts) {
  std::size_t ComponentStart = 0;
  std::size_t LastDot = std::string_view::npos;
  for (std::size_t I = 0; I < Rest.size(); ++I) {
    const char C = Rest[I];
    if (IsSeparator(C, Rules)) {
      ComponentStart = I + 1;
      LastDot = std::string_view::npos;
    } else if (C == '.') {
      LastDot = I;
    }
  }
  const std::string_view Last = Rest.substr(ComponentStart);
  if (Last == "." || Last == "..") {
    Parts.Directory = Rest;
    return;
  }
  Parts.Directory = Rest.substr(0, ComponentStart);
  if (LastDot == std::string_view::npos) {
    Parts.Name = Last;
  } else {
    Parts.Name = Rest.substr(ComponentStart, LastDot - ComponentStart);
    Parts.Extension = Rest.substr(LastDot);
  }
}

}  // namespace

TPathParts SplitPath(std::string_view Path, const TPathRules& Rules) {
  TPathParts Parts;
  const std::size_t Drive = DriveLength(Path, Rules);
  Parts.Drive = Path.substr(0, Drive);
  SplitAfterDrive(Path.substr(Drive), Rules, Parts);
  return Parts;
}

// The same split as SplitPath's name and extension, in one backward walk
// to the last dot and the last separator.
TEntryHalves SplitEntryName(std::string_view EntryName, const TPathRules& Rules) {
  const std::size_t Drive = DriveLength(EntryName, Rules);
  // Back to the last dot: the extension is usually a few characters long.
  std::size_t Dot = EntryName.size();
  while (Dot > Drive && EntryName[Dot - 1] != '.' && !IsSeparator(EntryName[Dot - 1], Rules)) --Dot;
  std::size_t Start = Dot;
  if (Dot > Drive && EntryName[Dot - 1] == '.') {
    // Before the dot, only a separator matters; memchr scans for it fast.
    --Dot;
    const char* Begin = EntryName.data() + Drive;
    const std::size_t Length = Dot - Drive;
    const void* Slash = std::memchr(Begin, '/', Length);
    const void* Backslash = Rules.BackslashSeparates ? std::memchr(Begin, '\\', Length) : nullptr;
    Start = Drive;
    if (Slash || Backslash) {
      Start = Dot;
      while (Start > Drive && !IsSeparator(EntryName[Start - 1], Rules)) --Start;
    }
  } else {
    Dot = std::string_view::npos;
  }
  const std::string_view Last = EntryName.substr(Start);
  if (Last == "." || Last == "..") return {Last.substr(0, 0), Last.substr(0, 0), Last.substr(Last.size())};
  if (Dot == std::string_view::npos) return {Last, Last.substr(Last.size()), Last};
  return {EntryName.substr(Start, Dot - Start), EntryName.substr(Dot), Last};
}

namespace {

TPatternHalf::TKind Classify(std::string_view Pattern) {
  if (!Pattern.empty() && Pattern[0] == '*') return TPatternHalf::Anything;
  if (Pattern.find('*') != std::string_view::npos) return TPatternHalf::Prefix;
  if (Pattern.find('?') != std::string_view::npos) return TPatternHalf::Fixed;
  return TPatternHalf::Exact;
}

// The length of the character that starts Text: a valid UTF-8 sequence,
// or a single byte. ASCII, nearly every character of a name, costs one test.
std::size_t CharacterLength(std::string_view Text) {
  return static_cast<unsigned char>(Text[0]) < 0x80 ? 1 : Utf8SequenceLength(Text);
}

// Compares the start of both strings, a character at a time while both have
// one: a '*' ends the comparison with a match, '?' accepts any one
// character, and any other character must be the same character (ASCII
// letters in either case). Whichever string ends first leaves the verdict a
// match, unless Whole asks that both end together.
bool MatchesFromTheStart(std::string_view Part, std::string_view UpperPattern, bool Whole) {
  std::size_t I = 0, P = 0;
  while (I < Part.size() && P < UpperPattern.size()) {
    const char C = UpperPattern[P];
    if (C == '*') return true;
    const std::size_t PartLength = CharacterLength(Part.substr(I));
    if (C == '?') {
      ++P;
    } else {
      // Equal bytes over the pattern's character: a part character of
      // another length is another character, even where the bytes agree.
      const std::size_t Length = CharacterLength(UpperPattern.substr(P));
      if (Length != PartLength) return false;
      for (std::size_t K = 0; K < Length; ++K)
        if (UpperPattern[P + K] != UpperAscii(Part[I + K])) return false;
      P += Length;
    }
    I += PartLength;
  }
  return !Whole || (I == Part.size() && P == UpperPattern.size());
}

}  // namespace

TPatternHalf::TPatternHalf(std::string_view Pattern) : Upper(UpperCased(Pattern)), Kind(Classify(Pattern)) {}

bool TPatternHalf::Matches(std::string_view Part) const {
  switch (Kind) {
    case Anything: return true;
    case Exact: return EqualsUpper(Part, Upper);
    case Fixed: return MatchesFromTheStart(Part, Upper, true);
    case Prefix: return MatchesFromTheStart(Part, Upper, false);
  }
  return false;
}

bool TPatternHalf::MatchesUnwrittenDotFreeName() const {
  switch (Kind) {
    case Anything: return true;
    case Exact: return false;
    // Each character of the name stands against one of the pattern, so a
    // literal dot anywhere needs a dot in the name; '?' takes any other.
    case Fixed: return Upper.find('.') == std::string::npos;
    // A name of one character ends the comparison after the first one:
    // only a dot there needs a dot in the name.
    case Prefix: return Upper[0] != '.';
  }
  return false;
}

bool MatchPart(std::string_view Part, std::string_view Pattern) { return TPatternHalf(Pattern).Matches(Part); }

TSpec::TSpec(std::string_view Text, const TPathRules& Rules) : TSpec(SplitPath(Text, Rules)) {}

TSpec::TSpec(const TPathParts& Parts) : Name(Parts.Name), Extension(Parts.Extension) {
  // An extension of two characters or more cannot be the end of "." or "..".
  IsSuffix = Name.Kind == TPatternHalf::Anything && Extension.Kind == TPatternHalf::Exact && Extension.Upper.size() >= 2;
}

bool TSpec::TakesUnwrittenExtensionlessName() const {
  return Name.MatchesUnwrittenDotFreeName() && Extension.Matches({});
}

bool MatchesPattern(const TNameParts& Parts, const TSpec& Spec) {
  // The ending decides unless a drive ("x:") reaches into it.
  const TPathRules& Rules = Parts.PathRules();
  if (Spec.IsSuffix) {
    const std::string_view Whole = Parts.Whole();
    const std::size_t Length = Spec.Extension.Upper.size();
    const std::size_t Drive = DriveLength(Whole, Rules);
    if (Whole.size() >= Length + Drive)
      return EqualsUpper(Whole.substr(Whole.size() - Length), Spec.Extension.Upper);
    if (Drive == 0) return false;
  }
  const TEntryHalves& Halves = Parts.Halves();
  return Spec.Name.Matches(Halves.Name) && Spec.Extension.Matches(Halves.Extension);
}

std::uint64_t TKeySet::Hash(std::string_view Key) const {
  // FNV-1a over the bytes, upper-cased where case is ignored.
  std::uint64_t Hash = 14695981039346656037ull;
  if (IgnoreAsciiCase)
    for (const char C : Key) Hash = (Hash ^ static_cast<unsigned char>(UpperAscii(C))) * 1099511628211ull;
  else
    for (const char C : Key) Hash = (Hash ^ static_cast<unsigned char>(C)) * 1099511628211ull;
  return Hash;
}

bool TKeySet::Equal(std::string_view Key, std::string_view StoredKey) const {
  return IgnoreAsciiCase ? EqualsUpper(Key, StoredKey) : Key == StoredKey;
}

std::string_view TKeySet::Stored(std::size_t Index) const {
  const std::size_t End = Index + 1 < Starts.size() ? Starts[Index + 1] : Pool.size();
  return std::string_view(Pool).substr(Starts[Index], End - Starts[Index]);
}

void TKeySet::AppendKeys(std::vector<std::string>& Keys) const {
  for (std::size_t I = 0; I < Starts.size(); ++I) Keys.emplace_back(Stored(I));
}

bool TKeySet::Has(std::string_view Key) const {
  if (Table.empty()) return false;
  const std::uint32_t KeyHash = static_cast<std::uint32_t>(Hash(Key));
  const std::size_t Mask = Table.size() - 1;
  for (std::size_t Slot = KeyHash & Mask;; Slot = (Slot + 1) & Mask) {
    const std::uint64_t Entry = Table[Slot];
    if (Entry == 0) return false;
    if (Entry >> 32 == KeyHash && Equal(Key, Stored(static_cast<std::size_t>(Entry & 0xffffffffu) - 1))) return true;
  }
}

void TKeySet::Add(std::string_view Key) {
  if (Has(Key)) return;
  if ((Starts.size() + 1) * 2 > Table.size()) GrowTable();
  Starts.push_back(Pool.size());
  if (IgnoreAsciiCase)
    for (const char C : Key) Pool += UpperAscii(C);
  else
    Pool.append(Key);
  const std::uint32_t KeyHash = static_cast<std::uint32_t>(Hash(Key));
  const std::size_t Mask = Table.size() - 1;
  std::size_t Slot = KeyHash & Mask;
  while (Table[Slot] != 0) Slot = (Slot + 1) & Mask;
  Table[Slot] = (static_cast<std::uint64_t>(KeyHash) << 32) | Starts.size();
}

// Keeps the table at most half full, so that a probe ends soon.
void TKeySet::GrowTable() {
  std::vector<std::uint64_t> Bigger(Table.empty() ? 16 : Table.size() * 2, 0);
  const std::size_t Mask = Bigger.size() - 1;
  for (const std::uint64_t Entry : Table) {
    if (Entry == 0) continue;
    std::size_t Slot = static_cast<std::size_t>(Entry >> 32) & Mask;
    while (Bigger[Slot] != 0) Slot = (Slot + 1) & Mask;
    Bigger[Slot] = Entry;
  }
  Table.swap(Bigger);
}

void TSpecList::Add(std::string_view Spec) {
  const TPathParts Parts = SplitPath(Spec, Rules);
  const bool Wild = Parts.Name.find_first_of("*?") != std::string_view::npos ||
                    Parts.Extension.find_first_of("*?") != std::string_view::npos;
  if (Wild) {
    Wildcards.emplace_back(Parts);
    return;
  }
  // Without wildcards both halves compare whole, so a spec matches exactly
  // the entries whose upper-cased name and extension equal its own; and the
  // two halves stand side by side at the end of the spec.
  Literals.Add(Spec.substr(Spec.size() - Parts.Name.size() - Parts.Extension.size()));
}

void TSpecList::AddName(std::string_view Name) {
  const TPathParts Parts = SplitPath(Name, Rules);
  const std::string_view Key = Name.substr(Name.size() - Parts.Name.size() - Parts.Extension.size());
  if (!Rules.FoldName) {
    Names.Add(Key);
    return;
  }
  std::string Folded(Key);
  Rules.FoldName(Folded);
  Names.Add(Folded);
}

std::vector<std::string> TSpecList::Normalised() const {
  std::vector<std::string> Result;
  for (const TSpec& Spec : Wildcards) Result.push_back(Spec.Name.Upper + Spec.Extension.Upper);
  Literals.AppendKeys(Result);
  Names.AppendKeys(Result);
  return Result;
}

bool MatchesAny(const TSpecList& List, const TNameParts& Parts) {
  for (const TSpec& Spec : List.Wildcards)
    if (MatchesPattern(Parts, Spec)) return true;
  if (!List.Literals.empty() && List.Literals.Has(Parts.Halves().Both)) return true;
  if (List.Names.empty()) return false;
  if (!List.Rules.FoldName) return List.Names.Has(Parts.Halves().Both);
  std::string Folded(Parts.Halves().Both);
  List.Rules.FoldName(Folded);
  return List.Names.Has(Folded);
}

bool TakesUnwrittenExtensionlessNames(const TSpecList& Include) {
  if (Include.empty()) return true;
  return std::any_of(Include.Wildcards.begin(), Include.Wildcards.end(),
                     [](const TSpec& Spec) { return Spec.TakesUnwrittenExtensionlessName(); });
}

}  // namespace kerv
