// Code inside a PostScript worker, as a job that escaped the interpreter
// would run it: a library that a stand-in worker preloads into the real
// ps-engine-worker (the service tests), never part of the engine. It takes
// the place of the interpreter's first call, gsapi_new_instance, which the
// worker makes once it has confined itself (the kernel's rules, the
// system-call filter) and started its write watch; so it runs with the
// worker's own limits and confinement, and from there does what
// ZEPHRONS_WORKER_CODE says:
//
//   park-names    parks the worker's write watch (a signal to its thread,
//                 into a handler that never returns), then makes an empty
//                 file in the job's folder every millisecond, 400 in all
//   park-written  parks the watch, then writes 64 KiB every millisecond,
//                 into files of 1 MiB, 16 MiB in all
//   park-sparse   parks the watch, then makes a file of 1 MiB (a seek and
//                 one byte written) every 2 ms, 200 in all
//   done CODE     answers the library's first piece with DONE and CODE
//   limit K V     sends FRAME_LIMIT with limit K and value V, then DONE
//                 with the engine's code for the files, as the worker does
//                 at a limit
//
// and then waits to be stopped. Where the parked modes get to their end,
// one line on its standard error says that nothing stopped them. Without
// ZEPHRONS_WORKER_CODE the interpreter's own call is made.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The descriptors the worker holds: its channel to the library, and its
// TMPDIR, the job's folder.
constexpr int kChannel = 3;
constexpr int kJobFolder = 5;

void say(const char* line) { (void)!write(2, line, strlen(line)); }

void sleep_ms(long ms) {
  timespec t = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0) {
  }
}

[[noreturn]] void wait_to_be_stopped() {
  for (;;) sleep_ms(1000);
}

volatile sig_atomic_t g_parked = 0;

void park(int) {
  g_parked = 1;
  for (;;) sleep_ms(1000);
}

// Parks the worker's other thread, its write watch, in `park`: a signal to
// its own process (tgkill, which the filter allows) for each thread id in
// turn from the worker's own, until one lands.
bool park_the_watch() {
  struct sigaction action = {};
  action.sa_handler = park;
  if (sigaction(SIGUSR1, &action, nullptr) != 0) return false;
  const long self = getpid();
  for (long id = self + 1; id != self && !g_parked; id = id >= (1 << 22) ? 2 : id + 1) {
    if (syscall(SYS_tgkill, self, id, SIGUSR1) != 0) continue;
    for (int i = 0; i < 1000 && !g_parked; ++i) sleep_ms(1);
  }
  return g_parked;
}

// A new file named `stem` and a number in the job's folder, open for writing.
int new_file(const char* stem, int number) {
  char name[64];
  snprintf(name, sizeof name, "%s%04d", stem, number);
  return openat(kJobFolder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

void run_parked(const char* mode) {
  if (!park_the_watch()) {
    say("the worker's write watch could not be parked\n");
    wait_to_be_stopped();
  }
  static char block[64 << 10];
  memset(block, 'x', sizeof block);
  if (strcmp(mode, "park-names") == 0) {
    for (int i = 0; i < 400; ++i) {
      const int fd = new_file("n", i);
      if (fd >= 0) close(fd);
      sleep_ms(1);
    }
  } else if (strcmp(mode, "park-written") == 0) {
    int fd = -1;
    for (int i = 0; i < 256; ++i) {
      if (i % 16 == 0) {
        if (fd >= 0) close(fd);
        fd = new_file("w", i / 16);
      }
      (void)!write(fd, block, sizeof block);
      sleep_ms(1);
    }
  } else if (strcmp(mode, "park-sparse") == 0) {
    for (int i = 0; i < 200; ++i) {
      const int fd = new_file("s", i);
      lseek(fd, (1 << 20) - 1, SEEK_SET);
      (void)!write(fd, "x", 1);
      close(fd);
      sleep_ms(2);
    }
  }
  say("nothing stopped the worker's code\n");
}

// One frame to the library, as engine_channel.h lays it out.
void send_frame(uint32_t type, const void* payload, uint32_t length) {
  char frame[64];
  const uint32_t head[2] = {type, length};
  memcpy(frame, head, sizeof head);
  memcpy(frame + sizeof head, payload, length);
  (void)!write(kChannel, frame, sizeof head + length);
}

constexpr uint32_t kFrameDone = 3, kFrameLimit = 8;
constexpr int32_t kFilesRefused = -1000;

}  // namespace

extern "C" __attribute__((visibility("default"))) int gsapi_new_instance(void** instance, void* handle) {
  const char* mode = getenv("ZEPHRONS_WORKER_CODE");
  if (!mode || !*mode) {
    using Call = int (*)(void**, void*);
    const Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "gsapi_new_instance"));
    return real ? real(instance, handle) : -100;
  }
  if (strncmp(mode, "park-", 5) == 0) {
    run_parked(mode);
  } else if (strncmp(mode, "done ", 5) == 0) {
    const int32_t code = (int32_t)strtol(mode + 5, nullptr, 10);
    send_frame(kFrameDone, &code, sizeof code);
  } else if (strncmp(mode, "limit ", 6) == 0) {
    char* end = nullptr;
    const uint32_t limit[4] = {(uint32_t)strtoul(mode + 6, &end, 10), 0, 0, 0};
    const uint64_t value = strtoull(end, nullptr, 10);
    char payload[16];
    memcpy(payload, limit, 8);
    memcpy(payload + 8, &value, 8);
    send_frame(kFrameLimit, payload, sizeof payload);
    send_frame(kFrameDone, &kFilesRefused, sizeof kFilesRefused);
  } else {
    say("an unknown ZEPHRONS_WORKER_CODE\n");
  }
  wait_to_be_stopped();
}
