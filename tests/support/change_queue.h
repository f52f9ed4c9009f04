// More changes in a folder than the system's queue of them holds, made
// while its watcher takes none (a job in hand, or the process stopped): the
// changes after them are lost, and a watcher of the folder learns only
// that some were (a queue overflow). A watcher that reads the changes into
// a store of its own meanwhile is given `more` changes beyond the queue.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

// Opens and closes two ".part" files of `folder` in turn (which a watcher
// of the input folder passes by), one change more than the queue holds
// (fs.inotify.max_queued_events) and `more`, then removes them. False when
// the queue's size cannot be read or a file cannot be made.
inline bool overflow_change_queue(const std::string& folder, long more = 0) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  limit_file >> limit;
  if (limit <= 0 || limit >= (1 << 20)) return false;
  for (long i = 0; i <= limit + more; ++i) {
    const int fd = open((folder + (i % 2 ? "/a.part" : "/b.part")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
  }
  unlink((folder + "/a.part").c_str());
  unlink((folder + "/b.part").c_str());
  return true;
}
