// A job's worker from the library's side (job_worker.cpp): its start and
// its end.
#pragma once

namespace psengine {

// Starts a worker for a width x height page at supersampling n; false, with
// a message, when it cannot start.
bool start_worker(int width, int height, int n, bool banner);

// Ends the job in hand: the worker is stopped (it has nothing left to do, or
// the job failed), reaped, the job's files delivered when it ended well
// (and its text, the last of it read here, stayed within its limit), and
// its folder removed. False when its files were to be delivered and were
// refused or not all delivered.
bool end_worker(bool ended_well = false);

}  // namespace psengine
