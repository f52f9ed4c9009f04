// Watching the input folder for jobs.
//
// A job is a file that is closed after writing or moved into the folder (a
// client writes "<name>.part" and renames it; ".part" names are skipped).
// Something else that appears there (a link, a pipe) is handed on too, to be
// refused and removed. Subfolders are watched as they appear, and looked
// through once then, so a folder moved in with jobs inside is served;
// links to folders are not followed. One thread takes the changes in turn
// and runs each job to its end before it looks at the next change; a stop
// waits for the job in hand. The files already there when the thread
// starts, and after changes were missed (the system's queue of them ran
// over), are served first, oldest first, through the same checks.
#pragma once

#include <map>
#include <string>
#include <thread>

namespace psraster {

typedef int (*WatchCallback)(const char* path);

struct DirectoryWatch {
  std::string directory;             // without a trailing '/'
  WatchCallback xnew_func = nullptr;  // a new file
  WatchCallback removed_func = nullptr;
  bool prefix = false;  // callbacks get directory + '/' + name, else the name
  int notify_fd = -1;   // the change notifications
  int stop_fd = -1;     // written once to stop the thread
  std::map<int, std::string> folders;  // watch -> folder below `directory` ("" for itself)
  std::thread worker;
};

// Starts watching `directory` (and its subfolders) and the thread; false
// when the watch cannot be set up.
bool watch_directory_start(DirectoryWatch* watch, const char* directory, WatchCallback xnew_func,
                           WatchCallback removed_func, bool prefix);
// Stops the thread once the job in hand has ended, and closes the watch.
// Does nothing for a watch that is not running.
void watch_directory_stop(DirectoryWatch* watch);
// The thread's body.
void handle_directory_change(DirectoryWatch* watch);

}  // namespace psraster
