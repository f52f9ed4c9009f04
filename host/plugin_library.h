// Finding and loading plug-ins: shared modules that export FXNode_info,
// FXNode_create and FXNode_load. Each is loaded with RTLD_LOCAL, so two
// plug-ins never share symbols.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fxnode.h"

typedef const char* (*FXNodeInfoFn)(char* guid_out);
typedef FXNode* (*FXNodeCreateFn)();
typedef FXNode* (*FXNodeLoadFn)(const RegV& saved);

struct PluginModule {
  std::string path;
  std::string type_name;  // "Zephrons.<Effect>"
  std::string guid;       // 36 characters
  void* handle = nullptr;
  FXNodeInfoFn info = nullptr;
  FXNodeCreateFn create = nullptr;
  FXNodeLoadFn load = nullptr;
};

// What a node tells about itself.
struct PluginDescription {
  int min_inputs = 1, max_inputs = 1;
  std::string version;
};

class FXHOST_API PluginLibrary {
 public:
  // The folders of ZEPHRONS_PLUGIN_PATH (':'-separated), else the plugins
  // folder beside the running program's folder (<bin>/../plugins).
  static std::vector<std::string> default_folders();

  explicit PluginLibrary(std::vector<std::string> folders = default_folders());
  ~PluginLibrary();  // modules stay loaded: nodes may outlive the library
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  const std::vector<std::string>& folders() const { return folders_; }

  // What makes a file unfit to load, "" when nothing: it must be a 64-bit
  // shared library for this machine whose program headers and segments all
  // lie inside the file.
  static std::string elf_problem(const std::string& path);

  // Loads the file in a child process, makes and drops a node there, and
  // gives "" with the type name, or why the file is no plug-in: the loader's
  // or a missing export's reason, or that the child crashed or hung. A
  // damaged file then kills only the child.
  static std::string probe(const std::string& path, std::string* type_name = nullptr);

  // Loads one module; false with an error (the file check's, the probe's,
  // dlopen's, or a missing export).
  static bool open_module(const std::string& path, PluginModule* out, std::string* error);

  // Every plug-in of the folders, sorted by type name; the first folder wins
  // when two hold the same type. Files that are not plug-ins are skipped and
  // listed in `problems` ("path: reason").
  std::vector<const PluginModule*> scan(std::vector<std::string>* problems = nullptr);

  // The plug-in of a type name; tries <Effect>Q7.so and <Effect>.so in each
  // folder, then asks every other file in a child process. Only the file
  // that holds the type is loaded. Null with an error when none has it.
  const PluginModule* find(const std::string& type_name, std::string* error);

  // A new node, registered with the host; null when the plug-in gives none.
  static FXNode* create(const PluginModule& module);
  // A node restored from a save. Null when the plug-in gives none; a refused
  // save leaves the node's reg_error set (the node is still returned).
  static FXNode* load(const PluginModule& module, const RegV& saved);
  // Inputs and version banner, read from a fresh node.
  static bool describe(const PluginModule& module, PluginDescription* out);

 private:
  const PluginModule* add(const std::string& path, std::string* error);
  // The type a file holds, asked in a child process once per file ("" when
  // it holds none).
  std::string type_in(const std::string& path);
  // What the child process said of a file: its type, or why it holds none.
  struct Probed {
    std::string type;
    std::string problem;
  };
  std::vector<std::string> folders_;
  std::map<std::string, Probed> probed_;
  std::vector<PluginModule*> modules_;
  bool scanned_ = false;
};
