#include "plugin_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace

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
  dlerror();
  void* h = ::dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW);
  if (!h) {
    const char* e = dlerror();
    *error = e ? e : "cannot load";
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
