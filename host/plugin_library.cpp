/*
 * Finds plug-in modules in a list of folders, tests them and loads them into the process. A file
 * passes three stages: elf_problem reads its headers, probe loads it in a forked child, and
 * load_here loads it for real. scan takes in whole folders, while find asks files for their type
 * through type_in and loads only the one that matches; both keep their modules through add. The
 * answers of type_in stay in probed_, which lets add skip a second probe. Nothing here takes a
 * lock on the shared lists.
 */
#include "plugin_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::string program_folder() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so one byte is left for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p(buf);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The size test comes first because the subtraction would wrap for a string shorter than the
  // tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string join(const std::string& dir, const std::string& file) {
  return dir.empty() || dir.back() == '/' ? dir + file : dir + "/" + file;
}

bool is_file(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts, while a folder named "x.so"
  // does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The shared modules of a folder (files ending in ".so"), sorted.
std::vector<std::string> module_files(const std::string& dir) {
  // A folder that cannot be opened gives an empty list, not an error.
  std::vector<std::string> files;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string f = e->d_name;
      if (ends_with(f, ".so") && is_file(join(dir, f))) files.push_back(join(dir, f));
    }
    ::closedir(d);
  }
  // readdir gives no fixed order. Sorting makes it repeatable which file wins when two in one
  // folder hold the same type.
  std::sort(files.begin(), files.end());
  return files;
}

bool read_at(int fd, off_t offset, void* buf, size_t size) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before size bytes were read, which counts as failure.
    if (n <= 0) return false;
    p += n;
    offset += n;
    size -= (size_t)n;
  }
  return true;
}

// Loads a module in this process: the loader, the three exports and the
// type name. False with the reason.
bool load_here(const std::string& path, PluginModule* out, std::string* error) {
  // Clears any older message, so that the one read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW resolves functions at once: an undefined one fails here with a reason instead of
  // ending the process at its first call.
  void* h = ::dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW);
  if (!h) {
    const char* e = dlerror();
    *error = e ? e : "cannot load";
    // The loader's message starts with the path, which the caller names.
    if (error->compare(0, path.size() + 2, path + ": ") == 0) error->erase(0, path.size() + 2);
    return false;
  }
  PluginModule m;
  m.path = path;
  m.handle = h;
  m.info = reinterpret_cast<FXNodeInfoFn>(::dlsym(h, "FXNode_info"));
  m.create = reinterpret_cast<FXNodeCreateFn>(::dlsym(h, "FXNode_create"));
  m.load = reinterpret_cast<FXNodeLoadFn>(::dlsym(h, "FXNode_load"));
  const char* missing = !m.info ? "FXNode_info" : !m.create ? "FXNode_create" : !m.load ? "FXNode_load" : nullptr;
  if (missing) {
    *error = std::string("not a plug-in (no ") + missing + ")";
    ::dlclose(h);
    return false;
  }
  char guid[64];
  // A plug-in that writes no guid then gives an empty one, and strnlen below stops after 37
  // characters.
  std::memset(guid, 0, sizeof guid);
  const char* type = m.info(guid);
  // An empty name has to be refused, since type_in uses "" to say that a file holds no type.
  if (!type || !*type) {
    *error = "FXNode_info gives no type name";
    ::dlclose(h);
    return false;
  }
  m.type_name = type;
  m.guid.assign(guid, strnlen(guid, 37));
  *out = m;
  return true;
}

bool write_all_fd(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= (size_t)n;
  }
  return true;
}

// A probe that has not answered in this time is taken as hung.
constexpr int kProbeSeconds = 60;

}  // namespace

std::string PluginLibrary::probe(const std::string& path, std::string* type_name) {
  int fds[2];
  // With O_CLOEXEC a program started by another thread does not inherit the write end. A copy held
  // there would keep the read below from seeing the end of the answer.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("cannot test it: ") + std::strerror(errno);
  // Unwritten stdio text would be copied into the child, where a flush or exit() by the plug-in
  // could write it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::string("cannot test it: ") + std::strerror(errno);
  }
  if (pid == 0) {
    // The child: load the file, make and drop a node, answer "+type" or
    // "-reason". Whatever the file makes the loader print goes nowhere.
    ::close(fds[0]);
    // A fault ends the child with its signal, whatever handlers the
    // process had (a sanitizer's report would only be noise here).
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::signal(sig, SIG_DFL);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    PluginModule m;
    std::string err, answer;
    if (load_here(path, &m, &err)) {
      PluginDescription d;
      // The description is dropped. Making and deleting the node is the test, as a crash there
      // ends the child.
      describe(m, &d);
      answer = "+" + m.type_name;
    } else {
      answer = "-" + err;
    }
    // The _exit that follows skips exit handlers and static destructors, which the child inherited
    // from the host.
    write_all_fd(fds[1], answer);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  bool hung = false;
  // The steady clock keeps the deadline in place when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kProbeSeconds);
  for (;;) {
    // Worked out anew on each round, so neither signals nor partial answers extend the time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      hung = true;
      break;
    }
    pollfd p = {fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, (int)left.count());
    if (r < 0 && errno == EINTR) continue;
    // Back to the top, where the time left decides whether the child counts as hung.
    if (r == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the write end was closed. A crash closes it too, so a crashed child is noticed
    // without waiting for the deadline.
    if (n <= 0) break;
    answer.append(buf, (size_t)n);
  }
  ::close(fds[0]);
  // Must come before waitpid, which would otherwise wait for a child that may not end.
  if (hung) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the signal: the SIGKILL sent above would otherwise be reported as a crash.
  if (hung) return "loading it hangs (no answer in " + std::to_string(kProbeSeconds) + " s)";
  if (WIFSIGNALED(status))
    return "loading it crashes (signal " + std::to_string(WTERMSIG(status)) + ", " + strsignal(WTERMSIG(status)) + ")";
  // An empty answer with status 0 also fails: the file may have called exit(0) while it was
  // loading.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
    return "loading it fails (the process that tried it ended with status " + std::to_string(WEXITSTATUS(status)) + ")";
  if (answer[0] == '-') return answer.substr(1);
  if (type_name) *type_name = answer.substr(1);
  return "";
}

std::string PluginLibrary::elf_problem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  Elf64_Ehdr eh;
  std::string why;
  // A failed fstat counts as size 0 and ends in the "too short" case.
  const uint64_t size = ::fstat(fd, &st) == 0 ? (uint64_t)st.st_size : 0;
  if (size < sizeof eh || !read_at(fd, 0, &eh, sizeof eh)) {
    why = "not a shared library (too short)";
  } else if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    why = "not a shared library";
  } else if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_DYN
#if defined(__x86_64__)
             || eh.e_machine != EM_X86_64
#elif defined(__aarch64__)
             || eh.e_machine != EM_AARCH64
#endif
  ) {
    why = "a shared library for another kind of machine";
  } else if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phoff > size ||
             (uint64_t)eh.e_phnum * sizeof(Elf64_Phdr) > size - eh.e_phoff) {
    // e_phoff is compared with size first, so size - e_phoff cannot wrap. In a file of 1000 bytes
    // with e_phoff 64, 20 headers of 56 bytes need 1120, more than the 936 left, and are refused.
    why = "damaged shared library (program headers outside the file)";
  } else {
    // Stops at the first problem. Segments without file bytes pass. In a file of 4096 bytes, a
    // segment at offset 4000 with 200 bytes is truncated, as only 96 remain.
    for (int i = 0; i < eh.e_phnum && why.empty(); ++i) {
      Elf64_Phdr ph;
      if (!read_at(fd, (off_t)(eh.e_phoff + (uint64_t)i * sizeof ph), &ph, sizeof ph)) {
        why = "damaged shared library (unreadable program header)";
      } else if (ph.p_filesz > 0 && (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)) {
        // Loading maps these bytes: past the end of the file they fault.
        why = "damaged shared library (truncated: a segment ends past the end of the file)";
      }
    }
  }
  ::close(fd);
  return why;
}

std::vector<std::string> PluginLibrary::default_folders() {
  std::vector<std::string> out;
  const char* env = std::getenv("ZEPHRONS_PLUGIN_PATH");
  if (env && *env) {
    std::string s(env), cur;
    // Runs one step past the end so that the last folder is stored too. Empty parts are dropped:
    // "/a::/b" gives "/a" and "/b".
    for (size_t i = 0; i <= s.size(); ++i) {
      if (i == s.size() || s[i] == ':') {
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
      } else {
        cur += s[i];
      }
    }
  }
  // Also reached when the variable holds nothing but colons.
  if (out.empty()) {
    std::string dir = program_folder() + "/../plugins";
    char real[PATH_MAX];
    // realpath fails for a folder that does not exist. The unresolved path is kept, so find can
    // still name it in its error.
    out.push_back(::realpath(dir.c_str(), real) ? std::string(real) : dir);
  }
  return out;
}

PluginLibrary::PluginLibrary(std::vector<std::string> folders) : folders_(std::move(folders)) {}

PluginLibrary::~PluginLibrary() {
  // Frees only the records, so pointers given out by add, scan and find end with the library.
  for (PluginModule* m : modules_) delete m;
}

bool PluginLibrary::open_module(const std::string& path, PluginModule* out, std::string* error) {
  // A damaged file must never reach dlopen: mapping a segment that is not
  // in the file kills the process.
  std::string problem = elf_problem(path);
  // A file can pass those checks and still kill the loader (a damaged
  // dynamic section): it is loaded in a child process first.
  if (problem.empty()) problem = probe(path);
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  return load_here(path, out, error);
}

const PluginModule* PluginLibrary::add(const std::string& path, std::string* error) {
  for (const PluginModule* m : modules_)
    if (m->path == path) return m;
  PluginModule m;
  // A file a child process has already loaded is not asked again.
  auto known = probed_.find(path);
  // A type in probed_ means the file passed both elf_problem and probe, so load_here is enough. A
  // file not asked yet, or one without a type, takes the full way through open_module.
  if (known != probed_.end() && !known->second.type.empty() ? !load_here(path, &m, error)
                                                        : !open_module(path, &m, error))
    return nullptr;
  for (const PluginModule* old : modules_)
    if (old->type_name == m.type_name) {
      // Same type found again in a later folder: the first one stays.
      if (old->handle != m.handle) ::dlclose(m.handle);
      *error = m.type_name + " already loaded from " + old->path;
      return nullptr;
    }
  // Each record has its own allocation, so pointers already given out stay valid when the vector
  // grows.
  modules_.push_back(new PluginModule(m));
  return modules_.back();
}

std::vector<const PluginModule*> PluginLibrary::scan(std::vector<std::string>* problems) {
  if (!scanned_) {
    // The folders are read once. Later calls return the modules loaded by then and add nothing to
    // problems.
    scanned_ = true;
    for (const std::string& dir : folders_)
      for (const std::string& path : module_files(dir)) {
        std::string err;
        if (!add(path, &err) && problems) problems->push_back(path + ": " + err);
      }
  }
  // The copy is sorted, and modules_ keeps its load order.
  std::vector<const PluginModule*> out(modules_.begin(), modules_.end());
  std::sort(out.begin(), out.end(),
            [](const PluginModule* a, const PluginModule* b) { return a->type_name < b->type_name; });
  return out;
}

std::string PluginLibrary::type_in(const std::string& path) {
  auto it = probed_.find(path);
  // Failures are remembered as well, so a file replaced on disk later is not asked again by this
  // library.
  if (it != probed_.end()) return it->second.type;
  Probed p;
  p.problem = elf_problem(path);
  if (p.problem.empty()) p.problem = probe(path, &p.type);
  if (!p.problem.empty()) p.type.clear();
  probed_[path] = p;
  return p.type;
}

const PluginModule* PluginLibrary::find(const std::string& type_name, std::string* error) {
  for (const PluginModule* m : modules_)
    if (m->type_name == type_name) return m;
  // Likely file names first: "Zephrons.Sharpen" lives in SharpenQ7.so. Only
  // the file that holds the type is loaded here; the others are asked in a
  // child process.
  std::string reason;
  size_t dot = type_name.rfind('.');
  // "Zephrons.Sharpen" gives "Sharpen"; a name without a dot is used whole.
  std::string effect = dot == std::string::npos ? type_name : type_name.substr(dot + 1);
  std::vector<std::string> likely;
  // A name with a slash is not tried as a file name, since the joined path could lead to another
  // folder.
  if (!effect.empty() && effect.find('/') == std::string::npos)
    for (const std::string& dir : folders_)
      for (const std::string& f : {effect + "Q7.so", effect + ".so"})
        if (is_file(join(dir, f))) likely.push_back(join(dir, f));
  auto load_if_it_holds = [&](const std::string& path) -> const PluginModule* {
    // Asked before add, so that a file with another type is not loaded into this process.
    if (type_in(path) != type_name) return nullptr;
    std::string err;
    const PluginModule* m = add(path, &err);
    return m && m->type_name == type_name ? m : nullptr;
  };
  for (const std::string& path : likely) {
    if (const PluginModule* m = load_if_it_holds(path)) return m;
    // The child's reason, kept from the one time it was asked.
    const Probed& p = probed_[path];
    // Only the first failure among the likely files is reported. A file that holds another type is
    // no failure and adds no reason.
    if (reason.empty() && p.type.empty() && !p.problem.empty()) reason = "; " + path + ": " + p.problem;
  }
  // The likely files come up again here, but type_in answers for them from probed_ without a new
  // child.
  for (const std::string& dir : folders_)
    for (const std::string& path : module_files(dir))
      if (const PluginModule* m = load_if_it_holds(path)) return m;
  std::string where;
  for (const std::string& dir : folders_) where += (where.empty() ? "" : ":") + dir;
  *error = "no plug-in named " + type_name + " in " + where + " (see fxhost list)" + reason;
  return nullptr;
}

FXNode* PluginLibrary::create(const PluginModule& module) { return module.create ? module.create() : nullptr; }

FXNode* PluginLibrary::load(const PluginModule& module, const RegV& saved) {
  return module.load ? module.load(saved) : nullptr;
}

bool PluginLibrary::describe(const PluginModule& module, PluginDescription* out) {
  FXNode* node = create(module);
  if (!node) return false;
  node->get_num_inputs(out->min_inputs, out->max_inputs);
  const char* v = node->get_version_string();
  // Copied into the string before the node is deleted, as the text may belong to the node.
  out->version = v ? v : "";
  for (char& c : out->version)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  delete node;
  return true;
}
