// The PostScript engine's entry points, as the raster service calls them.
//
// The engine is a shared library, libpsengine.so, that the service loads by
// name and binds by these seven names. Every call happens on the service's
// job thread except postscript_dll_interrupt, which any thread may call.
//
//   postscript_dll_callbacks(output, error, waiting, noop, rasterheader, rasterbits)
//       Registers the six callbacks; 0 when registered. `waiting` (may be
//       null) is called every few milliseconds while a job's piece runs, so
//       that the caller's thread can see to what else waits meanwhile; the
//       fourth is not called.
//   postscript_dll_startup(options, init file, search path)
//       Starts the engine; 0 when started. `options` may be null (the
//       defaults of PsEngineOptions). The search path is
//       "%os%=/;%lib%+<root>/lib;%font%+<root>/font,<root>/font.add;
//        %resource%+<root>/resource;%temp%=<root>/temp;%default%+<root>/default".
//   postscript_dll_input(text, length)
//       One piece of a job. The first piece of every job is its page request,
//       "<< /OutputDevice (antialiased;filter=box;width=<W>p;height=<H>p;
//       dpi=72;supersample=<n>) >> setpagedevice "; the pieces after it are the
//       job's PostScript. Returns once the piece has run: 0, or negative when
//       the job failed (an error of the program, a crash, a limit or an
//       interrupt); a failed job is over, and the next piece starts a new one.
//       A job stopped for a limit on its files fails with
//       kPsEngineFilesRefused, one whose text passed the output limit with
//       kPsEngineOutputRefused, one that used its processor time with
//       kPsEngineProcessorRefused, one that ran out of its memory (as far
//       as the engine can tell) with kPsEngineMemoryRefused.
//   postscript_dll_eof()
//       Ends the job; every page has reached the raster callbacks when it
//       returns. 0; kPsEngineFilesRefused when the job passed a limit on
//       its files, its files would pass the folder limit, or they could not
//       be put into the write folder, kPsEngineOutputRefused when its text
//       passed the output limit, kPsEngineProcessorRefused when it used its
//       processor time, kPsEngineMemoryRefused when it ran out of its
//       memory (the job has failed either way); another
//       negative value when the end of the job failed otherwise (its pages
//       have arrived).
//   postscript_dll_interrupt()
//       Stops the job in hand at once (the input or end call in progress
//       then fails): 1. Without a job, or once the job has answered its
//       end, it does nothing: 0.
//   postscript_dll_restart()
//       Drops the job in hand, if any; 0.
//   postscript_dll_finish()
//       Shuts the engine down; 0.
//
// The job's text reaches the output callback (what its program prints) and
// the error callback (the interpreter's messages, and what the worker
// process writes to its standard output and error, which the engine cuts
// into lines), each piece beginning with kPsEngineJobMark, the worker's
// lines with "job: worker: ". The engine's own lines begin "ps-engine: "
// and never with the mark, so that no job's text reads as the engine's;
// so does the text of the start-up's own run (the interpreter's banner),
// which runs no client's code.
//
// Pages reach the callbacks as a raster header (width, height, planes 24 for
// 8-bit RGB, page index from 0) and then bands (first row, end row, band):
// the band holds rows first..end-1 of the page, the last of them first, each
// row 4 x width bytes (red, green, blue, an unused byte).
#pragma once

#include <cstdint>

extern "C" {

typedef int (*PsTextCallback)(const char* text, int length);
typedef int (*PsNoopCallback)(void);
typedef int (*PsRasterHeaderCallback)(int width, int height, int planes, int index);
typedef int (*PsRasterBitsCallback)(int first_row, int end_row, const unsigned char* band);

// What the engine may use of the machine. Zero fields keep their defaults;
// fields past `size` (a caller built with fewer of them) keep theirs too.
//
// A job writes only into a folder of its own that the engine makes (and
// that no one else may write into); a name it opens directly in
// `write_folder` is that name in its own folder. A file counts at its size
// (a sparse file as what copying it writes): past a limit on its files the
// job is stopped. When the job has ended well and within its limits, the
// regular files of its folder (64 at most) are copied into `write_folder`
// under their names, each whole or not at all (a name already there, link
// or file, is left as it is and the file is dropped); everything else of
// the job is removed. None of them is copied when the regular files of this
// process's user in `write_folder` and `output_folder` would then hold more
// than `folder_bytes` (the files clients put there do not count): what they
// hold is asked of `count_folder_bytes` where the caller keeps that count
// (it returns 0 and sets *bytes, or another value when it cannot tell, and
// nothing is delivered), else both folders are read before each delivery.
typedef int (*PsFolderBytesCallback)(uint64_t* bytes);

struct PsEngineOptions {
  uint32_t size;                // sizeof(PsEngineOptions)
  const char* write_folder;     // where a job's files go after it; null: a job writes nothing
  uint64_t memory_bytes;        // address space of one job (default 1536 MiB)
  uint32_t cpu_seconds;         // processor time of one job (default 46 s)
  uint64_t file_bytes;          // size a file of a job may reach (default 1 GiB)
  uint64_t write_bytes;         // bytes a job may write, and its files hold, in all (default 2 GiB)
  uint32_t names;               // names a job may make in its folders (default 1024)
  const char* output_folder;    // the service's results, counted with write_folder; null: not counted
  uint64_t folder_bytes;        // what this user's files there may hold in all (default 16 GiB)
  PsFolderBytesCallback count_folder_bytes;  // what they hold now; null: counted by the engine
  // The text a job's worker may send (the job's output and messages, and
  // what the worker process writes to its standard output and error), each
  // line counting 64 bytes more than its own: past it the job is stopped
  // (default 64 MiB).
  uint64_t output_bytes;
};

typedef int (*PsDllCallbacks)(PsTextCallback output, PsTextCallback error, PsNoopCallback third,
                              PsNoopCallback fourth, PsRasterHeaderCallback header, PsRasterBitsCallback bits);
typedef int (*PsDllStartup)(const PsEngineOptions* options, const char* init_file, const char* search_path);
typedef int (*PsDllInput)(const char* text, int length);
typedef int (*PsDllVoid)(void);

int postscript_dll_callbacks(PsTextCallback output, PsTextCallback error, PsNoopCallback third,
                             PsNoopCallback fourth, PsRasterHeaderCallback header, PsRasterBitsCallback bits);
int postscript_dll_startup(const PsEngineOptions* options, const char* init_file, const char* search_path);
int postscript_dll_input(const char* text, int length);
int postscript_dll_eof(void);
int postscript_dll_interrupt(void);
int postscript_dll_restart(void);
int postscript_dll_finish(void);

}  // extern "C"

// The failure of a job that passed a limit on its files, or whose files
// would pass the folder limit or could not be delivered.
constexpr int kPsEngineFilesRefused = -1000;
// The failure of a job whose text passed the output limit.
constexpr int kPsEngineOutputRefused = -1001;
// The failure of a job that used its processor time (cpu_seconds).
constexpr int kPsEngineProcessorRefused = -1002;
// The failure of a job that ran out of its memory (memory_bytes).
constexpr int kPsEngineMemoryRefused = -1003;

// What begins every piece of a job's text that reaches the callbacks.
constexpr char kPsEngineJobMark[] = "job: ";

// Largest page the engine renders, in supersampled pixels: a page of
// W x H at supersampling n needs W n x H n <= kPsEngineMaxPixels.
constexpr uint64_t kPsEngineMaxPixels = uint64_t(1) << 28;

// The supersampling that a W x H page may use when n is asked for: n, or the
// largest smaller one that stays within kPsEngineMaxPixels (at least 1).
inline int ps_engine_fit_supersample(int width, int height, int n) {
  if (n < 1) n = 1;
  while (n > 1 && (uint64_t)width * (uint64_t)n * (uint64_t)height * (uint64_t)n > kPsEngineMaxPixels) --n;
  return n;
}
