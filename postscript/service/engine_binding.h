// The raster service's side of the PostScript engine: finding the engine's
// folders, loading libpsengine.so by name and binding its seven entry
// points, and the six callbacks through which pages come back.
//
// The engine is opened and closed on the main thread and used only on the
// job thread; engine_interrupt may be called from any thread while the
// engine is open.
#pragma once

#include <cstdint>
#include <string>

#include "postscript/engine/ps_engine.h"

namespace psraster {

// Name the engine library is loaded by: from the lib folder beside the
// program's folder (<bin>/../lib), else wherever the system finds it.
extern const char* const kEngineLibraryName;

struct EngineBinding {
  void* library = nullptr;  // null while the engine is closed
  PsDllStartup startup = nullptr;
  PsDllVoid finish = nullptr;
  PsDllCallbacks callbacks = nullptr;
  PsDllVoid restart = nullptr;
  PsDllInput input = nullptr;
  PsDllVoid eof = nullptr;
  PsDllVoid interrupt = nullptr;
  std::string jaws_root;    // forward slashes, case kept
  std::string jaws_tmpdir;  // only logged
  PsEngineOptions options = {sizeof(PsEngineOptions), nullptr, 0, 0, 0, 0, 0, nullptr, 0, nullptr, 0};
  std::string write_folder;   // what options.write_folder points to
  std::string output_folder;  // what options.output_folder points to
};

EngineBinding& engine();

// JAWSTMPDIR and JAWSROOT from the environment, else <home>/Jaws/temp and
// <home>/Jaws when those folders exist, else /opt/Tarnwick/Jaws/temp and
// /opt/Tarnwick/Jaws. JAWSROOT's backslashes become '/'; its letters keep
// their case (a lower-cased root names another folder).
void resolve_jaws_paths();

// "%os%=/;%lib%+R/lib;%font%+R/font,R/font.add;%resource%+R/resource;
// %temp%=R/temp;%default%+R/default" for root R, whatever its length.
std::string build_search_path(const std::string& root);

// Loads and starts the engine (false, logged, when it cannot); the job
// limits, the folder limit and the engine and output folders go in
// engine().options first.
bool OpenJaws();
bool CloseJaws();
// Stops the job the engine is running, from any thread; true when there
// was one to stop (not once it has answered its end).
bool engine_interrupt();

// The callbacks (also called directly by tests).
int ps_output(const char* text, int length);
int ps_stderr(const char* text, int length);
int ps_noop();
// Called by the engine while it waits for a job's worker: the changes of
// the input folder reported meanwhile are read (stash_changes).
int ps_engine_waits();
int ps_rasterheader(int width, int height, int planes, int index);
int ps_rasterbits(int first_row, int end_row, const unsigned char* band);

}  // namespace psraster
