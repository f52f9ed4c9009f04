/*
 * Two passes decide whether a render may write where it was told to. check_destinations judges
 * each output alone, by pattern, format, folder and frame name; check_overwrites then compares the
 * outputs with the files the sources read, and with one another. Both expand patterns through
 * sequence_frame_name, so they compare the paths the frames would get. Each stops at the first
 * problem with one line in error, and an empty frame list passes.
 */
#include "destinations.h"

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "file_output.h"
#include "image_io.h"

namespace {

using FileId = std::pair<dev_t, ino_t>;

// stat follows links, so a link and its target give the same id. A path that cannot be reached
// returns false and leaves *id unset.
bool file_id(const std::string& path, FileId* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = FileId(st.st_dev, st.st_ino);
  return true;
}

// Resolves links and "..", so two spellings of one folder compare equal as text. When realpath
// fails, the folder stays as spelled.
std::string real_folder(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(folder_of_path(path).c_str(), buf) ? std::string(buf) : folder_of_path(path);
}

SequenceName pattern_of(const Destination& d) {
  return d.image ? parse_sequence_name(d.name) : SequenceName();
}

// The files a destination writes over the frames.
struct Writes {
  // Borrowed from the outputs vector, which must outlive this.
  const Destination* d;
  SequenceName seq;
  std::string folder;  // real folder
  std::string name(long frame) const { return sequence_frame_name(seq, d->name, frame); }
};

}  // namespace

bool check_destinations(const std::vector<Destination>& outputs, const std::vector<long>& frames,
                        std::string* error) {
  if (frames.empty()) return true;
  for (const Destination& d : outputs) {
    if (d.image) {
      const SequenceName seq = parse_sequence_name(d.name);
      if (!seq.error.empty()) {
        *error = d.option + ": " + seq.error;
        return false;
      }
      // Frame names differ only in their number, so the first one answers for the whole run.
      if (!image_can_write(sequence_frame_name(seq, d.name, frames[0]), error)) return false;
      if (!seq.is_sequence) continue;
      // Every frame's file, not only the first: the longest name, and each
      // name of the run that is already taken by something other than a file.
      auto refuse = [&](long f) {
        const std::string name = sequence_frame_name(seq, d.name, f);
        const std::string problem = destination_problem(name);
        if (problem.empty()) return false;
        *error = "cannot write " + printable(name) + " (frame " + std::to_string(f) + " of " + d.option + "): " + problem;
        return true;
      };
      // The highest number has the most digits: for frames 8, 9 and 10 unpadded, 10 gives the
      // longest name.
      if (refuse(*std::max_element(frames.begin(), frames.end()))) return false;
      std::vector<long> on_disk;
      std::string ignored;
      sequence_files(seq, &on_disk, &ignored);
      if (!on_disk.empty()) {
        // Only numbers already on disk can be taken, so the folder is listed once instead of
        // testing each frame. The copy is sorted for binary_search; frames itself keeps its render
        // order.
        std::vector<long> sorted(frames);
        std::sort(sorted.begin(), sorted.end());
        for (long f : on_disk)
          if (std::binary_search(sorted.begin(), sorted.end(), f) && refuse(f)) return false;
      }
    } else {
      const std::string problem = destination_problem(d.name);
      if (!problem.empty()) {
        *error = "cannot write " + printable(d.name) + ": " + problem;
        return false;
      }
    }
  }
  return true;
}

bool check_overwrites(const std::vector<Destination>& outputs, const std::vector<long>& frames,
                      const std::vector<SourceFiles>& sources, std::string* error) {
  if (frames.empty()) return true;
  std::vector<long> sorted(frames);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Taken from the order given, not from sorted: for "5,1-3" a still receives frame 3, not 5.
  const long last = frames.back();

  // Every file read, by identity; which source it belongs to.
  std::vector<std::pair<FileId, size_t>> read;
  for (size_t s = 0; s < sources.size(); ++s)
    for (const std::string& p : sources[s].paths) {
      FileId id;
      if (file_id(p, &id)) read.emplace_back(id, s);
    }
  // Pairs sort by file, then by source, so the search from source 0 below lands on the earliest
  // source. A file read as both inputs A and B is reported as A.
  std::sort(read.begin(), read.end());
  auto source_of = [&](const std::string& path) -> const SourceFiles* {
    FileId id;
    if (!file_id(path, &id)) return nullptr;
    auto it = std::lower_bound(read.begin(), read.end(), std::make_pair(id, (size_t)0));
    return it != read.end() && it->first == id ? &sources[it->second] : nullptr;
  };

  std::vector<Writes> writes;
  for (const Destination& d : outputs) writes.push_back(Writes{&d, pattern_of(d), real_folder(d.name)});

  for (const Writes& w : writes) {
    const SourceFiles* hit = nullptr;
    std::string path;
    if (!w.seq.is_sequence) {
      path = w.name(last);
      hit = source_of(path);
    } else {
      // Only files that exist can be sources.
      std::vector<long> on_disk;
      std::string ignored;
      sequence_files(w.seq, &on_disk, &ignored);
      for (long f : on_disk) {
        // Files outside the rendered frames are left alone: with 1-100 on disk and 5-6 rendered,
        // two are tested.
        if (!std::binary_search(sorted.begin(), sorted.end(), f)) continue;
        path = w.name(f);
        if ((hit = source_of(path))) break;
      }
    }
    if (hit) {
      *error = w.d->option + " " + printable(w.d->name) + " would replace " + hit->label + " (" + printable(path) + ")";
      return false;
    }
  }

  // Each pair is tested once, and the message names the later output first.
  for (size_t j = 1; j < writes.size(); ++j)
    for (size_t i = 0; i < j; ++i) {
      const Writes &a = writes[i], &b = writes[j];
      std::string clash;
      if (!a.seq.is_sequence && !b.seq.is_sequence) {
        // Two stills can be one file under different names, so they are compared through the file
        // system.
        if (same_destination(a.name(last), b.name(last))) clash = a.name(last);
      } else if (a.folder == b.folder) {
        // One file name per frame each; the same name in the same folder is one file.
        for (long f : sorted) {
          // A still keeps one name for every frame. The still out.0002.png and the pattern
          // out.%04d.png over frames 1-3 clash at frame 2.
          const std::string na = file_of_path(a.seq.is_sequence ? a.name(f) : a.name(last));
          const std::string nb = file_of_path(b.seq.is_sequence ? b.name(f) : b.name(last));
          if (na == nb) {
            clash = a.folder + "/" + na;
            break;
          }
        }
      }
      if (!clash.empty()) {
        *error = b.d->option + " " + printable(b.d->name) + " and " + a.d->option + " " + printable(a.d->name) +
                 " would write the same file (" + printable(clash) + ")";
        return false;
      }
    }
  return true;
}
