// Name matching by the rules of short DOS-style names: a spec's name and
// extension halves are compared with an entry's halves; '*' ends the
// comparison, '?' stands for exactly one character (a valid UTF-8 sequence,
// or any other single byte), ASCII letters compare without regard to case
// and no other byte is case-folded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rules.h"

namespace kerv {

// A path split into its four parts, each a view into the path that was
// split. Concatenated in order they give the path back.
struct TPathParts {
  std::string_view Drive;      // "C:" where the rules have drives and the second character is ':'
  std::string_view Directory;  // up to and including the last separator
  std::string_view Name;       // the last component without its extension
  std::string_view Extension;  // from the last '.' of the last component
};

// Splits Path by Rules: '/' separates, and '\' too where the rules say so; a
// drive only where the rules have drives. A last component "." or ".."
// belongs to the directory. A ':' elsewhere, '*' and '?' are ordinary
// characters. No part is cut, whatever its length. UTF-8 never puts an
// ASCII byte inside a character, so the bytes are read one at a time.
TPathParts SplitPath(std::string_view Path, const TPathRules& Rules);

// Only the two halves of a directory entry's bare name, as SplitPath gives
// them, found faster: this runs for every entry of the sweep.
struct TEntryHalves {
  std::string_view Name;
  std::string_view Extension;
  std::string_view Both;  // Name followed at once by Extension
};
TEntryHalves SplitEntryName(std::string_view EntryName, const TPathRules& Rules);

// A directory entry's name as the tests use it. The halves are split on
// first use: a spec such as "*.TMP" needs only the name's ending.
class TNameParts {
public:
  TNameParts(std::string_view EntryName, const TPathRules& Rules) : Entry(EntryName), Rules(Rules) {}
  std::string_view Whole() const { return Entry; }
  const TPathRules& PathRules() const { return Rules; }
  const TEntryHalves& Halves() const {
    if (!IsSplit) {
      Split = SplitEntryName(Entry, Rules);
      IsSplit = true;
    }
    return Split;
  }

private:
  std::string_view Entry;
  const TPathRules& Rules;
  mutable TEntryHalves Split;
  mutable bool IsSplit = false;
};

// One half of an entry (Part) against the same half of a spec (Pattern).
bool MatchPart(std::string_view Part, std::string_view Pattern);

// One half of a spec, classified once so that matching does not scan the
// pattern again for every file.
struct TPatternHalf {
  enum TKind {
    Anything,  // begins with '*'
    Exact,     // no wildcard: equal bytes, ASCII letters in either case
    Fixed,     // '?' but no '*': as many characters, '?' matches any one
    Prefix,    // a '*' after some characters: they must match as far as both go
  };
  explicit TPatternHalf(std::string_view Pattern);
  bool Matches(std::string_view Part) const;
  // Whether the half matches some name half that holds no dot, other than
  // its own text: the half of an entry without an extension that the
  // pattern does not write out. An Exact half matches only itself; a '?'
  // or a '*' stands for characters, but a literal dot in a Fixed half, or
  // first in a Prefix half, asks for a dot that such a name cannot have
  // ("A.?" from "a.?.*"; a Prefix half after its first character matches a
  // name that ends before it, as "A" matches "A.*").
  bool MatchesUnwrittenDotFreeName() const;

  std::string Upper;  // the pattern, ASCII letters upper-cased
  TKind Kind;
};

// A spec split once, when it enters a list: only its name and extension
// take part in matching, its drive and directory never do.
struct TSpec {
  TSpec(std::string_view Text, const TPathRules& Rules);
  TSpec(const TPathParts& Parts);
  TPatternHalf Name;
  TPatternHalf Extension;
  // "*.EXT": any name with exactly this extension. The extension runs from
  // the last dot, so an entry has it exactly when its name ends with it, and
  // the entry need not be split.
  bool IsSuffix = false;
  // Whether the spec can take an entry without an extension that it does
  // not write out: its name half matches such a name, and its extension
  // half an empty extension ('*' does, and so does ".TMP*": an extension
  // that ends before the '*' matches it as far as it goes).
  bool TakesUnwrittenExtensionlessName() const;
};

bool MatchesPattern(const TNameParts& Parts, const TSpec& Spec);

// A set of keys, each kept once in one flat pool and found through a hash
// table: a few dozen bytes a key and no allocation of its own for each.
class TKeySet {
public:
  // IgnoreAsciiCase: keys are stored upper-cased, and a key looked up is
  // upper-cased as it is read; otherwise keys compare as exact bytes.
  explicit TKeySet(bool IgnoreAsciiCase) : IgnoreAsciiCase(IgnoreAsciiCase) {}
  void Add(std::string_view Key);
  bool Has(std::string_view Key) const;
  bool empty() const { return Starts.empty(); }
  // Appends each key as it is stored.
  void AppendKeys(std::vector<std::string>& Keys) const;

private:
  std::uint64_t Hash(std::string_view Key) const;
  bool Equal(std::string_view Key, std::string_view Stored) const;
  std::string_view Stored(std::size_t Index) const;
  void GrowTable();

  bool IgnoreAsciiCase;
  std::string Pool;  // the keys, once each
  std::vector<std::size_t> Starts;
  // Open addressing: the low 32 bits of the key's hash, then its index + 1;
  // 0 for an empty slot. The hash bits spare most probes a look at the key,
  // and the table grows without hashing any key again.
  std::vector<std::uint64_t> Table;
};

// The program's list of specs: the include list or the exclude list of a
// run. The only question asked of a list is whether any spec matches, so it
// keeps no order. Specs without wildcards are kept in a hash table, so that
// a list of thousands of literal names costs about what a list of one does,
// and their keys live in flat pools: a list file of millions of names takes
// a few dozen bytes a name and no allocation of its own for each.
class TSpecList {
public:
  // Specs split by Rules.
  explicit TSpecList(const TPathRules& Rules) : Rules(Rules), Literals(true), Names(false) {}
  // A spec: name and extension with the wildcards '*' and '?'.
  void Add(std::string_view Spec);
  // A literal name, as a machine-made list gives it: its directory part
  // takes no part, '*' and '?' stand only for themselves, and it matches
  // only the name with exactly its bytes where names are exact bytes, or
  // the names that Rules.FoldName makes equal to it where they ignore case.
  void AddName(std::string_view Name);
  bool empty() const { return Wildcards.empty() && Literals.empty() && Names.empty(); }
  // What the list holds, as it compares: each spec's name and extension
  // (ASCII letters upper-cased, a literal spec or name once however often
  // it came), in no particular order. Two lists that hold the same specs
  // give the same strings.
  std::vector<std::string> Normalised() const;

private:
  friend bool MatchesAny(const TSpecList& List, const TNameParts& Parts);
  friend bool TakesUnwrittenExtensionlessNames(const TSpecList& Include);

  TPathRules Rules;
  std::vector<TSpec> Wildcards;  // the specs with a wildcard
  TKeySet Literals;              // the other specs' name + extension, any ASCII case
  TKeySet Names;                 // the literal names, folded by Rules.FoldName if any
};

// True when some spec of List matches Parts; an empty list matches nothing.
bool MatchesAny(const TSpecList& List, const TNameParts& Parts);

// Whether an include list can take an entry without an extension that none
// of its specs writes out: an empty list (every file), or a spec with which
// TSpec::TakesUnwrittenExtensionlessName holds ("*", "*.*", "???", "b*",
// "*.tmp*"). Literal specs and names write out what they take, and never
// count; a spec's directory takes no part. At a root, the names without an
// extension are the system's own (bin, lib, sbin), so a sweep for real of a
// whole file system by such a list is refused.
bool TakesUnwrittenExtensionlessNames(const TSpecList& Include);

// ASCII upper-casing, the only case folding the program does.
inline char UpperAscii(char C) { return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C; }
std::string UpperCased(std::string_view Text);

}  // namespace kerv
