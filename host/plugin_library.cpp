#include "plugin_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::string program_folder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p(buf);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string join(const std::string& dir, const std::string& file) {
  return dir.empty() || dir.back() == '/' ? dir + file : dir + "/" + file;
}

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool read_at(int fd, off_t offset, void* buf, size_t size) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    size -= (size_t)n;
  }
  return true;
}

}  // namespace

std::string PluginLibrary::elf_problem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  Elf64_Ehdr eh;
  std::string why;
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
    why = "damaged shared library (program headers outside the file)";
  } else {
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
    for (size_t i = 0; i <= s.size(); ++i) {
      if (i == s.size() || s[i] == ':') {
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
      } else {
        cur += s[i];
      }
    }
  }
  if (out.empty()) {
    std::string dir = program_folder() + "/../plugins";
    char real[PATH_MAX];
    out.push_back(::realpath(dir.c_str(), real) ? std::string(real) : dir);
  }
  return out;
}

PluginLibrary::PluginLibrary(std::vector<std::string> folders) : folders_(std::move(folders)) {}

PluginLibrary::~PluginLibrary() {
  for (PluginModule* m : modules_) delete m;
}

bool PluginLibrary::open_module(const std::string& path, PluginModule* out, std::string* error) {
  // A damaged file must never reach dlopen: mapping a segment that is not
  // in the file kills the process.
  std::string problem = elf_problem(path);
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  dlerror();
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
  std::memset(guid, 0, sizeof guid);
  const char* type = m.info(guid);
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

const PluginModule* PluginLibrary::add(const std::string& path, std::string* error) {
  for (const PluginModule* m : modules_)
    if (m->path == path) return m;
  PluginModule m;
  if (!open_module(path, &m, error)) return nullptr;
  for (const PluginModule* old : modules_)
    if (old->type_name == m.type_name) {
      // Same type found again in a later folder: the first one stays.
      if (old->handle != m.handle) ::dlclose(m.handle);
      *error = m.type_name + " already loaded from " + old->path;
      return nullptr;
    }
  modules_.push_back(new PluginModule(m));
  return modules_.back();
}

std::vector<const PluginModule*> PluginLibrary::scan(std::vector<std::string>* problems) {
  if (!scanned_) {
    scanned_ = true;
    for (const std::string& dir : folders_) {
      std::vector<std::string> files;
      if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
          std::string f = e->d_name;
          if (ends_with(f, ".so") && is_file(join(dir, f))) files.push_back(f);
        }
        ::closedir(d);
      }
      std::sort(files.begin(), files.end());
      for (const std::string& f : files) {
        std::string err;
        if (!add(join(dir, f), &err) && problems) problems->push_back(join(dir, f) + ": " + err);
      }
    }
  }
  std::vector<const PluginModule*> out(modules_.begin(), modules_.end());
  std::sort(out.begin(), out.end(),
            [](const PluginModule* a, const PluginModule* b) { return a->type_name < b->type_name; });
  return out;
}

const PluginModule* PluginLibrary::find(const std::string& type_name, std::string* error) {
  for (const PluginModule* m : modules_)
    if (m->type_name == type_name) return m;
  // Likely file names first: "Zephrons.Sharpen" lives in SharpenQ7.so.
  size_t dot = type_name.rfind('.');
  std::string effect = dot == std::string::npos ? type_name : type_name.substr(dot + 1);
  if (!effect.empty() && effect.find('/') == std::string::npos) {
    for (const std::string& dir : folders_)
      for (const std::string& f : {effect + "Q7.so", effect + ".so"}) {
        std::string path = join(dir, f), err;
        if (!is_file(path)) continue;
        const PluginModule* m = add(path, &err);
        if (m && m->type_name == type_name) return m;
      }
  }
  for (const PluginModule* m : scan())
    if (m->type_name == type_name) return m;
  std::string where;
  for (const std::string& dir : folders_) where += (where.empty() ? "" : ":") + dir;
  *error = "no plug-in named " + type_name + " in " + where + " (see fxhost list)";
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
  out->version = v ? v : "";
  for (char& c : out->version)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  delete node;
  return true;
}
