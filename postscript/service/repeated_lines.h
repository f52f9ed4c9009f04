// Lines about clients' names, which a client can make the service repeat
// without end: a name refused, one that cannot be removed, one whose path
// passes PATH_MAX, one left waiting for its other name to go, a folder whose
// jobs are not served, one that cannot be watched or entered, a name gone
// before it was taken, a new folder, a name removed, a name that waits for a
// later look as the list of names waiting is full. Of each kind the first
// kLinesARound names of a round are logged, with all their lines, and the
// rest only counted; the round's end logs one line saying how many more
// there were. A round ends kRoundSeconds after its first line, when the
// watch stops, and at the end of a look through the whole input folder that
// no client can cause (at start, and when the folder is back): a look after
// missed changes, which a client causes at will, ends none.
//
// The watcher's own lines about a name, the job's first lines (until its
// header is read), and the lines of each wake-up for changes, wait (held)
// until it is known whether anything of them is said: the name's lines are
// said with the name's summed line when that is logged and left out with it
// when it is only counted, or said when the name is taken as a job whose
// header is good (say_held_lines); a wake-up's lines are said before the
// first line said after it, and left out when nothing is.
#pragma once

namespace psraster {

enum class RepeatedLine {
  kRefused,
  kNotRemoved,
  kPastPathBound,
  kLeftWaiting,
  kNotServed,
  kNotWatched,
  kPassedBy,
  kNewFolder,
  kRemoved,
  kPastPendingBound,
  kServedBefore
};

constexpr int kLinesARound = 5;
constexpr int kRoundSeconds = 10;

// True when a line of `kind` may be logged now (the lines held are said
// first); false when it is only counted (the name's lines held are left
// out with it).
bool may_log_repeated(RepeatedLine kind);
// Ends the rounds of every kind (`all`), or only those whose first line is
// kRoundSeconds old, each with its one line when it left lines out.
void end_repeated_rounds(bool all);
// Milliseconds until the next round that left lines out is to end (0 when
// one is due already), or -1 when none did.
int ms_until_repeated_round_ends();

// The lines held: a wake-up's, and the name's in hand.
enum class HeldLines { kWake, kName };
// Drops what is held of `what`: the lines held from now on are new.
void begin_held(HeldLines what);
// Holds one line (a format as log_printf takes) of `what`; of level
// LOG_CONTINUE, a continuation of the line held before it.
void hold_line(HeldLines what, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Says the lines held: the wake-up's, then the name's.
void say_held_lines();
// Drops the lines held of `what` unsaid.
void leave_out_held_lines(HeldLines what);
// Whether the lines of `what` begun last were said, or left out.
bool held_lines_said(HeldLines what);
bool held_lines_left_out(HeldLines what);

}  // namespace psraster
