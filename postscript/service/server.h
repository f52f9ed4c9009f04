// PsRasterService: the program around the job machinery.
//
// It runs in the foreground, under systemd (no arguments: service mode) or
// from a terminal with -noservice (console mode, where 'q' stops it as
// well). SIGTERM and SIGINT ask it to stop; a stop waits for the job in
// hand. -install and -remove have nothing to do on this system: they say so
// and end with status 0 (the install script sets the service up).
//
// Settings (stored variables) besides the two folders and the job key:
//   PS_RASTER_SERVICE_TEMP          where the files a job writes go after it
//                                   (else <home>/PsRasterServiceTemp)
//   PS_RASTER_SERVICE_TIME_LIMIT    seconds a job may run (1..3600, 45)
//   PS_RASTER_SERVICE_MEMORY_LIMIT  MiB a job may use (64..1048576, 1536)
//   PS_RASTER_SERVICE_FILE_LIMIT    MiB a file of a job may reach (1..1048576, 1024)
//   PS_RASTER_SERVICE_WRITE_LIMIT   MiB a job may write in all (1..1048576, 2048)
//   PS_RASTER_SERVICE_NAME_LIMIT    names a job may make (1..16777216, 1024)
//   PS_RASTER_SERVICE_LOG_LIMIT     MiB at which the log rolls (1..1048576, 32);
//                                   ten earlier logs are kept
//   PS_RASTER_SERVICE_FOLDER_LIMIT  MiB the service's own files in the engine
//                                   and output folders may hold in all
//                                   (1..16777216, 16384)
//   PS_RASTER_SERVICE_OUTPUT_LIMIT  MiB of text a job may send: what it prints,
//                                   the interpreter's messages, its worker's
//                                   output (1..1048576, 64)
// Before anything of the home is read, the home, Settings, Settings/Variables
// and Logs, and every folder from the root down to them, must belong to
// root or the service's user and be writable by no one else (sticky or
// not; the service's own Settings and Variables that are too open lose the
// write bits of group and others first, its Logs becomes 0700), and every
// setting it reads and the lock, where they are, a regular file of root or
// the service's user that no one else may write. Otherwise one line names
// the folder or file and why, and the service ends with status 1. Root may
// keep its log in a Logs of the service's user, as the install script
// makes it.
//
// The input, output and engine folders must be real folders (not links) of
// the service's user or root that others may not write into. An input folder
// removed and made again is checked the same way before it is watched again.
//
// One service serves a home: the first takes Logs/PsRasterServer.lock
// (holding the process id) before anything else but the check above; a
// second one says which process holds it and ends with status 1, its home's
// log untouched. At start the unfinished results a stopped service left in
// the output folder are removed.
//
// Exit status: 0 after a stop (and after -install, -remove or a command-line
// error), 1 when the home is refused, another service holds it, start-up
// failed or the engine did not open, 2 when the input folder could not be
// watched.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <string>

#include "postscript/service/directory_watch.h"

namespace psraster {

extern const char* const kServiceName;  // "PsRasterServer"
extern const char* const kTimeLimitSetting;
extern const char* const kMemoryLimitSetting;
extern const char* const kFileLimitSetting;
extern const char* const kWriteLimitSetting;
extern const char* const kNameLimitSetting;
extern const char* const kLogLimitSetting;
extern const char* const kLockFileName;  // in Logs
extern const char* const kInputFolderSetting;   // "PS_RASTER_SERVICE_INPUT"
extern const char* const kOutputFolderSetting;  // "PS_RASTER_SERVICE_OUTPUT"

enum ServiceState { SERVICE_STOPPED = 1, SERVICE_START_PENDING = 2, SERVICE_RUNNING = 4 };

struct ServiceStatus {
  unsigned service_type = 0x30;
  unsigned current_state = SERVICE_STOPPED;
  unsigned exit_code = 0;           // 1066 when the service-specific code is set
  unsigned specific_exit_code = 0;  // the stop status
};

struct ServerState {
  bool console_mode = false;
  std::atomic<bool> stopped{false};  // the first stop_server runs, later ones return
  int exit_status = 0;
  ServiceStatus status;
  int signal_fd = -1;  // SIGTERM and SIGINT
  std::string input_folder, output_folder, engine_folder;
  int time_limit = 45;     // seconds
  int memory_limit = 1536;  // MiB
  int file_limit = 1024;    // MiB
  int write_limit = 2048;   // MiB
  int name_limit = 1024;    // names a job may make in its folders
  int log_limit = 32;       // MiB
  int output_limit = 64;    // MiB of a job's text
  int lock_fd = -1;         // the home's lock, held until the process ends
  DirectoryWatch watch;
};

ServerState& server();

void init_globals();
// 0 to stop the program, 1 to go on.
int parse_command_line(int argc, char** argv, bool first_pass);
void run_server(int argc, char** argv);
bool init_server(int argc, char** argv);
bool resolve_service_directories();
// Why a folder (as lstat or fstat gives it) may not be one of the service's:
// not a folder, writable by everyone, or of a user other than this one or
// root. Null when it may.
const char* folder_refusal_of(const struct stat& st);
void report_service_running();
bool server_is_running();
// Stops the server once, from whichever thread calls first.
void stop_server(int status);
void cleanup_server();

// Blocks SIGTERM and SIGINT in the calling thread (and the threads it
// starts) and takes them through a descriptor; call before any thread.
bool take_stop_signals();
// Keeps the capabilities the service was given (CAP_LEASE, which the
// systemd unit grants for the watcher's read leases) to the calling thread
// and the threads it starts: the programs they start, the engine's worker
// among them, get none. Call before any thread.
void keep_capabilities_to_itself();
// Makes the service not dumpable: no process of its user but root's (a
// worker, or any other) can trace it, read or write its memory or reach
// its descriptors through /proc, and it leaves no core file. False, errno
// set, when the kernel refuses.
bool keep_others_from_tracing();

}  // namespace psraster
