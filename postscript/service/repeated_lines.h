// Lines about clients' names that a client can make the service repeat
// without end: a name refused, one that cannot be removed, one whose path
// passes PATH_MAX, one left waiting for its other name to go, a folder whose
// jobs are not served. Of each kind the first kLinesARound of a round are
// logged and the rest only counted; the round's end logs one line saying
// how many more there were. The watcher ends every round at the end of
// each look through the whole input folder; otherwise a round ends
// kRoundSeconds after its first line.
#pragma once

namespace psraster {

enum class RepeatedLine { kRefused, kNotRemoved, kPastPathBound, kLeftWaiting, kNotServed };

constexpr int kLinesARound = 5;
constexpr int kRoundSeconds = 10;

// True when a line of `kind` may be logged now; false when it is only
// counted.
bool may_log_repeated(RepeatedLine kind);
// Ends the rounds of every kind (`all`), or only those whose first line is
// kRoundSeconds old, each with its one line when it left lines out.
void end_repeated_rounds(bool all);
// Milliseconds until the next round that left lines out is to end (0 when
// one is due already), or -1 when none did.
int ms_until_repeated_round_ends();

}  // namespace psraster
