// The font maps of the interpreter's library folder (Fontmap, cidfmap and
// the maps of its font renderer), and the files they name.
//
// The interpreter reads each map in its library folder, lets its programs
// read every folder that holds a file a map names, and runs those files as
// fonts: a file named there must be one no other user can change, as the
// library folder itself is.
#pragma once

#include <functional>
#include <string>

namespace psengine {

// The maps in the library folder open at `lib` (already checked by
// open_trusted_tree), and the maps they take in (a file name followed by
// `run` or `.runlibfile`), read as the interpreter tokenises them. Every
// string in them is a file the interpreter may open: a full path must pass
// open_trusted_file (`reached`, when given, is then told of the file, open
// for the call only, so that the worker may be allowed to read it; false,
// errno set, refuses it), one of another device ("%os%…") and a relative
// one with a ".." part are refused, and any other relative name is looked
// for in the search path's folders (checked) before the interpreter's own.
// False at the first refusal: *refused names the map and the string
// ("Fontmap names /x/f.pfa" or, for what lies on its way, "Fontmap names
// /x/f.pfa: /x"), *why says why.
bool check_font_maps(int lib, const std::function<bool(int)>& reached, std::string* refused, std::string* why);

}  // namespace psengine
