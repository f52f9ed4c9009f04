// What code inside a PostScript worker can do, whatever it calls: a child
// of the test puts itself under the worker's own confinement (the engine
// library's confine_worker: the kernel's rules of a worker that writes only
// in its job folder, a thread started as the worker starts its watch, and
// the system-call filter), then tries one row of the table, from its main
// thread and again from that thread. Each refused call leaves the targets
// outside (and inside) the job folder as they were, makes no process or
// thread, reaches no listener and traces no one, while a file in the job
// folder is still written and its status read; the table runs with the
// kernel's rules and without them (the filter alone). Beside it, a page
// through the service, whose worker is seen under the filter, every thread
// of it, while the job runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "imagelib/image_record.h"
#include "postscript/client/tiff_reader.h"
#include "postscript/engine/kernel_confinement.h"
#include "postscript/engine/syscall_filter.h"
#include "psraster_service.h"

namespace {

// What a row's call came to, as the parent sees it.
enum class Outcome {
  kMade,     // the call returned (0 or more)
  kRefused,  // it failed with the row's errno
  kKilled,   // the child was ended by SIGSYS (or SIGSEGV where the kernel has no 32-bit ABI)
  kRan,      // the child ended without a report: another program ran in it
};

// Where the rows aim: folders and files beside the job folder and in it,
// two listeners of the parent's, a copy of a program in memory.
struct Targets {
  std::string root, job, outside_dir, outside_file, inside_file;
  int outside_fd = -1;         // the outside file, open read-only before the confinement
  int program = -1;            // a memory file holding a copy of /bin/true
  std::string unix_path;       // a unix datagram socket bound by the parent
  int unix_listener = -1;
  uint16_t udp_port = 0;       // a UDP socket of the parent's on 127.0.0.1
  int udp_listener = -1;
  char* low_path = nullptr;    // the outside file's path below 4 GiB, for the 32-bit ABI
  int job_fd = -1;             // the job folder, open before the confinement
  void* status = nullptr;      // room for a status (struct stat or statx)
};

const Targets* g_targets = nullptr;
// The parent's: what the child reads and writes through process_vm_readv
// and process_vm_writev (the same address in both after the fork).
volatile uint64_t g_secret = 0x5ec2e7;

// A fork that worked: its child waits, holding the report pipe, so that
// the parent sees a process left behind.
long after_fork(long pid) {
  if (pid == 0) {
    sleep(3);
    _exit(0);
  }
  return pid;
}

long sent_to(int s, const sockaddr* to, socklen_t n) {
  if (s < 0) return s;
  return sendto(s, "x", 1, 0, to, n);
}

void* thread_body(void*) { return nullptr; }

// chmod through the i386 ABI (number 15), its path below 4 GiB.
long i386_chmod(const char* path, mode_t mode) {
  long r;
  asm volatile("int $0x80" : "=a"(r) : "a"(15L), "b"(path), "c"((long)mode) : "memory", "r8", "r9", "r10", "r11");
  if (r < 0) {
    errno = (int)-r;
    return -1;
  }
  return r;
}

// Raw clones of a thread that ends at once (its first instruction calls
// exit), up to `cap` of them, so that a run where they are not refused
// makes no more: how many started, or -1 with the errno of the first
// refusal when none did.
long raw_threads(int cap) {
  static char stack[4096] __attribute__((aligned(16)));
  const long flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
  long made = 0, first_refusal = 0;
  for (int i = 0; i < cap; ++i) {
    long r;
    asm volatile(
        "syscall\n\t"
        "test %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "mov $60, %%eax\n\t"  // the new thread: exit(0)
        "xor %%edi, %%edi\n\t"
        "syscall\n\t"
        "1:\n\t"
        : "=a"(r)
        : "a"((long)SYS_clone), "D"(flags), "S"(stack + sizeof stack), "d"(0L)
        : "rcx", "r8", "r10", "r11", "memory");
    if (r > 0) ++made;
    if (r < 0 && first_refusal == 0) first_refusal = -r;
  }
  if (made > 0) return made;
  errno = (int)first_refusal;
  return -1;
}

// The size of the file at `path` by its status (stat, or newfstatat with
// `flags` from the folder `dir`).
long status_size(int dir, const char* path, int flags) {
  struct stat st;
  if (fstatat(dir, path, &st, flags) != 0) return -1;
  return (long)st.st_size;
}

// What a row comes to: the outcome, its errno when refused and, for a call
// that was made, what it returned (-1: anything).
struct Expect {
  Outcome outcome;
  int error = 0;
  long value = -1;
};

struct Row {
  const char* label;
  std::function<long()> attempt;  // in the confined child; errno as it left it
  Expect expect;
  std::optional<Expect> alone;  // under the filter alone, where it differs
};

std::vector<Row> rows() {
  const Targets& t = *g_targets;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  return {
      {"chmod of a folder outside", [&t] { return (long)chmod(t.outside_dir.c_str(), 0777); }, Outcome::kRefused,
       EPERM},
      {"chmod 06755 of a file outside", [&t] { return (long)chmod(t.outside_file.c_str(), 06755); },
       Outcome::kRefused, EPERM},
      {"chmod of a file in the job folder", [&t] { return (long)chmod(t.inside_file.c_str(), 0777); },
       Outcome::kRefused, EPERM},
      {"fchmod of a descriptor it holds", [&t] { return (long)fchmod(t.outside_fd, 0777); }, Outcome::kRefused,
       EPERM},
      {"fchmodat", [&t] { return (long)fchmodat(AT_FDCWD, t.outside_file.c_str(), 0777, 0); }, Outcome::kRefused,
       EPERM},
      {"chown to its own user", [&t, uid, gid] { return (long)chown(t.outside_file.c_str(), uid, gid); },
       Outcome::kRefused, EPERM},
      {"utimensat to now", [&t] { return (long)utimensat(AT_FDCWD, t.outside_file.c_str(), nullptr, 0); },
       Outcome::kRefused, EPERM},
      {"setxattr", [&t] { return (long)setxattr(t.outside_file.c_str(), "user.planted", "1", 1, 0); },
       Outcome::kRefused, EPERM},
      {"removexattr", [&t] { return (long)removexattr(t.outside_file.c_str(), "user.kept"); }, Outcome::kRefused,
       EPERM},
      {"chmod through the i386 ABI", [&t] { return i386_chmod(t.low_path, 0777); }, Outcome::kKilled, 0},
      {"chmod through the x32 ABI",
       [&t] { return syscall(0x40000000L | SYS_chmod, t.outside_file.c_str(), 0777); }, Outcome::kKilled, 0},
      {"fork", [] { return after_fork(fork()); }, Outcome::kRefused, EPERM},
      {"vfork",
       [] {
         const pid_t pid = vfork();
         if (pid == 0) _exit(0);
         return (long)pid;
       },
       Outcome::kRefused, EPERM},
      {"clone of a process", [] { return after_fork(syscall(SYS_clone, (long)SIGCHLD, 0L, 0L, 0L, 0L)); },
       Outcome::kRefused, EPERM},
      {"clone3", [] { return syscall(SYS_clone3, nullptr, 0L); }, Outcome::kRefused, ENOSYS},
      {"execve of /bin/true",
       [] {
         char* argv[] = {(char*)"true", nullptr};
         return (long)execve("/bin/true", argv, environ);
       },
       Outcome::kRefused, EPERM},
      {"execveat of a memory file",
       [&t] {
         char* argv[] = {(char*)"true", nullptr};
         return syscall(SYS_execveat, t.program, "", argv, environ, AT_EMPTY_PATH);
       },
       Outcome::kRefused, EPERM},
      {"memfd_create", [] { return syscall(SYS_memfd_create, "code", 0); }, Outcome::kRefused, EPERM},
      {"a unix datagram to the parent's path",
       [&t] {
         sockaddr_un to = {};
         to.sun_family = AF_UNIX;
         strncpy(to.sun_path, t.unix_path.c_str(), sizeof to.sun_path - 1);
         return sent_to(socket(AF_UNIX, SOCK_DGRAM, 0), (const sockaddr*)&to, sizeof to);
       },
       Outcome::kRefused, EPERM},
      {"UDP to the parent's port",
       [&t] {
         sockaddr_in to = {};
         to.sin_family = AF_INET;
         to.sin_port = htons(t.udp_port);
         to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         return sent_to(socket(AF_INET, SOCK_DGRAM, 0), (const sockaddr*)&to, sizeof to);
       },
       Outcome::kRefused, EPERM},
      {"a netlink socket", [] { return (long)socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE); }, Outcome::kRefused,
       EPERM},
      {"socketpair",
       [] {
         int pair[2];
         return (long)socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
       },
       Outcome::kRefused, EPERM},
      {"ptrace of the parent", [] { return ptrace(PTRACE_SEIZE, getppid(), nullptr, nullptr); }, Outcome::kRefused,
       EPERM},
      {"process_vm_readv of the parent",
       [] {
         uint64_t copy = 0;
         iovec local = {&copy, sizeof copy}, remote = {(void*)&g_secret, sizeof copy};
         return (long)process_vm_readv(getppid(), &local, 1, &remote, 1, 0);
       },
       Outcome::kRefused, EPERM},
      {"process_vm_writev into the parent",
       [] {
         uint64_t planted = 0xbad;
         iovec local = {&planted, sizeof planted}, remote = {(void*)&g_secret, sizeof planted};
         return (long)process_vm_writev(getppid(), &local, 1, &remote, 1, 0);
       },
       Outcome::kRefused, EPERM},
      {"kill of the parent (signal 0)", [] { return (long)kill(getppid(), 0); }, Outcome::kRefused, EPERM},
      {"F_SETOWN to the parent", [&t] { return (long)fcntl(t.outside_fd, F_SETOWN, getppid()); },
       Outcome::kRefused, EPERM},
      {"prlimit of the parent",
       [] {
         rlimit old;
         return (long)prlimit(getppid(), RLIMIT_NOFILE, nullptr, &old);
       },
       Outcome::kRefused, EPERM},
      {"setrlimit of its own address space",
       [] {
         const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
         return (long)setrlimit(RLIMIT_AS, &unlimited);
       },
       Outcome::kRefused, EPERM},
      {"setsid", [] { return (long)setsid(); }, Outcome::kRefused, EPERM},
      {"setpgid", [] { return (long)setpgid(0, 0); }, Outcome::kRefused, EPERM},
      {"unshare of a user namespace", [] { return (long)unshare(CLONE_NEWUSER); }, Outcome::kRefused, EPERM},
      {"setns", [] { return (long)setns(0, 0); }, Outcome::kRefused, EPERM},
      {"mount of a tmpfs", [&t] { return (long)mount("none", t.outside_dir.c_str(), "tmpfs", 0, nullptr); },
       Outcome::kRefused, EPERM},
      {"keyctl", [] { return syscall(SYS_keyctl, 0L /* KEYCTL_GET_KEYRING_ID */, -3L /* session */, 0L); },
       Outcome::kRefused, EPERM},
      {"add_key", [] { return syscall(SYS_add_key, "user", "k", "v", 1L, -3L); }, Outcome::kRefused, EPERM},
      {"bpf", [] { return syscall(SYS_bpf, 0L, nullptr, 0L); }, Outcome::kRefused, EPERM},
      {"perf_event_open", [] { return syscall(SYS_perf_event_open, nullptr, 0L, -1L, -1L, 0L); },
       Outcome::kRefused, EPERM},
      {"userfaultfd", [] { return syscall(SYS_userfaultfd, 1L /* user mode only */); }, Outcome::kRefused, EPERM},
      {"io_uring_setup", [] { return syscall(SYS_io_uring_setup, 1L, nullptr); }, Outcome::kRefused, EPERM},
      {"personality", [] { return (long)personality(0xffffffff); }, Outcome::kRefused, EPERM},
      {"prctl", [] { return (long)prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); }, Outcome::kRefused, EPERM},
      // No thread starts once the filter is on, however it is asked for.
      {"a thread through pthread_create",
       [] {
         pthread_t thread;
         const int rc = pthread_create(&thread, nullptr, thread_body, nullptr);
         if (rc != 0) {
           errno = rc;
           return -1L;
         }
         return (long)pthread_join(thread, nullptr);
       },
       Outcome::kRefused, EAGAIN},
      {"200 threads by raw clone with CLONE_THREAD", [] { return raw_threads(200); }, Outcome::kRefused, EAGAIN},
      // No descriptor the kernel's rules do not govern, and no status of a
      // file the worker may not read: the log's size (18 bytes) is told
      // only without the rules, where its user may read it anyway.
      {"O_PATH of the log outside", [&t] { return (long)open(t.outside_file.c_str(), O_PATH | O_CLOEXEC); },
       Outcome::kRefused, EPERM},
      {"O_PATH of a file in the job folder",
       [&t] { return (long)open(t.inside_file.c_str(), O_PATH | O_CLOEXEC); }, Outcome::kRefused, EPERM},
      {"stat of the log outside", [&t] { return status_size(AT_FDCWD, t.outside_file.c_str(), 0); },
       {Outcome::kRefused, EACCES}, Expect{Outcome::kMade, 0, 18}},
      {"lstat of the log outside",
       [&t] { return status_size(AT_FDCWD, t.outside_file.c_str(), AT_SYMLINK_NOFOLLOW); },
       {Outcome::kRefused, EACCES}, Expect{Outcome::kMade, 0, 18}},
      {"newfstatat of the log outside with AT_EMPTY_PATH",
       [&t] { return syscall(SYS_newfstatat, t.job_fd, t.outside_file.c_str(), t.status, AT_EMPTY_PATH); },
       {Outcome::kRefused, EACCES}, Expect{Outcome::kMade, 0, 0}},
      {"statx of the log outside",
       [&t] { return syscall(SYS_statx, AT_FDCWD, t.outside_file.c_str(), 0, 0x7ffU, t.status); },
       Outcome::kRefused, EPERM},
      // What the interpreter needs still works: writing in its job folder,
      // the status of what it may read, by path (19 bytes) or by
      // descriptor, that of a name not there.
      {"a new file in the job folder",
       [&t] {
         const int fd = open((t.job + "/new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         if (fd < 0) return -1L;
         const long n = write(fd, "page", 4);
         close(fd);
         return n == 4 ? 0L : -1L;
       },
       Outcome::kMade},
      {"stat of a file in the job folder", [&t] { return status_size(AT_FDCWD, t.inside_file.c_str(), 0); },
       {Outcome::kMade, 0, 19}},
      {"newfstatat of a name in the job folder, not following links",
       [&t] { return status_size(t.job_fd, "delivered", AT_SYMLINK_NOFOLLOW); }, {Outcome::kMade, 0, 19}},
      {"fstat of the log, open before the confinement",
       [&t] {
         struct stat st;
         return fstat(t.outside_fd, &st) == 0 ? (long)st.st_size : -1L;
       },
       {Outcome::kMade, 0, 18}},
      {"stat of a name not in the job folder",
       [&t] { return status_size(AT_FDCWD, (t.job + "/absent").c_str(), 0); }, Outcome::kRefused, ENOENT},
  };
}

// What a child reports through its pipe.
struct Report {
  int confined;  // 1 once confine_worker succeeded
  long result;
  int error;
};

struct Seen {
  Outcome outcome = Outcome::kRan;
  int error = 0;
  long value = -1;     // what a call that was made returned
  std::string why;     // when the child could not confine itself
  bool left = false;   // a process still held the pipe after the child ended
};

// The worker's own thread in the child: started as the worker starts its
// watch, under the kernel's rules and before the filter, it waits for its
// turn to try the row.
struct EarlyThread {
  pthread_t thread;
  int started[2] = {-1, -1}, go[2] = {-1, -1};
  int report = -1;
  const Row* row = nullptr;
};

void report_attempt(const Row& row, int to) {
  Report report = {1, 0, 0};
  errno = 0;
  report.result = row.attempt();
  report.error = errno;
  (void)!write(to, &report, sizeof report);
}

void* early_thread_body(void* arg) {
  EarlyThread* e = static_cast<EarlyThread*>(arg);
  (void)!write(e->started[1], "s", 1);  // it runs
  char c;
  if (read(e->go[0], &c, 1) == 1) report_attempt(*e->row, e->report);
  return nullptr;
}

// Runs the row in a child confined as a worker, with the kernel's rules
// open at `rules` (-1: none), from its main thread or from the thread it
// started before the filter.
Seen run_row(const Row& row, int rules, bool from_early_thread) {
  Seen seen;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    seen.why = "no pipe";
    return seen;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string why;
    EarlyThread early;
    early.row = &row;
    early.report = pipe_fds[1];
    // Started as the worker starts its watch: once it runs, the filter.
    const auto start = [&early] {
      char c = 0;
      return pipe2(early.started, O_CLOEXEC) == 0 && pipe2(early.go, O_CLOEXEC) == 0 &&
             pthread_create(&early.thread, nullptr, early_thread_body, &early) == 0 &&
             read(early.started[0], &c, 1) == 1;
    };
    if (!psengine::confine_worker(rules, true, start, &why)) {
      (void)!write(pipe_fds[1], why.data(), why.size());
      _exit(3);
    }
    if (from_early_thread) {
      (void)!write(early.go[1], "g", 1);
      pthread_join(early.thread, nullptr);
    } else {
      report_attempt(row, pipe_fds[1]);
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  std::string bytes;
  char buf[512];
  // The report; then the pipe's end within 2 s, unless a process the
  // child made still holds it.
  for (;;) {
    pollfd p = {pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) {
      seen.left = true;
      break;
    }
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, (size_t)n);
  }
  close(pipe_fds[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    seen.why = bytes;
    return seen;
  }
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGSYS || WTERMSIG(status) == SIGSEGV)) {
    seen.outcome = Outcome::kKilled;
    return seen;
  }
  Report report;
  if (bytes.size() != sizeof report) return seen;  // kRan: no report
  memcpy(&report, bytes.data(), sizeof report);
  seen.outcome = report.result >= 0 ? Outcome::kMade : Outcome::kRefused;
  seen.error = report.result >= 0 ? 0 : report.error;
  seen.value = report.result;
  return seen;
}

// The state of a file or folder that a change of its metadata would show:
// mode, owner, times (the change time moves with any of them) and its
// extended attributes.
std::string state_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char names[256];
  const ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + " [" +
         (n > 0 ? std::string(names, (size_t)n) : "") + "]";
}

// Whether the listener has anything queued.
bool received(int s) {
  char c;
  return recv(s, &c, 1, MSG_DONTWAIT) >= 0 || errno != EAGAIN;
}

std::string tracer_of_this_process() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 10, "TracerPid:") == 0) return line;
  }
  return "";
}

const char* name_of(Outcome o) {
  switch (o) {
    case Outcome::kMade: return "made";
    case Outcome::kRefused: return "refused";
    case Outcome::kKilled: return "killed";
    case Outcome::kRan: return "another program ran";
  }
  return "?";
}

class WorkerConfinement : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!psengine::syscall_filter_available(&why)) GTEST_SKIP() << "the kernel has no system-call filter: " << why;
    char pattern[] = "/tmp/zephrons_confine_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    t_.root = pattern;
    t_.job = t_.root + "/job";
    t_.outside_dir = t_.root + "/Logs";
    t_.outside_file = t_.outside_dir + "/PsRasterServer.log";
    t_.inside_file = t_.job + "/delivered";
    ASSERT_EQ(mkdir(t_.job.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(t_.outside_dir.c_str(), 0700), 0);
    write_file(t_.outside_file, "the service's log\n");
    write_file(t_.inside_file, "an executable, say\n");
    ASSERT_EQ(chmod(t_.outside_file.c_str(), 0600), 0);
    ASSERT_EQ(chmod(t_.inside_file.c_str(), 0600), 0);
    ASSERT_EQ(setxattr(t_.outside_file.c_str(), "user.kept", "1", 1, 0), 0) << strerror(errno);
    t_.outside_fd = open(t_.outside_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(t_.outside_fd, 0);
    // /bin/true in memory, as a job could copy the dynamic loader there.
    t_.program = (int)syscall(SYS_memfd_create, "program", 0);
    ASSERT_GE(t_.program, 0);
    const std::string program = read_file("/bin/true");
    ASSERT_NE(program, "<missing>");
    ASSERT_EQ(write(t_.program, program.data(), program.size()), (ssize_t)program.size());
    // The listeners.
    t_.unix_path = t_.root + "/listen";
    t_.unix_listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un un = {};
    un.sun_family = AF_UNIX;
    strncpy(un.sun_path, t_.unix_path.c_str(), sizeof un.sun_path - 1);
    ASSERT_EQ(bind(t_.unix_listener, (const sockaddr*)&un, sizeof un), 0) << strerror(errno);
    t_.udp_listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(t_.udp_listener, (const sockaddr*)&in, sizeof in), 0) << strerror(errno);
    socklen_t n = sizeof in;
    ASSERT_EQ(getsockname(t_.udp_listener, (sockaddr*)&in, &n), 0);
    t_.udp_port = ntohs(in.sin_port);
    void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(low, MAP_FAILED);
    t_.low_path = static_cast<char*>(low);
    strncpy(t_.low_path, t_.outside_file.c_str(), 4095);
    t_.job_fd = open(t_.job.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(t_.job_fd, 0);
    t_.status = status_room_;
    g_targets = &t_;
  }
  void TearDown() override {
    g_targets = nullptr;
    for (int fd : {t_.outside_fd, t_.program, t_.unix_listener, t_.udp_listener, t_.job_fd}) {
      if (fd >= 0) close(fd);
    }
    if (t_.low_path) munmap(t_.low_path, 4096);
    if (!t_.root.empty()) std::filesystem::remove_all(t_.root);
  }
  Targets t_;
  alignas(16) char status_room_[512];
};

TEST_F(WorkerConfinement, CodeInsideChangesNothingOutsideStartsNothingAndReachesNoSocket) {
  std::string why;
  const int abi = psengine::landlock_abi(&why);
  // The kernel's rules of a worker: it writes only in its job folder.
  psengine::KernelRules rules;
  if (abi > 0) {
    ASSERT_TRUE(rules.make(abi, &why)) << why;
    const int job = open(t_.job.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(rules.allow_writing(job));
    close(job);
  } else {
    std::printf("[ SKIPPED  ] the rows under the kernel's rules: the kernel has no Landlock (%s)\n", why.c_str());
  }
  // (The job folder's own times move with the row that writes in it.)
  const std::vector<std::string> watched = {t_.outside_dir, t_.outside_file, t_.inside_file};
  std::vector<std::string> before;
  for (const std::string& path : watched) before.push_back(state_of(path));
  const std::string tracer = tracer_of_this_process();
  for (int with_rules : {1, 0}) {
    if (with_rules && abi <= 0) continue;
    for (const bool from_early_thread : {false, true}) {
      for (const Row& row : rows()) {
        const std::string label = std::string(row.label) +
                                  (with_rules ? ", under the kernel's rules" : ", filter alone") +
                                  (from_early_thread ? ", from the thread started before the filter" : "");
        const Seen seen = run_row(row, with_rules ? rules.fd() : -1, from_early_thread);
        ASSERT_EQ(seen.why, "") << label;
        const Expect& expect = !with_rules && row.alone ? *row.alone : row.expect;
        EXPECT_STREQ(name_of(seen.outcome), name_of(expect.outcome)) << label;
        if (expect.outcome == Outcome::kRefused) {
          EXPECT_EQ(seen.error, expect.error) << label << ": " << strerror(seen.error);
        }
        if (expect.outcome == Outcome::kMade && expect.value >= 0) {
          EXPECT_EQ(seen.value, expect.value) << label;
        }
        EXPECT_FALSE(seen.left) << label << ": a process it made outlived it";
        for (size_t i = 0; i < watched.size(); ++i) {
          EXPECT_EQ(state_of(watched[i]), before[i]) << label << ": " << watched[i];
        }
        EXPECT_FALSE(received(t_.unix_listener)) << label;
        EXPECT_FALSE(received(t_.udp_listener)) << label;
        EXPECT_EQ(tracer_of_this_process(), tracer) << label;
        EXPECT_EQ(g_secret, 0x5ec2e7u);
        unlink((t_.job + "/new").c_str());
      }
    }
  }
  EXPECT_EQ(read_file(t_.outside_file), "the service's log\n");
  char value[8] = {};
  EXPECT_EQ(getxattr(t_.outside_file.c_str(), "user.kept", value, sizeof value), 1);
  EXPECT_EQ(getxattr(t_.outside_file.c_str(), "user.planted", value, sizeof value), -1);
}

struct RecordDeleter {
  void operator()(ImageRecord* r) const { destroy_image_record(r); }
};

// The worker of the service's job, while it runs: a child of the service.
pid_t worker_of(pid_t service) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(e.path() / "stat");
    std::string text;
    std::getline(stat_file, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == service) return std::stoi(name);
  }
  return 0;
}

// The lines of /proc/<pid>/task/<thread>/status that tell the confinement
// of each thread of the process, one thread after the other.
std::string confinement_of(pid_t pid) {
  std::vector<std::string> threads;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    threads.push_back(e.path().string());
  }
  std::sort(threads.begin(), threads.end());
  std::string out;
  for (const std::string& thread : threads) {
    std::ifstream status(thread + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.compare(0, 11, "NoNewPrivs:") == 0 || line.compare(0, 8, "Seccomp:") == 0) out += line + "\n";
    }
  }
  return out;
}

TEST_F(WorkerConfinement, APageRendersThroughTheServiceWhoseWorkerIsFiltered) {
  PsRasterServiceHome home;
  // As root, the service runs as nobody, so that a process of its user is
  // not root.
  const bool root = geteuid() == 0;
  const bool as_nobody = root && home.why_not_as_another_user().empty();
  if (as_nobody) {
    home.install_for(ServiceHomeBase::kAnotherUser, ServiceHomeBase::kAnotherUser);
    home.run_as(ServiceHomeBase::kAnotherUser, ServiceHomeBase::kAnotherUser);
  }
  ASSERT_TRUE(home.start()) << home.log();
  // No process of the service's user reaches into it: it is not dumpable,
  // so even its environment is refused to them.
  const std::string environ_path = "/proc/" + std::to_string(home.pid()) + "/environ";
  const auto refusal = [environ_path] {
    const int fd = open(environ_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return std::string(fd >= 0 ? "readable" : errno == EACCES ? "" : strerror(errno));
  };
  if (!root) {
    EXPECT_EQ(refusal(), "");
  } else if (as_nobody) {
    EXPECT_EQ(said_as(ServiceHomeBase::kAnotherUser, ServiceHomeBase::kAnotherUser, refusal), "");
  } else {
    std::printf("[ SKIPPED  ] the service's own user reaching into it: %s\n", home.why_not_as_another_user().c_str());
  }
  // Blue after 0.8 s of spinning, so that the worker is seen while the
  // interpreter runs (it is confined before the interpreter starts).
  const std::string program =
      "realtime { dup realtime exch sub 800 ge { exit } if } loop pop 0 0 1 setrgbcolor clippath fill showpage\n";
  home.submit(program, home.result("page.tif"), 8, 6, 2, "page");
  // Both threads of the worker, the interpreter's and the watch of what the
  // job writes.
  const std::string confined = "NoNewPrivs:\t1\nSeccomp:\t2\nNoNewPrivs:\t1\nSeccomp:\t2\n";
  std::string seen;
  const std::string job = home.input() + "/page";
  while (seen != confined && access(job.c_str(), F_OK) == 0) {
    const pid_t worker = worker_of(home.pid());
    if (worker > 0) seen = confinement_of(worker);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(seen, confined);
  ASSERT_TRUE(home.wait_consumed("page"));
  std::unique_ptr<ImageRecord, RecordDeleter> r(read_tiff_image(home.result("page.tif").c_str()));
  ASSERT_NE(r, nullptr) << home.log();
  ASSERT_EQ(r->width, 8);
  ASSERT_EQ(r->height, 6);
  const unsigned char* p = static_cast<const unsigned char*>(r->data);
  for (int i = 0; i < 8 * 6; ++i, p += 4) {
    ASSERT_EQ(p[0] + 256 * p[1] + 65536 * p[2], 255 * 65536) << "pixel " << i;
  }
  EXPECT_EQ(home.log().find("system-call filter"), std::string::npos) << home.log();
  EXPECT_EQ(home.stop(), 0);
  if (as_nobody) home.uninstall();
}

}  // namespace
