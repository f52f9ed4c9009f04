// PsRasterService from drop to result: jobs per second for a small page
// (with the service's processor time per job, as for a job that works a
// second before its page),
// an HD text page like Typo's drawing job (1920 x 1080, supersampling 2)
// beside the gs program rendering the same PostScript at the same device
// size, and our overhead apart: a job without a page (the worker's start
// and end), a small page whose job also writes a file into the engine
// folder as Typo's layout job does (its own folder, then the copy), a job
// that leaves a file of 256 MiB there (a sparse one, so that the time is the
// delivery's), and the result TIFF's write. The check of the engine's
// folders that every job's start makes (each folder of the search path
// from the root down, and all in it, the files its font maps name, and the
// kernel's rules for the worker) is timed apart, for a stock install
// (a Fontmap, a few fonts) and for 5,000 fonts in font.add, as files and as
// links to a folder of root's; and a job without a page with those 5,000.
// So is the worker's confinement itself: a forked child that puts itself
// under no new privileges alone, or under the system-call filter too, and
// ends (the difference is what the filter adds to a worker's start).
// The small pages run again beside 2,000 results left in the output folder,
// and beside 200,000 empty files of clients' there: the service knows what
// its files there hold before it delivers and before it writes a result.
// Then the start with 20,000 folders waiting in the input folder, one in
// another or side by side: from the start to the end of a job dropped
// before it, which the service serves once it has looked through them
// (against the same with none). Then the share of a processor the service
// spends while 30,000 names of one file wait in the input folder for the
// other names to go, and a small job's time meanwhile. Then a small job
// dropped while the change queue ran over, beside 100,000 client folders
// that the service does not serve (it may read them but not write into
// them) and beside none: from the end of the pause to the job's end, the
// look through the input folder and the job. Then the service's peak
// memory while 300,000 names wait for their other names to go. Then
// another client's small job, dropped every 3 s, while a client leaves
// waiting names without end: 1.8 million names of files outside in a folder
// of its own, then 700,000 in the input folder itself, and for 30 s after
// (each job's time, the service's share of a processor and its peak); and
// the same job every 0.5 s while a client changes its own folder's mode in
// a loop for 10 s, so that the service serves it and not by turns, beside
// no other folder and beside 100,000 folders not served (with the looks
// after missed changes a second that this made). Last, a
// job that prints without end: stopped at the output limit (64 MiB), with
// the processor time the service spent reading it.
//
// PSRASTER_BENCH_SERVICE names another build's PsRasterService to measure
// (its engine and worker in its ../lib), for before-and-after rounds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_runs.h"
#include "change_queue.h"
#include "imagelib/image_record.h"
#include "nested_folders.h"
#include "postscript/engine/font_maps.h"
#include "postscript/engine/job_files.h"
#include "postscript/engine/kernel_confinement.h"
#include "postscript/engine/syscall_filter.h"
#include "postscript/engine/trusted_folders.h"
#include "postscript/service/tiff_writer.h"
#include "process_stat.h"
#include "psraster_service.h"

namespace {

PsRasterServiceHome* g_home = nullptr;
std::string g_program;  // the service measured

// 27,648 characters on a 192 x 144 grid, their sizes varying as Typo's do
// with the picture's brightness (4 to 20 points), a font per column band.
std::string typo_page() {
  std::string s =
      "/c { exch findfont exch scalefont setfont moveto show } bind def\n"
      "0 0 0 setrgbcolor clippath fill 1 1 1 setrgbcolor\n";
  const char* fonts[] = {"/Helvetica", "/Times-Roman", "/Palatino-Bold"};
  char line[128];
  for (int gy = 0; gy < 144; ++gy) {
    for (int gx = 0; gx < 192; ++gx) {
      const int size = 4 + (gx * 7 + gy * 13) % 17;
      snprintf(line, sizeof line, "(%c) %d %d %s %d c\n", 'A' + (gx + gy) % 26, gx * 10, gy * 7 + 4,
               fonts[gx * 3 / 192], size);
      s += line;
    }
  }
  return s + "showpage\n";
}

// Runs the job once per iteration; `written`, when given, is a file the job
// leaves in the engine folder (removed each time).
void run_job(benchmark::State& state, const std::string& program, int w, int h, int n, int64_t expected_size,
             const std::string& written = "") {
  int count = 0;
  for (auto _ : state) {
    const std::string name = "bench" + std::to_string(++count);
    const std::string result = g_home->result(name + ".tif");
    g_home->submit(program, result, w, h, n, name);
    if (!g_home->wait_consumed(name)) {
      state.SkipWithError("the job was not consumed");
      break;
    }
    FILE* f = fopen(result.c_str(), "rb");
    long size = -1;
    if (f) {
      fseek(f, 0, SEEK_END);
      size = ftell(f);
      fclose(f);
    }
    unlink(result.c_str());
    if (!written.empty() && unlink(written.c_str()) != 0) {
      state.SkipWithError("the job's file did not reach the engine folder");
      break;
    }
    if (size != expected_size) {
      state.SkipWithError("unexpected result");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The processor time all threads of process `pid` have spent, in seconds,
// from their schedstat (nanoseconds: the ticks of /proc/<pid>/stat would
// hide a few milliseconds); -1 when unknown.
double thread_seconds(pid_t pid) {
  double sum = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    FILE* f = fopen((task.path() / "schedstat").c_str(), "r");
    unsigned long long ns = 0;
    const bool read = f && fscanf(f, "%llu", &ns) == 1;
    if (f) fclose(f);
    if (!read) return -1;
    sum += (double)ns / 1e9;
  }
  return error ? -1 : sum;
}

// Runs the job as run_job does, with the service's processor time per job
// beside (the library looks at the limits of a running job every 5 ms).
void run_job_with_service_time(benchmark::State& state, const std::string& program) {
  const double before = thread_seconds(g_home->pid());
  run_job(state, program, 64, 48, 1, 206 + 64 * 48 * 4);
  state.counters["service_cpu_ms"] = 1000 * (thread_seconds(g_home->pid()) - before) / (double)state.iterations();
}

void BM_SmallPage(benchmark::State& state) {
  run_job_with_service_time(state, "1 0 0 setrgbcolor 8 8 40 30 rectfill showpage\n");
}

// About a second of the interpreter's work before a small page.
void BM_SecondOfWork(benchmark::State& state) {
  run_job_with_service_time(state, "0 1 60000000 { pop } for 1 0 0 setrgbcolor 8 8 40 30 rectfill showpage\n");
}

void BM_NoPage(benchmark::State& state) { run_job(state, "\n", 64, 48, 1, 222); }

// Lines of 4 KiB without end: the placeholder once the job's text passes
// the output limit (a service without one reads it all until the job's
// time limit).
void BM_PrintingWithoutEnd(benchmark::State& state) {
  const double before = processor_seconds(g_home->pid());
  run_job(state, "/s 4095 string def 0 1 4094 { s exch 120 put } for { s = } loop\n", 64, 48, 1, 222);
  state.counters["service_cpu_s"] = (processor_seconds(g_home->pid()) - before) / (double)state.iterations();
}

// 2,000 placeholders of clients that no longer wait, this process's (the
// service's user's) as results are, in the output folder while `body` runs.
void beside_2000_results(const std::function<void()>& body) {
  const std::string left = g_home->output() + "/left-";
  for (int i = 0; i < 2000; ++i) write_file(left + std::to_string(i) + ".tif", std::string(222, 'p'));
  body();
  for (int i = 0; i < 2000; ++i) unlink((left + std::to_string(i) + ".tif").c_str());
}

void BM_SmallPageBeside2000Results(benchmark::State& state) {
  beside_2000_results([&] { BM_SmallPage(state); });
}

// The count itself: the service's files in the output and engine folders,
// with the 2,000 results there.
void BM_CountBeside2000Results(benchmark::State& state) {
  beside_2000_results([&] {
    const int out = open(g_home->output().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int engine = open(g_home->engine_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
      uint64_t bytes = 0;
      if (!psengine::own_file_bytes(out, engine, &bytes) || bytes != 2000 * 222) state.SkipWithError("miscounted");
    }
    close(out);
    close(engine);
  });
}

// 200,000 empty files of clients' in the output folder while `body` runs
// (they count nothing, but each is a name there; another user's when this
// runs as root). They are made while the service runs, and the first job
// after them, which reads the folder whole once as the change queue
// overflowed, is served before the timing.
void beside_200000_client_files(const std::function<void()>& body) {
  const std::string out = g_home->output();
  const int dir = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  constexpr int kFiles = 200000;
  for (int i = 0; i < kFiles && dir >= 0; ++i) {
    const std::string name = "client-" + std::to_string(i);
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    if (geteuid() == 0) fchownat(dir, name.c_str(), 65534, 65534, AT_SYMLINK_NOFOLLOW);
  }
  const std::string first = g_home->result("first.tif");
  g_home->submit("showpage\n", first, 64, 48, 1, "first");
  g_home->wait_consumed("first");
  unlink(first.c_str());
  body();
  for (int i = 0; i < kFiles && dir >= 0; ++i) unlinkat(dir, ("client-" + std::to_string(i)).c_str(), 0);
  if (dir >= 0) close(dir);
}

void BM_SmallPageBeside200000ClientFiles(benchmark::State& state) {
  beside_200000_client_files([&] { BM_SmallPage(state); });
}

// 1000 "x y" lines of origins, as Typo's layout job writes them.
void BM_SmallPageWritingAFile(benchmark::State& state) {
  const std::string file = g_home->engine_folder() + "/origins";
  const std::string program = "/f (" + file + ") (w) file def 1 1 1000 { f exch 10 string cvs writestring "
                              "f ( 12.5\\n) writestring } for f closefile "
                              "1 0 0 setrgbcolor 8 8 40 30 rectfill showpage\n";
  run_job(state, program, 64, 48, 1, 206 + 64 * 48 * 4, file);
}

void BM_SmallPageWritingAFileBeside2000Results(benchmark::State& state) {
  beside_2000_results([&] { BM_SmallPageWritingAFile(state); });
}

void BM_SmallPageWritingAFileBeside200000ClientFiles(benchmark::State& state) {
  beside_200000_client_files([&] { BM_SmallPageWritingAFile(state); });
}

// The job seeks to 1 byte short of 256 MiB and writes one byte: delivery
// copies the whole file into the engine folder.
void BM_Delivering256MiB(benchmark::State& state) {
  const std::string file = g_home->engine_folder() + "/large";
  const std::string program = "/f (" + file + ") (w) file def f 268435455 setfileposition f (x) writestring "
                              "f closefile 1 0 0 setrgbcolor 8 8 40 30 rectfill showpage\n";
  run_job(state, program, 64, 48, 1, 206 + 64 * 48 * 4, file);
}

void BM_HdTypoPage(benchmark::State& state) {
  static const std::string page = typo_page();
  run_job(state, page, 1920, 1080, 2, 206 + 1920 * 1080 * 4);
}

// gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw at the service's device size.
void BM_HdTypoPageGs(benchmark::State& state) {
  const std::string path = g_home->root() + "/typo.ps";
  write_file(path, typo_page());
  std::vector<std::string> args = {"gs",         "-q",           "-dSAFER",
                                   "-dBATCH",    "-dNOPAUSE",    "-dNOPLATFONTS",
                                   "-sDEVICE=ppmraw", "-r144",   "-g3840x2160",
                                   "-sOutputFile=/dev/null", path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "gs", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("no gs program (Debian's ghostscript package)");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("gs failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// font.add holding `count` small font files, or as many links to such files
// in a folder of root's (root/fonts); removed by clear_fonts.
void make_fonts(int count, bool links) {
  const std::string add = g_home->jaws_root() + "/font.add", fonts = g_home->root() + "/fonts";
  mkdir(add.c_str(), 0755);
  if (links) mkdir(fonts.c_str(), 0755);
  const std::string font = "%!PS-AdobeFont-1.0: BenchFont 001\n% a stand-in of 200 bytes\n" + std::string(140, '%');
  for (int i = 0; i < count; ++i) {
    const std::string name = "/f" + std::to_string(i) + ".pfa";
    if (links) {
      write_file(fonts + name, font);
      if (symlink((fonts + name).c_str(), (add + name).c_str()) != 0) perror("symlink");
    } else {
      write_file(add + name, font);
    }
  }
}

void clear_fonts() {
  std::filesystem::remove_all(g_home->jaws_root() + "/font.add");
  std::filesystem::remove_all(g_home->root() + "/fonts");
}

// The check of the search path's folders that each job's start makes:
// lib (its Fontmap, and the files its font maps name), font, font.add,
// resource and default, with the kernel's rules for the worker made from
// them where the kernel has Landlock (what links lead to among them);
// microseconds a job.
void check_folders(benchmark::State& state, int fonts, bool links) {
  const std::string jaws = g_home->jaws_root();
  for (const char* sub : {"/font", "/resource", "/default"}) mkdir((jaws + sub).c_str(), 0755);
  make_fonts(fonts, links);
  // The folders, and whether the worker reads them.
  const std::pair<std::string, bool> folders[] = {{jaws + "/lib", true},       {jaws + "/font", true},
                                                  {jaws + "/font.add", true},  {jaws + "/resource", false},
                                                  {jaws + "/default", false}};
  std::string why;
  const int abi = psengine::landlock_abi(&why);
  for (auto _ : state) {
    psengine::KernelRules rules;
    if (abi > 0 && !rules.make(abi, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    const std::function<bool(int)> allow = [&rules](int fd) { return rules.allow_reading(fd); };
    for (const auto& folder : folders) {
      const bool read = folder.second && abi > 0;
      bool missing = false;
      std::string refused;
      const int fd = psengine::open_trusted_tree(folder.first, &missing, &refused, &why, read ? allow : nullptr);
      const bool checked = fd >= 0 && (folder.first != jaws + "/lib" ||
                                       psengine::check_font_maps(fd, read ? allow : nullptr, &refused, &why));
      const bool allowed = checked && (!read || rules.allow_reading(fd));
      if (fd >= 0) close(fd);
      if (!allowed) {
        state.SkipWithError((refused + ": " + why).c_str());
        break;
      }
    }
  }
  clear_fonts();
  for (const char* sub : {"/font", "/resource", "/default"}) rmdir((jaws + sub).c_str());
  state.SetItemsProcessed(state.iterations());
}

void BM_CheckStockFolders(benchmark::State& state) { check_folders(state, 3, false); }
void BM_Check5000Fonts(benchmark::State& state) { check_folders(state, 5000, false); }
void BM_Check5000LinkedFonts(benchmark::State& state) { check_folders(state, 5000, true); }

// A forked child confined as a worker is (without the kernel's rules, which
// check_folders times), then ended; microseconds a child.
void BM_Confine(benchmark::State& state, bool filter) {
  std::string why;
  if (filter && !psengine::syscall_filter_available(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) _exit(psengine::confine_worker(-1, filter, nullptr, &why) ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child was not confined");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NoPage5000Fonts(benchmark::State& state) {
  make_fonts(5000, false);
  run_job(state, "\n", 64, 48, 1, 222);
  clear_fonts();
}

// The result of an HD job as the service writes it.
void BM_HdResultTiff(benchmark::State& state) {
  std::unique_ptr<ImageRecord, int (*)(ImageRecord*)> rec(create_image_record(1920, 1080, 4, SAMPLE_U8, 1),
                                                          destroy_image_record);
  memset(rec->data, 200, (size_t)1920 * 1080 * 4);
  const std::string path = g_home->root() + "/hd.tif";
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || !write_tiff_stream(f, rec.get())) state.SkipWithError("write failed");
    if (f) fclose(f);
  }
  unlink(path.c_str());
  state.SetBytesProcessed((int64_t)state.iterations() * 1920 * 1080 * 4);
}

// The folders waiting at start.
enum Waiting { kNoFolders, kOneInAnother, kSideBySide };
constexpr int kWaitingFolders = 20000;

// Makes (or removes) the folders waiting below the folder open at `top`,
// from descriptors: their paths pass PATH_MAX when one is in another.
bool make_folders(int top, Waiting shape) {
  if (shape == kOneInAnother) return make_nested_folders(top, kWaitingFolders);
  for (int i = 0; shape == kSideBySide && i < kWaitingFolders; ++i) {
    if (mkdirat(top, ("d" + std::to_string(i)).c_str(), 0755) != 0) return false;
  }
  return true;
}
void remove_folders(int top, Waiting shape) {
  if (shape == kOneInAnother) remove_nested_folders(top);
  for (int i = 0; shape == kSideBySide && i < kWaitingFolders; ++i)
    unlinkat(top, ("d" + std::to_string(i)).c_str(), AT_REMOVEDIR);
}

void BM_StartWith(benchmark::State& state, Waiting shape) {
  const int top = open(g_home->input().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0 || !make_folders(top, shape)) {
    state.SkipWithError("the folders could not be made");
    if (top >= 0) close(top);
    return;
  }
  const std::string result = g_home->result("start.tif");
  for (auto _ : state) {
    state.PauseTiming();
    g_home->stop();
    g_home->submit("1 0 0 setrgbcolor 8 8 40 30 rectfill showpage\n", result, 64, 48, 1, "start");
    state.ResumeTiming();
    if (!g_home->start({}, g_program) || !g_home->wait_consumed("start")) {
      state.SkipWithError("the service did not start, or did not serve the job");
      break;
    }
    unlink(result.c_str());
  }
  remove_folders(top, shape);
  close(top);
  state.SetItemsProcessed(state.iterations());
}

// 30,000 names of one file outside, made in a folder of the input folder in
// 30 batches over about a second, each waiting for the other names to go.
// From 2 s after the last one, for 5 s: the share of a processor the
// service spends, and the time of one small job among them.
void BM_ShareWith30000NamesWaiting(benchmark::State& state) {
  const std::string many = g_home->input() + "/many", outside = g_home->root() + "/many.job";
  write_file(outside, "");
  typedef std::chrono::steady_clock Clock;
  double share = 0, job_ms = 0;
  for (auto _ : state) {
    if (mkdir(many.c_str(), 0755) != 0) {
      state.SkipWithError("the folder could not be made");
      break;
    }
    for (int batch = 0; batch < 30; ++batch) {
      for (int i = 0; i < 1000; ++i) link(outside.c_str(), (many + "/n" + std::to_string(batch * 1000 + i)).c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = processor_seconds(g_home->pid());
    const Clock::time_point start = Clock::now();
    g_home->submit("1 0 0 setrgbcolor 8 8 40 30 rectfill showpage\n", g_home->result("small.tif"), 64, 48, 1, "small");
    if (!g_home->wait_consumed("small")) state.SkipWithError("the job was not consumed");
    job_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    unlink(g_home->result("small.tif").c_str());
    std::this_thread::sleep_until(start + std::chrono::seconds(5));
    share += (processor_seconds(g_home->pid()) - before) / std::chrono::duration<double>(Clock::now() - start).count();
    // Moved out of the input folder, so that nothing of it is left to wait.
    const std::string gone = g_home->root() + "/many.gone";
    rename(many.c_str(), gone.c_str());
    std::filesystem::remove_all(gone);
  }
  unlink(outside.c_str());
  state.counters["processor_share"] = share / (double)state.iterations();
  state.counters["small_job_ms"] = job_ms / (double)state.iterations();
}

// The service runs as nobody for `body` when this is root (which may write
// into every folder, so serves them all), in its home as the install script
// sets it up; else as this user. Restarted before and after.
void as_the_services_own_user(benchmark::State& state, const std::function<void()>& body) {
  const bool root = geteuid() == 0;
  g_home->stop();
  if (root) {
    g_home->install_for(65534, 65534);
    g_home->run_as(65534, 65534);
  }
  if (g_home->start({}, g_program))
    body();
  else
    state.SkipWithError("the service did not start");
  g_home->stop();
  if (root) g_home->uninstall();
  g_home->start({}, g_program);
}

// `folders` empty folders of mode 0555 in the input folder (root's when
// this is root, else this user's): ones the service may read but, as
// another user, not write into. Each iteration: the service stopped
// (SIGSTOP), more changes than its queue holds, a small job dropped; timed
// from its SIGCONT to the job's end. Counter: the service's processor
// time over that.
void BM_JobAfterMissedChanges(benchmark::State& state, int folders) {
  const std::string in = g_home->input();
  as_the_services_own_user(state, [&] {
    const int top = open(in.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; top >= 0 && i < folders; ++i) mkdirat(top, ("n" + std::to_string(i)).c_str(), 0555);
    // Made while it runs: once a job made after them is served, they have
    // been looked at.
    const std::string result = g_home->result("after.tif");
    g_home->submit("showpage\n", result, 64, 48, 1, "first");
    g_home->wait_consumed("first");
    double processor = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const pid_t pid = g_home->pid();
      kill(pid, SIGSTOP);
      while (!process_stopped(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!overflow_change_queue(in)) state.SkipWithError("the change queue could not be run over");
      g_home->submit("1 0 0 setrgbcolor 8 8 40 30 rectfill showpage\n", result, 64, 48, 1, "after");
      const double before = processor_seconds(pid);
      state.ResumeTiming();
      kill(pid, SIGCONT);
      const bool served = g_home->wait_consumed("after");
      state.PauseTiming();
      processor += processor_seconds(pid) - before;
      unlink(result.c_str());
      state.ResumeTiming();
      if (!served) {
        state.SkipWithError("the job was not consumed");
        break;
      }
    }
    state.counters["processor_s"] = processor / (double)std::max<int64_t>(1, state.iterations());
    for (int i = 0; top >= 0 && i < folders; ++i) unlinkat(top, ("n" + std::to_string(i)).c_str(), AT_REMOVEDIR);
    if (top >= 0) close(top);
  });
}

// 300,000 names of files outside (60,000 names a file, within the file
// system's limit on links), made in a folder of the input folder, each
// waiting for its other names to go; 3 s after the last one, the growth
// of the service's peak memory (VmHWM), in MB.
void BM_PeakWith300000NamesWaiting(benchmark::State& state) {
  const std::string many = g_home->input() + "/many", outside = g_home->root() + "/many";
  constexpr int kNames = 300000, kPerFile = 60000;
  double grown = 0;
  for (auto _ : state) {
    g_home->stop();
    g_home->start({}, g_program);
    const int64_t before = peak_memory(g_home->pid());
    mkdir(many.c_str(), 0755);
    for (int f = 0; f < kNames / kPerFile; ++f) write_file(outside + std::to_string(f) + ".job", "");
    for (int i = 0; i < kNames; ++i)
      link((outside + std::to_string(i / kPerFile) + ".job").c_str(), (many + "/n" + std::to_string(i)).c_str());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    grown += (double)(peak_memory(g_home->pid()) - before) / 1e6;
    const std::string gone = g_home->root() + "/many.gone";
    rename(many.c_str(), gone.c_str());
    std::filesystem::remove_all(gone);
    for (int f = 0; f < kNames / kPerFile; ++f) unlink((outside + std::to_string(f) + ".job").c_str());
  }
  state.counters["peak_growth_MB"] = grown / (double)state.iterations();
}

typedef std::chrono::steady_clock Clock;

// Another client's small job, dropped now: the milliseconds from its drop
// to its end (-1 when it was not served within two minutes).
double another_clients_job(int number) {
  const std::string name = "other" + std::to_string(number), result = g_home->result(name + ".tif");
  const Clock::time_point start = Clock::now();
  g_home->submit("1 0 0 setrgbcolor 8 8 40 30 rectfill showpage\n", result, 64, 48, 1, name);
  const bool served = g_home->wait_consumed(name, "", 120);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  unlink(result.c_str());
  return served ? ms : -1;
}

// The largest of `ms` (-1 when one was not served), and the middle one.
double longest(const std::vector<double>& ms) {
  double most = 0;
  for (double m : ms) most = m < 0 || most < 0 ? -1 : std::max(most, m);
  return most;
}
double middle(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// A client leaves waiting names without end: 1.8 million names
// of 30 files outside (60,000 each, within the file system's limit on
// links) in a folder of its own, then 700,000 of 12 more in the input
// folder itself, as fast as it can; each waits for its other names to go.
// Meanwhile, and for 30 s after, another client's job is dropped every 3 s.
// Counters: the longest job while the client fills its folder, while it
// fills the input folder, and after; the middle one of all; the service's
// share of a processor over the whole run, and its peak's growth (MB).
void BM_JobBesideWaitingNamesFlood(benchmark::State& state) {
  const std::string in = g_home->input(), flood = in + "/flood", outside = g_home->root() + "/flood";
  constexpr int kInFolder = 1800000, kInInput = 700000, kPerFile = 60000;
  constexpr int kFiles = (kInFolder + kPerFile - 1) / kPerFile + (kInInput + kPerFile - 1) / kPerFile;
  for (auto _ : state) {
    g_home->stop();
    g_home->start({}, g_program);
    const pid_t pid = g_home->pid();
    const int64_t peak_before = peak_memory(pid);
    const double processor_before = processor_seconds(pid);
    const Clock::time_point began = Clock::now();
    for (int f = 0; f < kFiles; ++f) write_file(outside + std::to_string(f) + ".job", "");
    mkdir(flood.c_str(), 0755);
    std::atomic<int> phase{0};  // 0 its folder, 1 the input folder, 2 done
    std::thread client([&] {
      const int folder = open(flood.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      const int input = open(in.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      for (int i = 0; i < kInFolder; ++i)
        linkat(AT_FDCWD, (outside + std::to_string(i / kPerFile) + ".job").c_str(), folder,
               ("n" + std::to_string(i)).c_str(), 0);
      phase = 1;
      const int first = kInFolder / kPerFile + 1;
      for (int i = 0; i < kInInput; ++i)
        linkat(AT_FDCWD, (outside + std::to_string(first + i / kPerFile) + ".job").c_str(), input,
               ("w" + std::to_string(i)).c_str(), 0);
      phase = 2;
      close(folder);
      close(input);
    });
    std::vector<double> during[2], after;
    Clock::time_point next = Clock::now(), ended{};
    for (int job = 0;; ++job) {
      std::this_thread::sleep_until(next);
      next += std::chrono::seconds(3);
      const int now_phase = phase;
      if (now_phase == 2 && ended == Clock::time_point()) ended = Clock::now();
      if (now_phase == 2 && Clock::now() > ended + std::chrono::seconds(30)) break;
      const double ms = another_clients_job(job);
      (now_phase < 2 ? during[now_phase] : after).push_back(ms);
    }
    client.join();
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    state.counters["folder_longest_ms"] = longest(during[0]);
    state.counters["input_longest_ms"] = longest(during[1]);
    state.counters["after_longest_ms"] = longest(after);
    std::vector<double> all = during[0];
    all.insert(all.end(), during[1].begin(), during[1].end());
    all.insert(all.end(), after.begin(), after.end());
    state.counters["middle_ms"] = middle(all);
    state.counters["jobs"] = (double)all.size();
    state.counters["processor_share"] = (processor_seconds(pid) - processor_before) / wall;
    state.counters["peak_growth_MB"] = (double)(peak_memory(pid) - peak_before) / 1e6;
    // Away from the input folder, the folder whole and the names one by one.
    const std::string gone = g_home->root() + "/flood.gone";
    rename(flood.c_str(), gone.c_str());
    std::filesystem::remove_all(gone);
    const int input = open(in.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kInInput; ++i) unlinkat(input, ("w" + std::to_string(i)).c_str(), 0);
    close(input);
    for (int f = 0; f < kFiles; ++f) unlink((outside + std::to_string(f) + ".job").c_str());
  }
}

// A client changes the mode of a folder of its own in the input folder in a
// loop for 10 s, so that the service may write into it and not by turns;
// another client's job is dropped every 0.5 s meanwhile, and `folders`
// folders the service may read but not write into (as in
// BM_JobAfterMissedChanges) wait in the input folder. Counters: the
// longest job and the middle one, the service's share of a processor, and
// the looks after missed changes a second.
void BM_JobBesideModeChangeStorm(benchmark::State& state, int folders) {
  const std::string in = g_home->input(), storm = in + "/storm";
  // Served as this user's folder, or (this being root) a folder of root's
  // that the service, run as nobody, may write into only while others may.
  const bool root = geteuid() == 0;
  const mode_t served = root ? 0777 : 0755, not_served = root ? 0755 : 0555;
  as_the_services_own_user(state, [&] {
    const pid_t pid = g_home->pid();
    const int top = open(in.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; top >= 0 && i < folders; ++i) mkdirat(top, ("n" + std::to_string(i)).c_str(), 0555);
    mkdir(storm.c_str(), served);
    chmod(storm.c_str(), served);
    g_home->submit("showpage\n", g_home->result("first.tif"), 64, 48, 1, "first");
    g_home->wait_consumed("first");
    unlink(g_home->result("first.tif").c_str());
    for (auto _ : state) {
      const std::string log_before = g_home->log();
      const double processor_before = processor_seconds(pid);
      std::atomic<bool> storming{true};
      std::thread client([&] {
        for (bool on = false; storming; on = !on) chmod(storm.c_str(), on ? served : not_served);
      });
      const Clock::time_point began = Clock::now();
      std::vector<double> ms;
      for (int job = 0; Clock::now() < began + std::chrono::seconds(10); ++job) {
        const Clock::time_point next = Clock::now() + std::chrono::milliseconds(500);
        ms.push_back(another_clients_job(job));
        std::this_thread::sleep_until(next);
      }
      storming = false;
      client.join();
      const double wall = std::chrono::duration<double>(Clock::now() - began).count();
      chmod(storm.c_str(), served);
      const std::string log = g_home->log();
      const std::string missed = "Changes of the input folder were missed";
      size_t looks = 0;
      for (size_t at = log.find(missed, log_before.size()); at != std::string::npos; at = log.find(missed, at + 1))
        ++looks;
      state.counters["longest_ms"] = longest(ms);
      state.counters["middle_ms"] = middle(ms);
      state.counters["processor_share"] = (processor_seconds(pid) - processor_before) / wall;
      state.counters["missed_a_second"] = (double)looks / wall;
    }
    rmdir(storm.c_str());
    for (int i = 0; top >= 0 && i < folders; ++i) unlinkat(top, ("n" + std::to_string(i)).c_str(), AT_REMOVEDIR);
    if (top >= 0) close(top);
  });
}

}  // namespace

int main(int argc, char** argv) {
  PsRasterServiceHome home;
  g_home = &home;
  const char* other = getenv("PSRASTER_BENCH_SERVICE");
  g_program = other && *other ? other : PsRasterServiceHome::program();
  if (!home.start({}, g_program)) {
    fprintf(stderr, "PsRasterService did not start:\n%s\n", home.log().c_str());
    return 1;
  }
  timed_runs(benchmark::RegisterBenchmark("service_small_page_64x48", BM_SmallPage), 3);
  timed_runs(benchmark::RegisterBenchmark("service_no_page", BM_NoPage), 3);
  timed_runs(benchmark::RegisterBenchmark("service_a_second_of_work", BM_SecondOfWork), 3);
  timed_runs(benchmark::RegisterBenchmark("service_printing_without_end", BM_PrintingWithoutEnd), 3);
  timed_runs(benchmark::RegisterBenchmark("service_no_page_5000_fonts", BM_NoPage5000Fonts), 3);
  for (auto* b : {benchmark::RegisterBenchmark("check_stock_folders", BM_CheckStockFolders),
                  benchmark::RegisterBenchmark("check_5000_fonts", BM_Check5000Fonts),
                  benchmark::RegisterBenchmark("check_5000_linked_fonts", BM_Check5000LinkedFonts)})
    timed_runs(b, 3)->Unit(benchmark::kMicrosecond);
  timed_runs(benchmark::RegisterBenchmark("confine_child_no_new_privileges",
                                          [](benchmark::State& s) { BM_Confine(s, false); }), 3)
      ->Unit(benchmark::kMicrosecond);
  timed_runs(benchmark::RegisterBenchmark("confine_child_with_syscall_filter",
                                          [](benchmark::State& s) { BM_Confine(s, true); }), 3)
      ->Unit(benchmark::kMicrosecond);
  timed_runs(benchmark::RegisterBenchmark("service_small_page_writing_a_file", BM_SmallPageWritingAFile), 3);
  timed_runs(benchmark::RegisterBenchmark("service_small_page_beside_2000_results", BM_SmallPageBeside2000Results),
             3);
  timed_runs(benchmark::RegisterBenchmark("service_small_page_writing_a_file_beside_2000_results",
                                          BM_SmallPageWritingAFileBeside2000Results),
             3);
  timed_runs(benchmark::RegisterBenchmark("service_small_page_beside_200000_client_files",
                                          BM_SmallPageBeside200000ClientFiles),
             3);
  timed_runs(benchmark::RegisterBenchmark("service_small_page_writing_a_file_beside_200000_client_files",
                                          BM_SmallPageWritingAFileBeside200000ClientFiles),
             3);
  timed_runs(benchmark::RegisterBenchmark("service_delivering_256_MiB", BM_Delivering256MiB), 3);
  timed_runs(benchmark::RegisterBenchmark("count_beside_2000_results", BM_CountBeside2000Results), 3);
  timed_runs(benchmark::RegisterBenchmark("service_hd_typo_page", BM_HdTypoPage), 3);
  timed_runs(benchmark::RegisterBenchmark("gs_ppmraw_hd_typo_page", BM_HdTypoPageGs), 3);
  timed_runs(benchmark::RegisterBenchmark("tiff_write_hd_result", BM_HdResultTiff), 3);
  timed_runs(benchmark::RegisterBenchmark("service_start_with_no_folders_waiting",
                                          [](benchmark::State& s) { BM_StartWith(s, kNoFolders); }), 3);
  timed_runs(benchmark::RegisterBenchmark("service_start_with_20000_folders_one_in_another",
                                          [](benchmark::State& s) { BM_StartWith(s, kOneInAnother); }), 3);
  timed_runs(benchmark::RegisterBenchmark("service_start_with_20000_folders_side_by_side",
                                          [](benchmark::State& s) { BM_StartWith(s, kSideBySide); }), 3);
  benchmark::RegisterBenchmark("service_share_with_30000_names_waiting", BM_ShareWith30000NamesWaiting)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
  // Each run makes its folders anew: a set number of jobs a run.
  for (const int folders : {0, 100000}) {
    const std::string name = folders ? "service_job_after_missed_changes_beside_100000_folders_not_served"
                                     : "service_job_after_missed_changes_no_folders";
    benchmark::RegisterBenchmark(name.c_str(), [folders](benchmark::State& s) { BM_JobAfterMissedChanges(s, folders); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("service_peak_with_300000_names_waiting", BM_PeakWith300000NamesWaiting)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
  for (const int folders : {0, 100000}) {
    const std::string name = folders ? "service_job_beside_mode_change_storm_beside_100000_folders_not_served"
                                     : "service_job_beside_mode_change_storm";
    benchmark::RegisterBenchmark(name.c_str(),
                                 [folders](benchmark::State& s) { BM_JobBesideModeChangeStorm(s, folders); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(2);
  }
  benchmark::RegisterBenchmark("service_job_beside_waiting_names_flood", BM_JobBesideWaitingNamesFlood)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(1);
  const int status = run_benchmarks(argc, argv);
  home.stop();
  return status;
}
