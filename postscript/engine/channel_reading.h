// The library's side of a running job (channel_reading.cpp): the worker's
// frames and its own output pipe, read until it answers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace psengine {

// Reads the worker's frames until it answers DONE; text and pages go to the
// callbacks on the way, and the job's limits are watched meanwhile. The
// answer's code; kPsEngineFilesRefused when the job passed a limit on its
// files (the library's watch saw it, or the worker reported it and the
// library's count bears it out), kPsEngineOutputRefused once the job's text
// has passed its limit, kPsEngineProcessorRefused when the worker ended at
// its processor time limit, kPsEngineMemoryRefused when the job ran out of
// its memory; -1 when the worker is gone otherwise, broke the protocol or
// claimed a stop that does not hold.
int await_done();

// Sends a frame and reads the answer, watching the job's limits while the
// worker takes it in. A worker that has stopped itself (a limit) has left
// its last frames, why and its code, to be read.
int exchange(uint32_t type, const void* data, size_t n);

// Takes in what the pipe of the worker's standard output and error holds:
// one read, or (`all`) until it is empty, up to kWorkerOutputLeft bytes, or
// until the job's text passes its limit. At its end the pipe is closed.
void take_worker_output(bool all);

// Closes the pipe; the rest of a line is said.
void close_worker_output();

}  // namespace psengine
