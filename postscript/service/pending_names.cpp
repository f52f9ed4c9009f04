// The names that wait before they are taken: see pending_names.h.
#include "postscript/service/pending_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "framework/log.h"
#include "postscript/service/folder_walk.h"
#include "postscript/service/repeated_lines.h"

namespace psraster {
namespace watcher {

namespace {

// Pending files looked at in one go at most, so that changes are read in
// between however many are due at once.
constexpr int kLooksAtOnce = 4096;
// ... and for this long at most, so that the changes are read between.
constexpr auto kLooksFor = std::chrono::milliseconds(5);

// Every pending file is in one of the orders of looks, once.
size_t pending_count(const DirectoryWatch& w) { return w.due[0].size() + w.due[1].size(); }

// Puts the pending file `it` of the folder `wd` in the order of looks at
// `next`.
void schedule(DirectoryWatch* w, int wd, Pending it, Clock::time_point next, const timespec& modified) {
  it->second.due = w->due[it->second.again].insert({next, modified, &it->first, wd}).first;
}

void unschedule(DirectoryWatch* w, Pending it) { w->due[it->second.again].erase(it->second.due); }

// The folder `wd`, `f`, now has `waiting` files that wait.
void count_waiting(DirectoryWatch* w, int wd, WatchedFolder* f, uint32_t waiting) {
  if (f->waiting) w->waiting_folders.erase({f->waiting, wd});
  f->waiting = waiting;
  if (waiting) w->waiting_folders.insert({waiting, wd});
}

// The pending file `p` of the folder `wd`, `f`, waits from now on: the last
// of its folder's.
void starts_waiting(DirectoryWatch* w, int wd, WatchedFolder* f, PendingFile* p) {
  if (p->waits) return;
  p->waits = true;
  p->waited_before = f->last_waiting;
  p->waited_after = nullptr;
  (f->last_waiting ? f->last_waiting->waited_after : f->first_waiting) = p;
  f->last_waiting = p;
  count_waiting(w, wd, f, f->waiting + 1);
}

// The pending file `p` of the folder `wd`, `f`, no longer waits (it goes).
void stops_waiting(DirectoryWatch* w, int wd, WatchedFolder* f, PendingFile* p) {
  if (!p->waits) return;
  p->waits = false;
  (p->waited_before ? p->waited_before->waited_after : f->first_waiting) = p->waited_after;
  (p->waited_after ? p->waited_after->waited_before : f->last_waiting) = p->waited_before;
  p->waited_before = p->waited_after = nullptr;
  count_waiting(w, wd, f, f->waiting - 1);
}

// Makes room for a file of the folder `wd`: forgets the file of the folder
// with most files waiting that has waited there longest, owing that folder
// a look. For a file that waits itself (`waits`), only when that folder has
// two more waiting than `wd` has (so that, once moved, `wd` has no more
// than it). False when there is no room to make.
bool make_room(DirectoryWatch* w, int wd, bool waits) {
  if (w->waiting_folders.empty()) return false;
  const std::pair<uint32_t, int> most = *w->waiting_folders.rbegin();
  if (waits) {
    const auto mine = w->folders.find(wd);
    const uint32_t has = mine == w->folders.end() ? 0 : mine->second.waiting;
    if (most.second == wd || has + 1 >= most.first) return false;
  }
  const auto folder = w->folders.find(most.second);
  PendingFile* first = folder->second.first_waiting;
  const auto it = folder->second.pending.find(*first->due->name);
  erase_pending(w, folder->first, &folder->second, it);
  owe_look(w, most.second, kOwedNames);
  return true;
}

// Who has the file `name` of the folder open at `dir` open for writing, as
// far as a read lease tells: one is refused while anyone does. Taking it
// needs CAP_LEASE, or a file of the service's own; where it cannot be
// taken, nothing is known. The lease is let go at once.
enum class Writers { kNone, kSome, kUnknown };
Writers writers_of(int dir, const char* name) {
  // Not waiting: where a client holds a lease of its own, the open fails.
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == EWOULDBLOCK ? Writers::kSome : Writers::kUnknown;
  Writers writers = Writers::kUnknown;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    writers = Writers::kNone;
    fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN) {
    writers = Writers::kSome;
  }
  close(fd);
  return writers;
}

}  // namespace

PendingFile* find_pending(DirectoryWatch* w, int wd, const std::string& name) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return nullptr;
  const auto it = folder->second.pending.find(name);
  return it == folder->second.pending.end() ? nullptr : &it->second;
}

const DueFile* first_due(const DirectoryWatch& w) {
  const DueFile* first = nullptr;
  for (const std::set<DueFile>& lane : w.due) {
    if (!lane.empty() && (!first || lane.begin()->next < first->next)) first = &*lane.begin();
  }
  return first;
}

void note_pending(DirectoryWatch* w, int wd, const std::string& name, const struct stat& st, Clock::time_point since,
                  Clock::time_point next, bool found) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return;
  if (PendingFile* known = find_pending(w, wd, name)) {
    known->seen = w->look;
    return;
  }
  const bool waits = st.st_nlink != 1 || st.st_size == 0;
  if (pending_count(*w) >= kMostPending && !make_room(w, wd, waits)) {
    owe_look(w, wd, kOwedNames);
    if (may_log_repeated(RepeatedLine::kPastPendingBound))
      log_printf(LOG_WARN, "The input file \"%s\" waits for a later look: %zu files wait already.\n",
                 shown(below(*w, folder_path(*w, wd) + "/" + name)).c_str(), pending_count(*w));
    return;
  }
  const auto made = folder->second.pending.emplace(name, PendingFile()).first;
  made->second.since = since;
  made->second.wait = kFirstRecheck;
  made->second.seen = w->look;
  made->second.found = found;
  schedule(w, wd, made, next, st.st_mtim);
  if (waits) starts_waiting(w, wd, &folder->second, &made->second);
}

void owe_look(DirectoryWatch* w, int wd, uint8_t what) {
  w->owed[wd] |= what;
  if (w->owed_at == Clock::time_point()) {
    if (w->owed_wait == Clock::duration()) w->owed_wait = kFirstRecheck;
    w->owed_at = Clock::now() + w->owed_wait;
  }
}

void erase_pending(DirectoryWatch* w, int wd, WatchedFolder* folder, Pending it) {
  unschedule(w, it);
  stops_waiting(w, wd, folder, &it->second);
  folder->pending.erase(it);
}

void forget_pending(DirectoryWatch* w, int wd, const std::string& name) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return;
  const auto it = folder->second.pending.find(name);
  if (it == folder->second.pending.end()) return;
  erase_pending(w, folder->first, &folder->second, it);
}

void pending_changed(DirectoryWatch* w, int wd, const std::string& name) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return;
  const auto it = folder->second.pending.find(name);
  if (it == folder->second.pending.end()) return;
  if (!it->second.found) {
    erase_pending(w, folder->first, &folder->second, it);
    return;
  }
  const Clock::time_point now = Clock::now();
  const timespec modified = it->second.due->modified;
  unschedule(w, it);
  it->second.since = now;
  schedule(w, wd, it, now + kSettle, modified);
}

void forget_pending_in(DirectoryWatch* w, int wd) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return;
  for (auto it = folder->second.pending.begin(); it != folder->second.pending.end(); ++it) unschedule(w, it);
  folder->second.pending.clear();
  folder->second.first_waiting = folder->second.last_waiting = nullptr;
  count_waiting(w, wd, &folder->second, 0);
}

void forget_all_pending(DirectoryWatch* w) {
  for (std::set<DueFile>& lane : w->due) lane.clear();
  for (auto& folder : w->folders) {
    folder.second.pending.clear();
    folder.second.first_waiting = folder.second.last_waiting = nullptr;
    folder.second.waiting = 0;
  }
  w->waiting_folders.clear();
  w->owed.clear();
  w->owed_at = Clock::time_point();
  w->owed_wait = Clock::duration();
}

bool unchanged_for_long(const struct stat& st) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_ctim.tv_sec >=
         std::chrono::duration_cast<std::chrono::seconds>(kReadableWithin).count() + (now.tv_nsec < st.st_ctim.tv_nsec);
}

bool take_settled(DirectoryWatch* w) {
  const Clock::time_point now = Clock::now();
  int dir = -1, dir_wd = -1;  // the folder of the file looked at last
  bool take = false;
  std::pair<int, std::string> taken;
  for (int looks = 0; looks < kLooksAtOnce; ++looks) {
    if (looks % 256 == 255 && Clock::now() - now >= kLooksFor) break;
    std::set<DueFile>* lane = nullptr;
    for (std::set<DueFile>& l : w->due) {
      if (!lane && !l.empty() && l.begin()->next <= now) lane = &l;
    }
    if (!lane) break;
    const DueFile due = *lane->begin();
    const int wd = due.folder;
    const auto folder = w->folders.find(wd);
    const auto it = folder->second.pending.find(*due.name);
    PendingFile& f = it->second;
    const char* name = it->first.c_str();
    if (wd != dir_wd) {
      dir_wd = wd;
      dir = watched_fd(w, wd, it->first);
    }
    struct stat st;
    const bool there = dir >= 0 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there || S_ISDIR(st.st_mode)) {
      erase_pending(w, folder->first, &folder->second, it);
      continue;
    }
    const bool empty = st.st_size == 0;
    bool settling = false;  // no one is known to write it: taken once it has settled
    if (!S_ISREG(st.st_mode)) {
      take = true;  // a link or a pipe a look found: refused and removed
    } else if (st.st_nlink == 1) {
      // No one writes it: taken, even empty (a job without a header).
      // Held open for writing: looked at again later, as a file of two
      // links is. Not known: taken once it has settled, but not empty.
      const Writers writers = writers_of(dir, name);
      take = writers == Writers::kNone;
      if (writers == Writers::kUnknown && !empty && !f.was_empty) {
        take = now - f.since >= kSettle;
        settling = true;
      }
    }
    if (take) {
      taken = {wd, it->first};
      erase_pending(w, folder->first, &folder->second, it);
      break;
    }
    Clock::time_point next;
    bool again = f.again;
    if (settling) {
      next = f.since + kSettle;
    } else if (now - f.since >= kReadableWithin || unchanged_for_long(st)) {
      // Left where it is, and forgotten: a look passes it by while it stays
      // so (a file of two names), or looks at it once more.
      if (may_log_repeated(RepeatedLine::kLeftWaiting))
        log_printf(LOG_DEBUG,
                   " ... handle_directory_change() - Input file did not become readable within 100 "
                   "secs!\n");
      erase_pending(w, folder->first, &folder->second, it);
      continue;
    } else {
      if (!empty && f.was_empty) {
        // Grown since it was seen empty, without a write seen: once more
        // after a settling time, for the word of the write may have been
        // under way.
        next = now + kSettle;
      } else {
        next = now + f.wait;
        f.wait *= 2;
      }
      next = std::min(next, f.since + kReadableWithin);
      f.was_empty = empty;
      again = true;
      starts_waiting(w, wd, &folder->second, &f);
    }
    unschedule(w, it);
    f.again = again;
    schedule(w, wd, it, next, due.modified);
  }
  if (take) added(w, taken.first, taken.second, "a file that settled");
  return take;
}

}  // namespace watcher
}  // namespace psraster
