// What the service's own files in the output and engine folders hold, for
// the folder limit, kept without reading the folders' names at every job:
// counted whole once, then kept up to date from the changes the system
// reports in the folders (a name made, written, truncated, renamed in or
// out, removed, or given another owner), each changed name looked at again
// from its folder's descriptor, never through a link. Only where the
// system's change queue overflowed, or a folder cannot be watched, is the
// folder read again in full. Clients' names cost a change each, once, not a
// look at every job.
//
// What counts is what own_file_size counts (postscript/engine/job_files.h):
// the regular files of the service's user that lie directly in a folder.
// Used on one thread at a time (the job thread, once started).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace psraster {

class FolderTally {
 public:
  FolderTally() = default;
  ~FolderTally() { stop(); }
  FolderTally(const FolderTally&) = delete;
  FolderTally& operator=(const FolderTally&) = delete;

  // Opens the folders at `paths` (not through a link at their last part),
  // watches them and counts them; a folder given twice counts once. False,
  // with nothing kept, when one cannot be opened or read. When the changes
  // cannot be watched, *unwatched says why (else it is cleared) and every
  // held() counts the folders whole.
  bool start(const std::vector<std::string>& paths, std::string* unwatched);
  void stop();

  // What the service's files in the folders hold now, into *bytes. False
  // when a folder that had to be read in full could not be.
  bool held(uint64_t* bytes);

 private:
  struct Folder {
    int fd = -1;
    int watch = -1;                                   // -1: not watched, counted whole every time
    bool recount = false;                             // changes were lost: counted whole at the next held()
    std::unordered_map<std::string, uint64_t> sizes;  // the names that count, and their sizes
    uint64_t bytes = 0;                               // their sum
    std::unordered_set<std::string> changed;          // names reported since, to look at again
  };
  bool count(Folder* f);
  void look_again(Folder* f, const char* name);
  void read_changes();

  int changes_ = -1;  // the inotify descriptor
  std::vector<Folder> folders_;
};

}  // namespace psraster
