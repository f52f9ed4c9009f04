// The worker of the job in hand as the library holds it from outside
// (job_watch.cpp): its process, which any thread may stop.
#pragma once

#include <sys/types.h>

namespace psengine {

// The worker `pid` has started (a process group of its own, led by it):
// from now on an interrupt stops it.
void hold_worker(pid_t pid);

// The worker has answered the job's end: from here an interrupt has nothing
// to stop.
void note_end_answered();

// Stops the worker's process group when there is a worker and it has not
// answered the job's end yet: 1; else 0. Any thread may call it.
int interrupt_worker();

// Stops the worker's process group and reaps the worker, which the library
// holds no more afterwards; nothing when it holds none.
void stop_worker();

}  // namespace psengine
