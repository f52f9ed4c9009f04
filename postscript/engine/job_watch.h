// The worker of the job in hand as the library holds it from outside
// (job_watch.cpp): its process, which any thread may stop; the watch of the
// job's limits, which the library keeps itself; and how the worker ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "postscript/engine/job_files.h"

namespace psengine {

// The worker `pid` has started (a process group of its own, led by it):
// from now on an interrupt stops it, and its count of bytes written is
// read from here. False (*why) when that count cannot be read; the worker
// is held all the same, for stop_worker.
bool hold_worker(pid_t pid, std::string* why);

// The worker has answered the job's end: from here an interrupt has nothing
// to stop.
void note_end_answered();

// Stops the worker's process group when there is a worker and it has not
// answered the job's end yet: 1; else 0. Any thread may call it.
int interrupt_worker();

// How the worker ended.
struct WorkerEnd {
  int signal = 0;           // the signal that ended it; 0 when it exited
  int status = 0;           // its exit status, when it exited
  double cpu_seconds = 0;   // the processor time it used, its own and the system's
  bool known = false;       // it was seen to end (false: it could not be waited for)
};

// Stops the worker's process group and waits until the worker has ended,
// without reaping it: what it left in its folders and its count of bytes
// written are final then, and its process id stays its own. What the
// worker ended with; again the same, once it has ended.
const WorkerEnd& end_worker_process();

// Stops the worker's process group and reaps the worker, which the library
// holds no more afterwards; nothing when it holds none.
void stop_worker();

// The watch of the job's limits while its worker runs. The worker watches
// them itself, but from inside, where the job's code may reach; the library
// looks too, every kWatchMilliseconds while it waits for the worker: the
// names and bytes in the job's folders (through the descriptors it made
// them with) and the worker's count of bytes written, against the job's
// limits. A job that passes one is stopped within what it makes in that
// while.
constexpr int kWatchMilliseconds = 5;

// Closes what the watch keeps between jobs; at the engine's finish.
void close_watch();

// Milliseconds until the watch is due (0: now), for a wait that must not
// pass it; -1 when there is no worker to watch.
int watch_due_in();

// When the watch is due (or `now`): true when the job has passed a limit on
// its files, or its count of bytes written cannot be read; the worker's
// group is then stopped and one line says why. False while the job is
// within its limits.
bool watch_job(bool now = false);

// The peak of the worker's address space while it still runs (VmPeak, the
// high-water mark of what its address space limit counts); false once it
// has ended, or when it cannot be read.
bool worker_peak_memory(uint64_t* bytes);

// What the job has left in its folders and written, as the library counts
// them (the count of bytes written is the last one read: final once the
// worker has ended), against its limits; false when its folders cannot be
// read.
bool count_job(JobFiles* files, uint64_t* written);

}  // namespace psengine
