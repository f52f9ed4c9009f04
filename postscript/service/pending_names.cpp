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

// Every pending file is in one of the orders of looks, once.
size_t pending_count(const DirectoryWatch& w) { return w.due[0].size() + w.due[1].size(); }

// Puts the pending file `it` of the folder `wd` in the order of looks at
// `next`.
void schedule(DirectoryWatch* w, int wd, Pending it, Clock::time_point next, const timespec& modified) {
  it->second.due = w->due[it->second.again].insert({next, modified, &it->first, wd}).first;
}

// The folder `wd` is owed a look for names that did not fit in the pending
// list: due kFirstRecheck from now, or at the look owed already.
void owe_look(DirectoryWatch* w, int wd) {
  w->owed.insert(wd);
  if (w->owed_at == Clock::time_point()) {
    if (w->owed_wait == Clock::duration()) w->owed_wait = kFirstRecheck;
    w->owed_at = Clock::now() + w->owed_wait;
  }
}

// Makes room for a file that can be taken: forgets a pending file that
// waits, owing its folder a look. It is the one due last of those looked
// at before (it has waited longest), else the one due last of the others
// if it waits (a file of two names, or empty). False when there is none.
bool put_off_one(DirectoryWatch* w) {
  for (int again = 1; again >= 0; --again) {
    if (w->due[again].empty()) continue;
    const DueFile last = *w->due[again].rbegin();
    const auto folder = w->folders.find(last.folder);
    const auto it = folder->second.pending.find(*last.name);
    if (!it->second.waits) continue;
    unschedule(w, it);
    folder->second.pending.erase(it);
    owe_look(w, last.folder);
    return true;
  }
  return false;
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

void unschedule(DirectoryWatch* w, Pending it) { w->due[it->second.again].erase(it->second.due); }

const DueFile* first_due(const DirectoryWatch& w) {
  const DueFile* first = nullptr;
  for (const std::set<DueFile>& lane : w.due) {
    if (!lane.empty() && (!first || lane.begin()->next < first->next)) first = &*lane.begin();
  }
  return first;
}

void note_pending(DirectoryWatch* w, int wd, const std::string& name, const struct stat& st, Clock::time_point now,
                  Clock::duration after) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return;
  if (PendingFile* known = find_pending(w, wd, name)) {
    known->seen = w->look;
    return;
  }
  const bool waits = st.st_nlink != 1 || st.st_size == 0;
  if (pending_count(*w) >= kMostPending && (waits || !put_off_one(w))) {
    owe_look(w, wd);
    if (may_log_repeated(RepeatedLine::kPastPendingBound))
      log_printf(LOG_WARN, "The input file \"%s\" waits for a later look: %zu files wait already.\n",
                 shown(below(*w, folder_path(*w, wd) + "/" + name)).c_str(), pending_count(*w));
    return;
  }
  const auto made = folder->second.pending.emplace(name, PendingFile()).first;
  made->second.since = now;
  made->second.wait = kFirstRecheck;
  made->second.seen = w->look;
  made->second.waits = waits;
  schedule(w, wd, made, now + after, st.st_mtim);
}

void forget_pending(DirectoryWatch* w, int wd, const std::string& name) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return;
  const auto it = folder->second.pending.find(name);
  if (it == folder->second.pending.end()) return;
  unschedule(w, it);
  folder->second.pending.erase(it);
}

void forget_pending_in(DirectoryWatch* w, int wd) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return;
  for (auto it = folder->second.pending.begin(); it != folder->second.pending.end(); ++it) unschedule(w, it);
  folder->second.pending.clear();
}

void forget_all_pending(DirectoryWatch* w) {
  for (std::set<DueFile>& lane : w->due) lane.clear();
  for (auto& folder : w->folders) folder.second.pending.clear();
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

bool take_settled(DirectoryWatch* w, bool known_only) {
  const Clock::time_point now = Clock::now();
  int dir = -1, dir_wd = -1;  // the folder of the file looked at last
  bool take = false;
  std::pair<int, std::string> taken;
  for (int looks = 0; looks < kLooksAtOnce; ++looks) {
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
      if (dir >= 0) close(dir);
      dir_wd = wd;
      dir = open_watched(*w, wd, below(*w, folder_path(*w, wd) + "/" + name));
    }
    struct stat st;
    const bool there = dir >= 0 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there || S_ISDIR(st.st_mode)) {
      unschedule(w, it);
      folder->second.pending.erase(it);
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
        const bool settled = now - f.since >= kSettle;
        if (settled && known_only) break;
        take = settled;
        settling = true;
      }
    }
    unschedule(w, it);
    if (take) {
      taken = {wd, it->first};
      folder->second.pending.erase(it);
      break;
    }
    Clock::time_point next;
    if (settling) {
      next = f.since + kSettle;
    } else if (now - f.since >= kReadableWithin || unchanged_for_long(st)) {
      // Left where it is, and forgotten: a look passes it by while it stays
      // so (a file of two names), or looks at it once more.
      if (may_log_repeated(RepeatedLine::kLeftWaiting))
        log_printf(LOG_DEBUG,
                   " ... handle_directory_change() - Input file did not become readable within 100 "
                   "secs!\n");
      folder->second.pending.erase(it);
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
      f.again = true;
      f.waits = true;
    }
    schedule(w, wd, it, next, due.modified);
  }
  if (dir >= 0) close(dir);
  if (take) added(w, taken.first, taken.second, "a file that settled");
  return take;
}

void look_owed(DirectoryWatch* w) {
  if (w->owed_at == Clock::time_point() || Clock::now() < w->owed_at) return;
  std::set<int> folders;
  folders.swap(w->owed);
  w->owed_at = Clock::time_point();
  const Clock::time_point now = Clock::now();
  for (int wd : folders) {
    if (stop_requested(*w)) break;
    const int fd = open_watched(*w, wd, below(*w, folder_path(*w, wd)));
    if (fd < 0) continue;
    ++w->look;
    list_folder(w, wd, fd, now, nullptr, true);
    close(fd);
  }
  if (w->owed.empty()) {
    w->owed_wait = Clock::duration();
  } else {
    w->owed_wait = std::min<Clock::duration>(w->owed_wait * 2, kOwedLookAtMost);
    w->owed_at = Clock::now() + w->owed_wait;
  }
}

}  // namespace watcher
}  // namespace psraster
