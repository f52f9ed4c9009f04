// The looks through the input folder's folders, in slices: see
// folder_looks.h.
#include "postscript/service/folder_looks.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "framework/log.h"
#include "postscript/client/job_file.h"
#include "postscript/service/folder_walk.h"
#include "postscript/service/pending_names.h"
#include "postscript/service/repeated_lines.h"
#include "postscript/service/served_folders.h"

namespace psraster {
namespace watcher {

namespace {

// What entering or leaving a folder costs a slice, in entries listed; and
// how many entries passed by as they are listed (a file where only the
// subfolders are looked at, a name being written) cost as much as one
// looked at.
constexpr int kStepCost = 4;
constexpr int kPassedPerEntry = 8;

void close_listing(Look* l) {
  if (l->listing) closedir(l->listing);
  l->listing = nullptr;
}

void close_look(Look* l) {
  close_listing(l);
  if (l->fd >= 0) close(l->fd);
  l->fd = -1;
}

// Begins the listing of the folder in hand, open at l->fd, where it is
// served. Of a folder not served nothing is looked at, and what was noted
// of it is dropped.
void begin_listing(DirectoryWatch* w, Look* l, bool files_only) {
  l->files_only = files_only;
  const auto owed = w->owed.find(l->at);
  l->folders_only = !l->owed_look && l->at != l->top && owed != w->owed.end() && (owed->second & kOwedNames);
  l->listed = true;
  const bool serve = served(*w, l->at, l->fd);
  if (l->at == w->root_wd) w->root_served = serve;
  if (!serve) {
    forget_pending_in(w, l->at);
    drop_children(w, l->at);
    return;
  }
  if (l->folders_only) {
    // Its entries, whatever they are, wait for the look it is owed, which
    // now lists its subfolders too; the walk goes on into those watched.
    owe_look(w, l->at, kOwedFolders);
    return;
  }
  const int list = openat(l->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  l->listing = list >= 0 ? fdopendir(list) : nullptr;
  if (!l->listing) {
    if (list >= 0) close(list);
    return;
  }
  l->listed = false;
}

// The listing of the folder in hand has ended: pending files noted before
// but no longer there are dropped (unless `folders_only`), and (unless
// `files_only`) subfolders noted before but no longer there, or no longer
// served.
void end_listing(DirectoryWatch* w, Look* l) {
  close_listing(l);
  l->listed = true;
  const auto it = w->folders.find(l->at);
  if (it == w->folders.end()) return;
  for (auto file = it->second.pending.begin(); !l->folders_only && file != it->second.pending.end();) {
    const auto next = std::next(file);
    if (file->second.seen != w->look) erase_pending(w, l->at, &it->second, file);
    file = next;
  }
  if (l->files_only) return;
  std::vector<int> gone;
  for (const auto& child : it->second.children) {
    const auto c = w->folders.find(child.second);
    if (c == w->folders.end() || c->second.seen != w->look) gone.push_back(child.second);
  }
  for (int wd : gone) drop_folder(w, wd);
}

// Lists entries of the folder in hand while `budget` lasts: notes its
// regular files not noted yet as pending, due when the look began (but
// passes by a file of two names unchanged for kReadableWithin, which is
// left where it is), puts its other files among the look's others, and
// watches its subfolders that are served, each looked at first by its
// entry (owner and mode): one not served is neither watched nor entered.
// A look owed that finds a folder new to the watch asks for a look through
// it. A folder owed a look for its names (`folders_only`) a look through the
// tree does not list (begin_listing): its names, and subfolders new to the
// watch, wait for that look, which comes by its own times, so that a look
// after missed changes costs nothing for the names of such folders.
void list_some(DirectoryWatch* w, Look* l, int* budget) {
  const int at = l->at, fd = l->fd;
  int passed = 0;  // entries passed by as listed, which cost a slice less
  while (*budget > 0) {
    const dirent* e = readdir(l->listing);
    if (!e) {
      end_listing(w, l);
      return;
    }
    const char* name = e->d_name;
    const bool maybe_folder = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
    if (!strcmp(name, ".") || !strcmp(name, "..") || (l->files_only && e->d_type == DT_DIR) ||
        (l->folders_only && !maybe_folder) || (!maybe_folder && is_partial_job_name(name))) {
      if (++passed % kPassedPerEntry == 0) --*budget;
      continue;
    }
    --*budget;
    if (PendingFile* known = maybe_folder ? nullptr : find_pending(w, at, name)) {
      known->seen = w->look;
      known->found = true;
      continue;
    }
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (l->files_only || !served_at(*w, at, fd, name, st)) continue;
      const auto here = w->folders.find(at);
      const bool known = here != w->folders.end() && here->second.children.count(name);
      const int wd = watch_child(w, at, fd, name);
      if (wd >= 0 && !known && l->owed_look) serve_waiting(w, wd, false);
    } else if (!l->folders_only && !is_partial_job_name(name) && file_path_fits(*w, at, name)) {
      if (!S_ISREG(st.st_mode)) {
        l->others.push_back({st.st_mtim, at, name});
      } else if (st.st_nlink > 1 && unchanged_for_long(st)) {
        if (may_log_repeated(RepeatedLine::kLeftWaiting))
          log_printf(LOG_DEBUG,
                     " ... handle_directory_change() - Input file did not become readable within 100 secs!\n");
      } else {
        // Pending from the look's start, as if the look were one, and a
        // file of two names first looked at a wait later.
        note_pending(w, at, name, st, l->began,
                     l->began + (st.st_nlink > 1 ? kFirstRecheck : Clock::duration::zero()), true);
      }
    }
  }
}

// The folder in hand went (look_leaves): on from the folder above it, or
// the nearest one above that still stands, or (a look owed) from the next
// folder owed.
void step_out(DirectoryWatch* w, Look* l) {
  l->stepped_out = false;
  close_look(l);
  if (l->owed_look) {
    l->at = -1;
    return;
  }
  while (l->at >= 0) {
    l->fd = open_watched(w, l->at, "");
    if (l->fd >= 0 || l->at == l->top) break;
    const auto gone = w->folders.find(l->at);
    if (gone == w->folders.end()) {
      l->at = -1;
      break;
    }
    l->after = *gone->second.name;
    l->at = gone->second.parent;
  }
  if (l->fd < 0) l->at = -1;
  l->listed = true;
  l->resumed = true;
}

// Walks on through the tree once the folder in hand is listed: down into
// its next child, or back up. No recursion and nothing held a level: the
// walk goes down by name from the folder in hand and back up by "..", both
// checked against the folder watched, and finds its way on from the
// children noted. The folder above the one in hand is kept open as the walk
// goes deeper, so that many folders side by side cost no ".." each.
void walk_on(DirectoryWatch* w, Look* l, int* budget) {
  const auto here = w->folders.find(l->at);
  if (here == w->folders.end()) {
    close_look(l);
    l->at = -1;
    return;
  }
  *budget -= kStepCost;
  const std::map<std::string, int>& children = here->second.children;
  const auto next = l->resumed ? children.upper_bound(l->after) : children.begin();
  if (next != children.end()) {
    const int child = next->second;
    l->after = next->first;
    l->resumed = true;
    const int down = enter(w, l->fd, child);
    if (down < 0) return;
    if (l->at == w->root_wd)
      close(l->fd);
    else
      keep_open(w, l->at, l->fd);
    l->fd = down;
    l->at = child;
    l->resumed = false;
    begin_listing(w, l, false);
    return;
  }
  if (l->at == l->top) {
    close_look(l);
    l->at = -1;
    return;
  }
  l->after = *here->second.name;
  l->resumed = true;
  const int parent = here->second.parent;
  const int up = leave(w, l->fd, parent);
  close(l->fd);
  l->fd = up;
  l->at = parent;
  // That folder went as well (word of it is on its way, and drops what it
  // held): on from the nearest one above it still in place.
  while (l->fd < 0 && l->at != l->top) {
    const auto gone = w->folders.find(l->at);
    if (gone == w->folders.end()) break;
    l->after = *gone->second.name;
    l->at = gone->second.parent;
    l->fd = open_watched(w, l->at, "");
  }
  if (l->fd < 0) l->at = -1;
}

// The next folder of a look owed, open and its listing begun; false when
// none is left.
bool next_owed(DirectoryWatch* w, Look* l) {
  while (l->next_owed < l->owed.size()) {
    const std::pair<int, uint8_t> folder = l->owed[l->next_owed++];
    l->fd = open_watched(w, folder.first, "");
    if (l->fd < 0) continue;
    ++w->look;
    l->at = folder.first;
    begin_listing(w, l, !(folder.second & kOwedFolders));
    return true;
  }
  return false;
}

// Lists and walks while `budget` lasts, and the slice's time.
void list_and_walk(DirectoryWatch* w, Look* l, Clock::time_point start) {
  int budget = kSliceEntries;
  int checked = budget;
  while (budget > 0 && !l->listed_all) {
    if (checked - budget >= 256) {
      checked = budget;
      if (Clock::now() - start >= kSliceTime) break;
    }
    if (l->stepped_out) step_out(w, l);
    if (l->at < 0) {
      if (l->owed_look && next_owed(w, l)) continue;
      l->listed_all = true;
      break;
    }
    if (!l->listed) {
      list_some(w, l, &budget);
    } else if (l->owed_look) {
      close_look(l);
      l->at = -1;
    } else {
      walk_on(w, l, &budget);
    }
  }
  if (!l->listed_all) return;
  std::sort(l->others.begin(), l->others.end(), [](const Found& a, const Found& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
    if (a.name != b.name) return a.name < b.name;
    return a.folder < b.folder;
  });
}

// Begins the next look asked for; false when none is.
bool begin_look(DirectoryWatch* w) {
  while (!w->looks.empty()) {
    const LookWanted wanted = w->looks.front();
    w->looks.pop_front();
    Look& l = w->looking;
    l = Look();
    l.owed_look = wanted.owed_look;
    l.ends_rounds = wanted.ends_rounds;
    l.began = Clock::now();
    if (wanted.owed_look) {
      l.owed.assign(w->owed.begin(), w->owed.end());
      w->owed.clear();
      w->owed_at = Clock::time_point();
      w->look_on = true;
      return true;
    }
    if (!w->folders.count(wanted.top)) continue;
    if (wanted.top == w->root_wd) {
      // It goes through every subfolder: none is owed a look for them any
      // more. Those owed a look for their names keep it.
      for (auto it = w->owed.begin(); it != w->owed.end();) {
        it->second &= ~kOwedFolders;
        it = it->second ? std::next(it) : w->owed.erase(it);
      }
      if (w->owed.empty()) w->owed_at = Clock::time_point();
    }
    l.fd = open_watched(w, wanted.top, "");
    if (l.fd < 0) continue;
    ++w->look;
    l.top = l.at = wanted.top;
    w->look_on = true;
    begin_listing(w, &l, false);
    return true;
  }
  return false;
}

// The look under way has ended.
void end_look(DirectoryWatch* w) {
  Look& l = w->looking;
  close_look(&l);
  w->look_on = false;
  if (l.owed_look) {
    // The next one after the wait, and no sooner than its time allows.
    if (w->owed.empty()) {
      w->owed_wait = Clock::duration();
      w->owed_at = Clock::time_point();
    } else {
      if (w->owed_wait == Clock::duration()) w->owed_wait = kFirstRecheck;
      w->owed_wait = std::min<Clock::duration>(w->owed_wait * 2, kOwedLookAtMost);
      w->owed_at = Clock::now() + std::max<Clock::duration>(w->owed_wait, l.spent * kOwedShare);
    }
  } else if (l.top == w->root_wd && w->owed.empty()) {
    w->owed_wait = Clock::duration();
  }
  if (l.ends_rounds) end_repeated_rounds(true);
  l = Look();
}

}  // namespace

void serve_waiting(DirectoryWatch* w, int top, bool ends_rounds) {
  if (top < 0) return;
  for (LookWanted& wanted : w->looks) {
    if (wanted.top == w->root_wd && !wanted.owed_look) {
      // The whole tree is looked through already: once.
      wanted.ends_rounds |= ends_rounds;
      return;
    }
  }
  if (top == w->root_wd) {
    // It comes first, and what else waits is looked through with it: the
    // looks through folders brought in and the look owed, which it ends if
    // under way (it goes through those folders too, and owes no folder a
    // look any more).
    w->looks.clear();
    if (w->look_on && (w->looking.owed_look || w->looking.top != w->root_wd)) {
      ends_rounds |= w->looking.ends_rounds;
      close_look(&w->looking);
      w->looking = Look();
      w->look_on = false;
    }
    w->looks.push_front({top, ends_rounds, false});
    return;
  }
  w->looks.push_back({top, ends_rounds, false});
}

void look_owed(DirectoryWatch* w) {
  if (w->owed_at == Clock::time_point() || Clock::now() < w->owed_at) return;
  if (w->look_on && w->looking.owed_look) return;
  for (const LookWanted& wanted : w->looks) {
    if (wanted.owed_look) return;
  }
  w->looks.push_back({-1, false, true});
}

bool looks_wanted(const DirectoryWatch& w) { return w.look_on || !w.looks.empty(); }

bool tree_looked_again(const DirectoryWatch& w) {
  if (!w.look_on || w.looking.owed_look || w.looking.top != w.root_wd) return false;
  for (const LookWanted& wanted : w.looks) {
    if (wanted.top == w.root_wd && !wanted.owed_look) return true;
  }
  return false;
}

bool look_slice(DirectoryWatch* w, bool job_taken) {
  const Clock::time_point start = Clock::now();
  if (!w->look_on && !begin_look(w)) return false;
  Look* l = &w->looking;
  if (!l->listed_all) {
    list_and_walk(w, l, start);
  } else if (l->handed < l->others.size()) {
    // The others, once the jobs found are taken; each may be a while.
    for (int n = 0; !job_taken && n < kOthersAtOnce && l->handed < l->others.size(); ++n) {
      if (stop_requested(*w)) break;
      const Found& f = l->others[l->handed++];
      added(w, f.folder, f.name, "a file already there");
    }
  } else {
    // Ended only now, once the changes its last slice made were read.
    end_look(w);
    return looks_wanted(*w);
  }
  l->spent += Clock::now() - start;
  return true;
}

void look_leaves(DirectoryWatch* w, int wd, int parent, const std::string& name) {
  if (!w->look_on) return;
  Look& l = w->looking;
  if (l.listed_all) return;
  if (l.owed_look) {
    if (l.at == wd) l.stepped_out = true;
    return;
  }
  if (wd == l.top) {
    l.at = -1;
    l.top = -1;
    l.stepped_out = true;
  } else if (wd == l.at) {
    l.at = parent;
    l.after = name;
    l.stepped_out = true;
  }
}

void end_looks(DirectoryWatch* w) {
  close_look(&w->looking);
  w->looking = Look();
  w->look_on = false;
  w->looks.clear();
}

}  // namespace watcher
}  // namespace psraster
