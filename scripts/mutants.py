#!/usr/bin/env python3
"""A guard that can fail: break each key promise on purpose, and watch its tests catch it.

Copies the tree to scratch folders (two side by side, or --jobs), builds
each once (Debug, through ccache where it is installed) and runs every
guarding test unchanged, which must pass.
Then, for each mutant, it makes a one-line change to a copy of one source
file, rebuilds, runs only the tests that guard that promise, and puts the
file back; the mutants of one file are tried in turn in one folder. A
mutant that its tests do not catch fails the run, and so does a mutant whose
text is no longer found in the source (the code moved: the mutant must move
with it).

Usage: scripts/mutants.py [--keep] [--list] [--jobs N] [--no-baseline] [name ...]   (names: only these mutants)
       --list prints each mutant, the file it breaks and the tests that must
       catch it (a gtest filter), and builds nothing. --no-baseline skips the
       run of every guard on the unchanged code, for a caller that has just
       run the whole suite on it (CI).
"""
import argparse
import concurrent.futures
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SWEEP = "src/sweep/sweep.cpp"
LISTING = "src/platform/linux/listing.cpp"
OUTPUT = "src/platform/linux/output.cpp"
ROOM = "src/platform/linux/room.cpp"
SIGNALS = "src/platform/linux/signals.cpp"
PRINTABLE = "src/text/printable.cpp"
HANDOVER = "src/sweep/handover.cpp"
HANDOVER_H = "src/sweep/handover.h"
REMOVER = "src/remover/remover.cpp"
MATCHING = "src/matching/matching.cpp"
MATCHING_H = "src/matching/matching.h"
LIST_FILE = "src/remover/list_file.cpp"
WALK = "src/sweep/walk.cpp"
AHEAD = "src/sweep/ahead.cpp"
PLATFORM = "src/platform/linux/platform.cpp"
WIN32_PATHS = "src/platform/win32_paths.cpp"
AGE = "src/age/age.cpp"
AGE_H = "src/age/age.h"
TRASH = "src/trash/trash.cpp"
TRASH_LINUX = "src/platform/linux/trash.cpp"

# name, file, [(text, replacement)], guarding tests (a gtest filter)
MUTANTS = [
    ("the interrupt hold after the removal", SWEEP,
     [("  TInterruptHold Hold(Os);\n  if (!Command.Simulate) {", "  if (!Command.Simulate) {"),
      ("  Kept = !Old;\n  return Kept || Write(Line) ? 0 : 1;\n}",
       "  Kept = !Old;\n  TInterruptHold Hold(Os);\n  return Kept || Write(Line) ? 0 : 1;\n}")],
     "ScanDir.AnInterruptWaitsForTheLineOfTheRemovalInHand/*"),
    ("O_NOFOLLOW dropped when a child is opened", LISTING,
     [("::openat(Dir, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)",
       "::openat(Dir, Name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)")],
     "PosixListing.NeverEntersALink"),
    ("the read-only check dropped", SWEEP,
     [("  if (Info.ReadOnly) {", "  if (false) {")],
     "ScanDir.FailuresStopTheRun/*:SharedProgram.BadInput"),
    ("write permission for nobody not read-only", LISTING,
     [("Info.ReadOnly = !S_ISLNK(Mode) && (Mode & 0222) == 0;", "Info.ReadOnly = false;")],
     "SharedProgram.BadInput"),
    # Only through the fake: on a real disk this mutant enters "." for ever,
    # and ".." would lead it out of the tree.
    ("dot names not skipped", SWEEP,
     [("  if (Entry.Name[0] == '.') return TLookAhead::TChoice::PassOver;\n", "")],
     "ScanDir.NeverTouchesDotNamesLinksOrOtherFileSystems/*"),
    ("a list file read half when it fails", REMOVER,
     [("    if (!Status.Failed() && DecodeListFile(", "    if (DecodeListFile(")],
     "Run.UnreadableListFileStopsEverything"),
    ("the line of a removal skipped", SWEEP,
     [("  return Kept || Write(Line) ? 0 : 1;\n}", "  return 0;\n}")],
     "ScanDir.SelectsByBothListsAndCounts/*:SharedMixedTree.*"),
    ("no room reserved before a removal", SWEEP,
     [("Os.ReserveOut(Line.size() + SummaryRoom())", "TFsStatus{}")],
     "ScanDir.NoFileGoesUnlessItsLineIsSureToBeKept/*:Record.FileSizeLimitStopsBeforeTheNextDeletion"),
    ("the file-size limit not checked", ROOM,
     [("  if (Need > FileSizeLimit) return EFBIG;\n", "")],
     "Record.FileSizeLimitStopsBeforeTheNextDeletion"),
    ("reserved room kept when a signal ends the run", SIGNALS,
     [("  WriteLost();\n  ReleaseReservation();\n  EndProcess(Signal, true);",
       "  WriteLost();\n  EndProcess(Signal, true);")],
     "Question.OutputFileHoldsExactlyItsBytesHoweverTheRunEnds"),
    ("a second interrupt waits like the first", SIGNALS,
     [("  if (PendingSignal != 0) TakeSignalNow(Signal);\n", "")],
     "Record.SecondInterruptEndsAStalledRun"),
    ("a lost line not sent to standard error", OUTPUT,
     [("  LostStart = LineStart(OutBuffer, Written);\n  LostLength = Length - LostStart;", "")],
     "SharedProgram.StopsWhenItsLinesCannotBeWritten"),
    ("another file system entered", LISTING,
     [("if (ChildId.Device != Id.Device || ChildId.MountRoot) return nullptr;", "")],
     "Program.StaysOutOfOtherFileSystems"),
    ("every file under the root no longer refused", SWEEP,
     [("if (!Command.Simulate && TakesUnwrittenExtensionlessNames(Command.Include) && Walk.Top().IsRoot()) {", "if (false) {")],
     "ScanDir.RefusesEveryFileUnderTheRoot/*:Program.RootOfAWholeSystemIsRefused"),
    ("'?' compared as a plain character", MATCHING,
     [("    if (C == '?') {\n      ++P;", "    if (false) {\n      ++P;")],
     "MatchesPattern.AgreesWithTheReferenceRules"),
    ("the root refused by the command's form, not by what it selects", SWEEP,
     [("TakesUnwrittenExtensionlessNames(Command.Include) && Walk.Top().IsRoot()", "Command.Include.empty() && Walk.Top().IsRoot()")],
     "ScanDir.RefusesEveryFileUnderTheRoot/*:Program.RootOfAWholeSystemIsRefused"),
    ("an extension half that ends in '*' not taken to match an empty extension", MATCHING,
     [("return Name.MatchesUnwrittenDotFreeName() && Extension.Matches({});",
       "return Name.MatchesUnwrittenDotFreeName() && (Extension.Upper.empty() || Extension.Upper[1] == '*');")],
     "TakesUnwrittenExtensionlessNames.*:ScanDir.RefusesEveryFileUnderTheRoot/*:Program.RootOfAWholeSystemIsRefused"),
    ("a name half with text before its '*' taken for a written-out name", MATCHING,
     [("    case Prefix: return Upper[0] != '.';", "    case Prefix: return false;")],
     "TakesUnwrittenExtensionlessNames.*:ScanDir.RefusesEveryFileUnderTheRoot/*:Program.RootOfAWholeSystemIsRefused"),
    ("a literal dot in a name half of '?' overlooked", MATCHING,
     [("    case Fixed: return Upper.find('.') == std::string::npos;", "    case Fixed: return true;")],
     "TakesUnwrittenExtensionlessNames.*"),
    ("an unknown option letter ignored", REMOVER,
     [("      if (!Args.UsageShown) ShowUsage();\n      return -1;\n  }\n  return 0;", "      break;\n  }\n  return 0;")],
     "Run.UnknownOptionsAreRefused:SharedProgram.UnknownOptionsDeleteNothing"),
    ("a file that became a directory reported by its number", PLATFORM,
     [("    case EISDIR:\n", "")],
     "Question.AFileReplacedByADirectoryMeanwhileIsRefused"),
    ("a directory replaced by a file or a link as it is entered passed over", LISTING,
     [("      Status = FromErrno(Error);\n      return nullptr;\n    }\n    // Another file system's",
       "      if (Error == ELOOP || Error == ENOTDIR) return nullptr;\n"
       "      Status = FromErrno(Error);\n      return nullptr;\n    }\n    // Another file system's")],
     "Hardening.ADirectoryReplacedAsItIsEnteredStopsTheRun"),
    ("the output file not passed over", SWEEP,
     [("  if (Info.IsOutput) return 0;\n", "")],
     "ScanDir.AnswersToTheQuestion/*:ScanDir.SimulateRemovesNothingButReportsAndCounts/*"),
    ("the output file not recognised", LISTING,
     [("    Info.IsOutput = IsOutputFile(Info.Device, Info.Index);\n", "")],
     "SharedProgram.OutputFileIsNeverDeleted"),
    ("standard error's file not noted", LISTING,
     [("  for (int Fd = 1; Fd <= 2; ++Fd) {", "  for (int Fd = 1; Fd <= 1; ++Fd) {")],
     "SharedProgram.OutputFileIsNeverDeleted"),
    ("a list that lost its UTF-16 mark read as bytes", "src/remover/list_file.cpp",
     [("  if (IsUtf16WithoutMark(Bytes)) return false;\n", "")],
     "ListParser.Words:SharedProgram.ListsThatLostOrRepeatTheirMark"),
    ("UTF-16 without a mark seen only where every other byte is NUL", LIST_FILE,
     [("    if (Counts[Parity] > 0 && 2 * Nuls[Parity] >= Counts[Parity]) return true;",
       "    if (Counts[Parity] > 0 && Nuls[Parity] == Counts[Parity]) return true;")],
     "ListParser.Words:SharedProgram.ListsThatLostOrRepeatTheirMark"),
    ("a byte-order mark kept at the start of a word", LIST_FILE,
     [("    while (StartsWith(Run, ByteOrderMark)) Run.remove_prefix(ByteOrderMark.size());\n", "")],
     "ListParser.Words:SharedProgram.ListsThatLostOrRepeatTheirMark"),
    ("a full disk not looked at before an appended line", ROOM,
     [("    if (const int Error = CheckFreeSpace(OutLength + Length)) return Error;\n", "")],
     "Record.AnAppendedLogOnAFullDiskCostsAtMostTheLineInHand"),
    ("a read-only file found after the question", SWEEP,
     [("  if (Info.ReadOnly) {\n    ShowError({TFsError::AccessDenied, 0});\n    return 1;\n  }\n  bool Go = true;", "  bool Go = true;"),
      ("  if (!Go) return 0;\n", "  if (!Go) return 0;\n  if (Info.ReadOnly) {\n    ShowError({TFsError::AccessDenied, 0});\n    return 1;\n  }\n")],
     "ScanDir.AnswersToTheQuestion/*"),
    ("a read-only file listed under -S", SWEEP,
     [("  if (Info.ReadOnly) {", "  if (Info.ReadOnly && !Command.Simulate) {")],
     "ScanDir.SimulateRemovesNothingButReportsAndCounts/*:SharedProgram.BadInput"),
    ("names of a NUL-separated list taken as specs", LIST_FILE,
     [("    if (!Word.empty()) List.AddName(Word);", "    if (!Word.empty()) List.Add(Word);")],
     "ListParser.NulSeparatedWordsAreLiteralNames:SharedProgram.ListFilesAsOtherToolsWriteThem"),
    ("literal names compared without regard to case", MATCHING_H,
     [("Literals(true), Names(false)", "Literals(true), Names(true)")],
     "MatchesAny.LiteralNames:ListParser.NulSeparatedWordsAreLiteralNames"),
    ("'?' takes one byte", MATCHING,
     [("    I += PartLength;\n  }", "    I += C == '?' ? 1 : PartLength;\n  }")],
     "MatchPart.WildcardRules:MatchesPattern.AgreesWithTheReferenceRules:SharedProgram.QuestionMarkIsOneCharacter"),
    ("C1 controls printed as they are", PRINTABLE,
     [("  return Byte == 0xc2 && static_cast<unsigned char>(Text[1]) <= 0x9f ? 2 : 0;", "  return 0;")],
     "AppendPrintable.EscapesWhatATerminalWouldObey:Program.PrintedNamesAreEscaped"),
    # A backslash printed as it is would make "a\\012" and a name with a
    # newline print alike.
    ("the escape's own mark printed as it is", PRINTABLE,
     [("static_cast<unsigned char>(*Byte - 32) < 95 && *Byte != Mark) ++Byte;",
       "static_cast<unsigned char>(*Byte - 32) < 95) ++Byte;")],
     "AppendPrintable.EscapesWhatATerminalWouldObey"),
    ("directory handles not fitted to the descriptor limit", PLATFORM,
     [("    return static_cast<std::size_t>(std::min<rlim_t>(16, Limit.rlim_cur - Others));", "    return 16;")],
     "PosixPlatform.HandleBudgetFitsWhatIsOpenAtAnyLimit:SharedProgram.DeepTreeUnderADescriptorLimit"),
    ("descriptors open at the start assumed, not counted", PLATFORM,
     [("    const rlim_t Others = OpenDescriptors(Limit.rlim_cur) + 1 + 1 + 2;", "    const rlim_t Others = 3 + 1 + 1 + 2;")],
     "PosixPlatform.HandleBudgetFitsWhatIsOpenAtAnyLimit"),
    ("a handle limit met all the same stops the walk", WALK,
     [("  while (!Child && Status.Kind == TFsError::NoHandles) {", "  while (false) {")],
     "Walk.MeetsTheHandleLimitByClosingAnAncestor:ScanDir.MeetsTheHandleLimitWhateverItKeeps/*"),
    ("a handle limit met while listings are kept for waiting files stops the run", AHEAD,
     [("  if (Status.Kind == TFsError::NoHandles && Ahead) {", "  if (false) {")],
     "ScanDir.MeetsTheHandleLimitWhateverItKeeps/*"),
    ("a parent opened again taken whoever it is", WALK,
     [("if (!(Again->Identity() == Parent.Id)) return {TFsError::NotFound, 2};", "")],
     "Walk.*"),
    ("a level opened again read afresh when closed again", WALK,
     [("while (!Level.FromSaved && Level.Dir->Next(Entry, Status)) {", "while (Level.Dir->Next(Entry, Status)) {")],
     "Walk.*"),
    ("what was found ahead used however old", AHEAD,
     [(" && std::chrono::steady_clock::now() - Found->MadeAt <= FreshFor)", ")")],
     "ScanDirAhead.WhatHelpersFoundHoldsOnlyWhileTrue:Program.InspectionsAheadGoStaleWhileTheSweepWaits"),
    ("files listed and inspected ahead of a question", AHEAD,
     [("  const std::size_t Limit = Asking ? 1 : Window;", "  const std::size_t Limit = Window;"),
      ("  Job.Inspect = !Asking;", "  Job.Inspect = true;"),
      ("    while (Waiting() < (Asking ? 1 : Steady) && ListOne()) {", "    while (Waiting() < Steady && ListOne()) {")],
     "ScanDirAhead.NothingIsInspectedAheadOfAQuestion"),
    ("an entry taken by the sweep and by a helper", HANDOVER_H,
     [("    if (Shared->Claimed.compare_exchange_strong(Next, Job + 1, std::memory_order_acq_rel)) return std::nullopt;",
       "    if (Shared->Claimed.load() == Job) return std::nullopt;")],
     "ScanDirAhead.EachFileIsInspectedOnceWhileItsInspectionHolds"),
    ("listings kept for waiting files not counted against the budget", WALK,
     [("  if (Handles->Open.load(std::memory_order_relaxed) >= Budget) return {TFsError::NoHandles, 0};\n", "")],
     "ScanDir.HoldsAFixedNumberOfDirectoriesWhateverTheDepth/*:ScanDir.ListingsKeptForTheirFilesStayWithinTheBudget/*"),
    ("an ancestor closed other than the one a walk with nothing waiting closes", WALK,
     [("    if (Level.Dir.use_count() != 1) return false;", "    if (Level.Dir.use_count() != 1) continue;")],
     "ScanDir.HandleFailuresInDeepTreesStopTheRun/*"),
    ("the walk's handle budget ignored", WALK,
     [("Budget(std::max<std::size_t>(2, Os.DirectoryHandleBudget()))", "Budget(16)")],
     "ScanDir.HoldsAFixedNumberOfDirectoriesWhateverTheDepth/*"),
    ("SIGPIPE left at its default action", SIGNALS,
     [("  Replace(SIGPIPE, Ignore);\n", "")],
     "Record.AReaderThatLeavesStopsTheRunBeforeTheNextDeletion"),
    ("the batch timer never armed", SIGNALS,
     [("  ::timer_settime(BatchTimer, 0, &Delay, nullptr);\n", "")],
     "Record.HeldLinesReachAPipeWhileTheSweepGoesOn"),
    ("a signal ignored at the start replaced anyway", SIGNALS,
     [("    else if (!StartedIgnored(Signal))\n      Replace(Signal, Ending);", "    else\n      Replace(Signal, Ending);")],
     "Question.SignalsIgnoredAtTheStartStayIgnored"),
    ("an ending signal's handler entered with the others open", SIGNALS,
     [("  Ending.sa_flags = SA_RESTART;\n  BlockAllButFaults(Ending.sa_mask);",
       "  Ending.sa_flags = SA_RESTART | SA_NODEFER;\n  sigemptyset(&Ending.sa_mask);")],
     "Question.TwoInterruptsThatComeTogetherEndARunWhoseMessageWaits"),
    ("the ending signals kept out once the first one's state is set", SIGNALS,
     [("  RestoreTerminal();\n  FlushWhatGoesNow();\n  LetEndingSignalsIn();\n",
       "  RestoreTerminal();\n  FlushWhatGoesNow();\n")],
     "Question.ASecondInterruptEndsARunWhoseMessageWaits"),
    ("the second of two signals let in before what goes now is written", SIGNALS,
     [("  RestoreTerminal();\n  FlushWhatGoesNow();\n  LetEndingSignalsIn();\n",
       "  RestoreTerminal();\n  LetEndingSignalsIn();\n")],
     "Record.EveryEndingLeavesTheLinesOfTheFilesGone"),
    ("a pipe's lines left for the write that may wait", OUTPUT,
     [("    if (Lines == 0) break;  // a line longer", "    if (Lines != 0) break;  // a line longer")],
     "Record.EveryEndingLeavesTheLinesOfTheFilesGone"),
    ("a pipe opened again to write what goes, in a way that waits", OUTPUT,
     [("O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC", "O_WRONLY | O_NOCTTY | O_CLOEXEC")],
     "PosixOutput.WhatGoesWithoutWaiting"),
    ("the ending signals kept out while the batch timer writes", SIGNALS,
     [("  Hold();\n  FlushWhatGoesNow();\n  LetEndingSignalsIn();\n", "  Hold();\n  FlushWhatGoesNow();\n")],
     "Record.SecondInterruptEndsARunWhoseBatchWaits"),
    ("the position kept after a write to standard error", OUTPUT,
     [("  // lands where this text ended.\n  PositionKnown = 0;\n", "  // lands where this text ended.\n")],
     "PosixOutput.TextOnStandardErrorCountsInTheRoomCheck"),
    ("another writer's bytes cut when the room is given back", ROOM,
     [("  if (At != St.st_size) return;\n", "")],
     "Record.AnotherWritersBytesAreNeverCut"),
    ("a bind mount entered", LISTING,
     [("if (ChildId.Device != Id.Device || ChildId.MountRoot) return nullptr;",
       "if (ChildId.Device != Id.Device) return nullptr;")],
     "Program.StaysOutOfOtherFileSystems"),
    ("a network peer that shut down its sending side taken for a reader", OUTPUT,
     [("      GoneEvents = POLLERR | POLLHUP | POLLRDHUP;", "      GoneEvents = POLLERR | POLLHUP;")],
     "Record.ASocketWhoseReaderLeavesStopsTheRunBeforeTheNextDeletion"),
    ("a local socket's reader that only shut down its sending side taken for gone", OUTPUT,
     [("    if (OutIsSocket && (::getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_DOMAIN, &Domain, &Size) != 0 || Domain != AF_UNIX))",
       "    if (OutIsSocket)")],
     "Record.ALocalSocketReaderThatOnlyShutsItsSendingSideReadsOn"),
    ("lines held back on a socket", OUTPUT,
     [("OutKind == WriteThrough || OutIsSocket || HoldNothing", "OutKind == WriteThrough || HoldNothing")],
     "Record.LinesReachASocketBeforeTheNextDeletion"),
    ("room kept ahead of where our own writes left the file, not where the kernel says", ROOM,
     [("  const off_t At = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);\n  if (At < 0) return errno;",
       "  const off_t At = PositionKnown ? static_cast<off_t>(OutPosition.load()) : ::lseek(STDOUT_FILENO, 0, SEEK_CUR);\n"
       "  if (At < 0) return errno;")],
     "Record.TwoRunsSharingOneLogOnAFullDiskLoseAtMostALineEach"),
    ("a reader that left found only at the next write", ROOM,
     [("  if (OutKind == Stream) return OutHasReader ? CheckReader() : 0;", "  if (OutKind == Stream) return 0;")],
     "Record.AReaderThatLeavesStopsTheRunBeforeTheNextDeletion"),
    # An appended file that takes no reservation is never cut either: there
    # is no room to give back.
    ("an appended file given reserved room", OUTPUT,
     [("    OutKind = OutAppends ? WriteThrough : Reserving;", "    OutKind = Reserving;")],
     "Record.AnAppendedLogOnAFullDiskCostsAtMostTheLineInHand:Record.EveryEndingLeavesTheLinesOfTheFilesGone"),
    ("an ending signal taken inside a hold", SIGNALS,
     [("  if (HoldDepth != 0) {\n    PendingSignal = Signal;\n    return;\n  }\n  TakeSignal(Signal);",
       "  TakeSignal(Signal);")],
     "Record.SecondInterruptEndsAStalledRun"),
    ("the real-time signals not held", SIGNALS,
     [("  for (int Signal = SIGRTMIN; Signal <= SIGRTMAX; ++Signal) Visit(Signal);\n", "")],
     "Program.SignalsKeepLinesAndRemovalsTogether:Question.EndingAtTheWaitRestoresTheTerminal"),
    ("a fault leaves the terminal raw", SIGNALS,
     [("    if (!StartedIgnored(Signal)) Replace(Signal, Fault);", "    if (false) Replace(Signal, Fault);")],
     "Question.EndingAtTheWaitRestoresTheTerminal"),
    ("what was found ahead trusted for an hour", "src/platform/platform.h",
     [("    std::chrono::microseconds FreshFor{10000};", "    std::chrono::microseconds FreshFor{3600000000};")],
     "Program.InspectionsAheadGoStaleWhileTheSweepWaits"),
    ("read-only only for the mode 0444", LISTING,
     [("Info.ReadOnly = !S_ISLNK(Mode) && (Mode & 0222) == 0;", "Info.ReadOnly = !S_ISLNK(Mode) && (Mode & 0777) == 0444;")],
     "Program.EveryModeWithoutWritePermissionIsReadOnly"),
    ("held lines not written when a signal ends the run", SIGNALS,
     [("  RestoreTerminal();\n  FlushWhatGoesNow();\n  LetEndingSignalsIn();\n  FlushBuffer();\n",
       "  RestoreTerminal();\n  LetEndingSignalsIn();\n")],
     "Record.EveryEndingLeavesTheLinesOfTheFilesGone"),
    ("an appended log's lines held in batches", OUTPUT,
     [("      if (OutToTerminal || OutKind == WriteThrough || OutIsSocket || HoldNothing || !WroteOnce)",
       "      if (OutToTerminal || OutIsSocket || HoldNothing || !WroteOnce)")],
     "Record.EveryEndingLeavesTheLinesOfTheFilesGone"),
    ("a record that failed at the summary reported as a success", REMOVER,
     [("    if (Sweep.RecordIncomplete()) Result = 1;\n", "")],
     "SharedProgram.StopsWhenItsLinesCannotBeWritten"),
    ("helpers that take every signal", PLATFORM,
     [("    sigfillset(&Blocked);\n    for (const int Fault", "    sigemptyset(&Blocked);\n    for (const int Fault")],
     "Program.HelpersTakeNoSignalMeantForTheSweep"),
    ("a failed removal reported as done", SWEEP,
     [("    if (Removed.Failed()) {\n      ShowError(Removed);", "    if (Removed.Failed()) {\n      Write(Line);\n      ShowError(Removed);")],
     "ScanDir.FailuresStopTheRun/*"),
    ("a failed inspection made ahead trusted", AHEAD,
     [("  if (Found && !Found->Status.Failed() && ", "  if (Found && ")],
     "ScanDirAhead.WhatHelpersFoundHoldsOnlyWhileTrue"),
    ("an inspection made ahead of a link's target", LISTING,
     [("AT_SYMLINK_NOFOLLOW | StatxSync,", "StatxSync,")],
     "PosixListing.InspectsAndRemovesWithoutFollowingLinks"),
    ("a stopping run that waits for the inspections in hand", HANDOVER,
     [("    if (Job >= Next || Slot.Made.load(std::memory_order_acquire) == Job + 1) Slot.Job.Dir.reset();",
       "    while (Job < Next && Slot.Made.load(std::memory_order_acquire) != Job + 1) std::this_thread::yield();")],
     "ScanDirAhead.AStoppingRunDoesNotWaitForInspectionsItNoLongerNeeds"),
    ("the sweep never looking again for the answer of a helper", HANDOVER,
     [("  for (TBackoff Looks; Slot.Made.load(std::memory_order_acquire) != Job + 1;) Looks.Pause();",
       "  const bool Made = Slot.Made.load(std::memory_order_acquire) == Job + 1;\n  for (TBackoff Looks; !Made;) Looks.Pause();")],
     "ScanDirAhead.ASlowInspectionIsWaitedFor"),
    ("a directory entered ahead not checked at its turn", AHEAD,
     [("    TFsStatus Status = Job.Dir->IdentifyChild(Job.Entry, Now);", "    TFsStatus Status;\n    Now = Meta.Entered;")],
     "ScanDirAhead.ADirectoryEnteredAheadIsCheckedAtItsTurn"),
    # Win32's path rules are pure values, built and checked on Linux too.
    ("a path in the \\\\?\\ form read as any other", WIN32_PATHS,
     [("  if (StartsWith(Typed, LongPrefix)) return std::string(Typed);\n", "")],
     "Win32Paths.LongPathAsWindowsReadsIt"),
    ("'..' in a typed path kept as a name", WIN32_PATHS,
     [("      if (!Names.empty()) Names.pop_back();", "      Names.emplace_back(Name);")],
     "Win32Paths.*"),
    ("a typed name's trailing dot kept", WIN32_PATHS,
     [("} else if (Name.back() == '.' && Name[Name.size() - 2] != '.') {", "} else if (false) {")],
     "Win32Paths.LongPathAsWindowsReadsIt"),
    ("a volume device taken for its root", WIN32_PATHS,
     [("return Path[Root - 1] == '\\\\' || SameIgnoringCase", "return true || SameIgnoringCase")],
     "Win32Paths.VolumeRoots"),
    ("a reparse point whose tag is not given entered", WIN32_PATHS,
     [("return ReparseTag == 0 || (ReparseTag & NameSurrogate)", "return (ReparseTag & NameSurrogate)")],
     "Win32Paths.ReparsePoints"),
    ("every directory reparse point taken for a link", WIN32_PATHS,
     [("? TEntryKind::Link : TEntryKind::Directory;", "? TEntryKind::Link : TEntryKind::Link;")],
     "Win32Paths.ReparsePoints"),
    ("control characters printed as they are under the Windows rules", PRINTABLE,
     [("      Text += '?';\n", "      Text.append(Name.data() + I, Escaped);\n")],
     "AppendPrintable.EscapesWhatATerminalWouldObey"),
    ("the base directory opened upper-cased", REMOVER,
     [("  Command.Directory = std::string(Parts.Drive) + std::string(Parts.Directory);",
       "  Command.Directory = UpperCased(std::string(Parts.Drive) + std::string(Parts.Directory));")],
     "Run.BaseDirectoryIsOpenedAsTyped"),
    ("the age not checked", SWEEP,
     [("  if (!Command.Age.Takes(Info)) return 0;\n", "")],
     "ScanDir.AgeComesBeforeTheReadOnlyMarkAndTheQuestion/*:SharedAge.BoundaryAndRecord"),
    ("the age checked after the read-only mark", SWEEP,
     [("  if (!Command.Age.Takes(Info)) return 0;\n", ""),
      ("  bool Go = true;\n", "  if (!Command.Age.Takes(Info)) return 0;\n  bool Go = true;\n")],
     "ScanDir.AgeComesBeforeTheReadOnlyMarkAndTheQuestion/*:Age.AmongTheOtherRules"),
    ("a file at the cut-off taken", AGE_H,
     [("(Info.WriteTimeKnown && Info.WriteTime < Before)", "(Info.WriteTimeKnown && Info.WriteTime <= Before)")],
     "AgeLimit.TakesOnlyWhatIsStrictlyBeforeTheCutOff:SharedAge.BoundaryAndRecord"),
    ("a file without a time taken", AGE_H,
     [("(Info.WriteTimeKnown && Info.WriteTime < Before)", "(Info.WriteTime < Before)")],
     "AgeLimit.TakesOnlyWhatIsStrictlyBeforeTheCutOff:ScanDir.AgeComesBeforeTheReadOnlyMarkAndTheQuestion/*"),
    ("a time in the future taken", AGE,
     [("  Before = {std::min(CutOff, Now + 1), 0};", "  Before = {CutOff, 0};")],
     "AgeLimit.TakesOnlyWhatIsStrictlyBeforeTheCutOff:SharedAge.BoundaryAndRecord"),
    ("the time not read again after a question", SWEEP,
     [("  if (!Command.Age.Given()) return 0;\n", "  return 0;\n")],
     "ScanDirAge.ReadAgainWhereItMayHaveChanged"),
    ("the file not asked again at its removal", SWEEP,
     [("Command.Age.Given() ? Dir.RemoveChildWrittenBefore(Entry, Command.Age.Limit(), Old)", "Command.Age.Given() ? Dir.RemoveChild(Entry)")],
     "ScanDirAge.ReadAgainWhereItMayHaveChanged"),
    ("a simulation that does not ask the file again", SWEEP,
     [("  if (Command.Simulate && Command.Age.Given()) {", "  if (false) {")],
     "ScanDirAge.ReadAgainWhereItMayHaveChanged"),
    ("an age after the path taken as a spec", REMOVER,
     [("    Os.WriteErr(\"Options go before the path: \" + Printable + \"\\n\");\n    return -1;", "    return 2;")],
     "RunAge.RefusalsListNothing:SharedAge.RefusalsTouchNothing"),
    ("an age in a cluster of options ignored", REMOVER,
     [("    if (AgeAt(Arg, Pos)) return TAgeForm::Cluster;", "    if (false) return TAgeForm::Cluster;")],
     "RunAge.RefusalsListNothing:SharedAge.RefusalsTouchNothing"),
    ("'/O7m' a path where '/' starts paths", REMOVER,
     [("return Arg.size() == 2 || AgeAt(Arg, 1) ? TAgeForm::Age : TAgeForm::None;",
       "return TAgeForm::None;")],
     "RunAge.*"),
    ("a local time shown twice taken", AGE,
     [("      default: return TAgeError::Twice;", "      default: CutOff = Moments[0]; break;")],
     "ParseAge.MomentsInTheirZones:SharedAge.RefusalsTouchNothing"),
    ("a bare number taken as days", AGE,
     [("    if (Lower == Unit.Name) return Unit.Seconds;\n  return 0;", "    if (Lower == Unit.Name) return Unit.Seconds;\n  return SecondsPerDay;")],
     "ParseAge.RefusesWhatItWouldHaveToGuess:RunAge.RefusalsListNothing"),
    ("the record without its age", REMOVER,
     [("  Line += AgeRecord;\n", "")],
     "RunAge.FormsOfTheOption:SharedAge.BoundaryAndRecord"),
    ("no room kept for the record", "src/sweep/sweep.h",
     [("return TotalsRoom + Command.Age.Record().size() +", "return TotalsRoom + 0 * Command.Age.Record().size() +")],
     "RunAge.RecordLineAndItsRoom"),
    ("cached times on a network file system", SWEEP,
     [("  Os.SyncInspections(Command.Age.Given());\n", "")],
     "RunAge.RecordLineAndItsRoom"),
    ("no write time read", LISTING,
     [("    Info.WriteTimeKnown = (Stx.stx_mask & STATX_MTIME) != 0;", "    Info.WriteTimeKnown = false;")],
     "SharedAge.BoundaryAndRecord:Age.AmongTheOtherRules"),
    ("mounts told apart by their device alone", TRASH,
     [("{ return A.Mount == B.Mount && A.Id.Device == B.Id.Device; }", "{ return A.Id.Device == B.Id.Device; }")],
     "Trash.ChoiceOfTrash:TrashProgram.MountsHaveTrashesOfTheirOwn"),
    ("an info file kept when its move fails", TRASH,
     [("    if (Status.Failed()) Info->RemoveFile(InfoName);\n", "")],
     "Trash.FailuresStopTheRunWithNothingLost:Trash.NamesInTheTrash:TrashProgram.EveryEndingLeavesEachFileInOnePlace"),
    ("a name in the trash tried from 1 for each file", TRASH,
     [("Number = Known == NextNumber.end() ? 1 : Known->second;", "Number = 1;")],
     "Trash.ManyFilesOfOneName"),
    ("another user's trash used", TRASH,
     [("Own = Folder->Facts(); Own.Owner != User) {", "Own = Folder->Facts(); false) {")],
     "Trash.ChoiceOfTrash:TrashProgram.SimulationAndRefusals"),
    ("the administrator's .Trash used without its sticky bit", TRASH,
     [("if (Kind == TNodeKind::Directory && (Facts.Mode & 01000) != 0) {", "if (Kind == TNodeKind::Directory) {")],
     "Trash.ChoiceOfTrash:TrashProgram.MountsHaveTrashesOfTheirOwn"),
    ("a directory inside the trash swept", TRASH,
     [("if (std::find(Opening.Climbed.begin(), Opening.Climbed.end(), Trash->TrashId) != Opening.Climbed.end()) {",
       "if (false) {")],
     "Trash.ChoiceOfTrash"),
    ("a simulation that makes the home trash", TRASH,
     [("      if (Simulate) {\n        // Nothing of the trash exists yet", "      if (false) {\n        // Nothing of the trash exists yet")],
     "Trash.ChoiceOfTrash:TrashProgram.SimulationAndRefusals"),
    ("Path= not percent-encoded", TRASH,
     [("C == '.' || C == '_' || C == '~' || C == '/') {", "C == '.' || C == '_' || C == '~' || C == '/' || true) {")],
     "AppendTrashPath.*:TrashProgram.HomeTrashKeepsEveryNameWhole"),
    ("the trash entered by the walk", WALK,
     [("  if (std::find(PassedOver.begin(), PassedOver.end(), Child->Identity()) != PassedOver.end()) return {};\n", "")],
     "Trash.TheTrashIsNeverEntered:TrashProgram.TheTrashIsNeverEntered"),
    ("the trash not synced at the end", SWEEP,
     [("if (const TFsStatus Synced = Bin->Sync(); Synced.Failed()) {", "if (const TFsStatus Synced = TFsStatus{}; Synced.Failed()) {")],
     "Trash.ChoiceOfTrash:Trash.FailuresStopTheRunWithNothingLost"),
    ("an info file made over one that exists", TRASH_LINUX,
     [("O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600", "O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600")],
     "TrashProgram.HomeTrashKeepsEveryNameWhole"),
    ("a file in the trash replaced by the move", TRASH_LINUX,
     [("Fd.Get(), Name.c_str(), RENAME_NOREPLACE) == 0", "Fd.Get(), Name.c_str(), 0) == 0")],
     "TrashProgram.HomeTrashKeepsEveryNameWhole"),
    ("an info file cut short left behind", TRASH_LINUX,
     [("    File.Reset();\n    ::unlinkat(Fd.Get(), Name.c_str(), 0);\n", "    File.Reset();\n")],
     "TrashProgram.EveryEndingLeavesEachFileInOnePlace"),
    ("RENAME_NOREPLACE refused taken for a failure", TRASH_LINUX,
     [("      if (errno != EINVAL && errno != ENOSYS) return FromErrno(errno);", "      return FromErrno(errno);")],
     "TrashProgram.EveryEndingLeavesEachFileInOnePlace"),
    ("a window without a helper", AHEAD,
     [("  if (Ring.Helpers() == 0) return NextPlain();\n", "")],
     "ScanDirAhead.WithoutAHelperNothingRunsAhead"),
    ("the farthest ancestor closed", WALK,
     [("  for (std::size_t At = Levels.size() - 1; At-- > 0;) {", "  for (std::size_t At = 0; At + 1 < Levels.size(); ++At) {")],
     "ScanDir.HandleFailuresInDeepTreesStopTheRun/*:Program.MemoryDoesNotGrowWithTheWalk"),
]


# The compiler's cache, where ccache is installed: shared by the scratch
# copies (paths below the scratch folder are taken as relative), so that the
# second copy and every file put back are built from the cache.
CACHE_ENV = {}


def run(command, cwd, timeout=None):
    return subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=timeout, env={**os.environ, **CACHE_ENV})


def build(work):
    result = run(["cmake", "--build", "build", "--target", "kerv32", "kerv32_tests"], work)
    if result.returncode != 0:
        sys.exit("mutants: the build failed\n" + result.stdout[-3000:])


def tests_pass(work, filter_, timeout=60):
    """Runs the tests in a session of their own, so that a mutant that never
    ends is stopped with every program the tests started."""
    tests = subprocess.Popen(["build/tests/kerv32_tests", "--gtest_filter=" + filter_, "--gtest_brief=1"], cwd=work,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                             start_new_session=True)
    try:
        output, _ = tests.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(tests.pid, signal.SIGKILL)
        tests.communicate()
        return False, "timed out"
    return tests.returncode == 0, output


def list_mutants(chosen):
    """What each mutant breaks and what must catch it, without building anything."""
    for name, path, _, guards in chosen:
        print(f"{name}\n    breaks:    {path}\n    caught by: {guards}")


def prepare(work):
    """A scratch copy of the tree in work, configured and built (Debug)."""
    for name in run(["git", "ls-files"], REPO).stdout.split():
        os.makedirs(os.path.join(work, os.path.dirname(name)), exist_ok=True)
        shutil.copy2(os.path.join(REPO, name), os.path.join(work, name))
    # Debug, assertions and all, without debug information: each mutant
    # links the test program again, and the debug information is most of
    # what the linker writes.
    launcher = ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if CACHE_ENV else []
    configure = run(["cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
                     "-DCMAKE_CXX_FLAGS_DEBUG=-O0"] + launcher, work)
    if configure.returncode != 0:
        sys.exit("mutants: configure failed\n" + configure.stdout[-3000:])
    build(work)


def try_mutant(work, mutant):
    """Builds one mutant in work, runs its guards and puts the file back:
    True when the guards caught it."""
    name, path, edits, guards = mutant
    start = time.monotonic()
    source = os.path.join(work, path)
    with open(source) as f:
        original = f.read()
    mutated = original
    for text, replacement in edits:
        if mutated.count(text) != 1:
            sys.exit(f"mutants: '{name}': the text to change is not found once in {path}:\n{text}")
        mutated = mutated.replace(text, replacement)
    with open(source, "w") as f:
        f.write(mutated)
    try:
        build(work)
        passed, _ = tests_pass(work, guards)
    finally:
        with open(source, "w") as f:
            f.write(original)
    verdict = "ESCAPED" if passed else "caught"
    print(f"{verdict:8} {name}  [{guards}]  {time.monotonic() - start:.0f}s", flush=True)
    return not passed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", action="store_true", help="keep the scratch folders")
    parser.add_argument("--list", action="store_true",
                        help="print each mutant, the file it breaks and the tests that must catch it; build nothing")
    parser.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1),
                        help="how many scratch copies try mutants side by side (default: 2, or 1 on one processor)")
    parser.add_argument("--no-baseline", action="store_true",
                        help="do not run every guard on the unchanged code first: the caller has just run them all")
    parser.add_argument("names", nargs="*", help="only the mutants whose names contain one of these")
    args = parser.parse_args()
    chosen = [m for m in MUTANTS if not args.names or any(n in m[0] for n in args.names)]
    if args.list:
        list_mutants(chosen)
        return 0

    # The mutants of one file are tried one after the other in one copy: the
    # file put back is then built again only once, with the next mutant.
    by_file = {}
    for mutant in chosen:
        by_file.setdefault(mutant[1], []).append(mutant)
    groups = queue.Queue()
    for group in sorted(by_file.values(), key=len, reverse=True):
        groups.put(group)
    jobs = max(1, min(args.jobs, len(by_file)))
    scratch = tempfile.mkdtemp(prefix="kerv32-mutants-")
    works = [os.path.join(scratch, f"copy{n}") for n in range(jobs)]
    if shutil.which("ccache"):
        CACHE_ENV.update(CCACHE_DIR=os.path.join(scratch, "ccache"), CCACHE_BASEDIR=scratch, CCACHE_NOHASHDIR="1",
                         CCACHE_MAXSIZE="4G")
        # One copy first, then the others from its cache.
        prepare(works[0])
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            list(pool.map(prepare, works[1:]))
    else:
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            list(pool.map(prepare, works))
    if not args.no_baseline:
        # A guard that fails on the unchanged code would catch every mutant.
        # Every guard at once: minutes, not one.
        passed, output = tests_pass(works[0], ":".join(m[3] for m in chosen), timeout=900)
        if not passed:
            sys.exit("mutants: the guarding tests fail on the unchanged code\n" + output[-3000:])

    escaped = []

    def worker(work):
        while True:
            try:
                group = groups.get_nowait()
            except queue.Empty:
                return
            for mutant in group:
                if not try_mutant(work, mutant):
                    escaped.append(mutant[0])

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for done in [pool.submit(worker, work) for work in works]:
            done.result()

    if args.keep:
        print("scratch folder:", scratch)
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    caught = len(chosen) - len(escaped)
    print(f"mutants: {caught} passed, {len(escaped)} failed")
    return 1 if escaped else 0


if __name__ == "__main__":
    sys.exit(main())
