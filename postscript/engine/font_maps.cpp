/*
 * Reads a few font maps as PostScript tokens and judges each string in them as a file name. The
 * tokeniser turns a map's text into a flat list; the checker walks that list and, when the token
 * after a string runs it, reads that string's file as a map in turn. The first refusal ends the
 * walk: it fills in the caller's two strings, and its false passes up through the nested calls.
 */
#include "postscript/engine/font_maps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "postscript/engine/trusted_folders.h"

namespace psengine {

namespace {

// The maps the interpreter looks for in its library folder.
const char* const kFontMaps[] = {"Fontmap", "cidfmap", "FAPIfontmap", "FAPIcidfmap"};
// Maps taken in by maps, nested at most.
constexpr int kMapDepth = 8;

// A literal name such as /run comes out as kOther, so after a string it is not taken for the
// operator run; a number comes out as kName, which does no harm as its text matches no operator.
struct Token {
  enum Kind { kString, kName, kOther } kind;
  std::string text;
};

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
bool delimiter(char c) { return white(c) || strchr("()<>[]{}/%", c) != nullptr; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tokens of `text` that matter here: strings (literal and hex, decoded),
// executable names, and the rest as they stand. False (*why) for what the
// interpreter would not read as a string either, or a kind of string not
// read here.
bool tokenise(const std::string& text, std::vector<Token>* out, std::string* why) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (white(c)) {
      ++i;
    } else if (c == '%') {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '(') {
      std::string s;
      int depth = 1;
      for (++i; i < n && depth > 0; ++i) {
        char d = text[i];
        // Parentheses nest: (a(b)c) is the one string a(b)c. Escaped ones go through the backslash
        // branch and leave depth alone.
        if (d == '(') {
          ++depth;
        } else if (d == ')' && --depth == 0) {
          break;
        } else if (d == '\\' && i + 1 < n) {
          d = text[++i];
          if (d >= '0' && d <= '7') {
            int v = 0;
            // Up to three octal digits make one byte: \101 gives 65, the letter A. i then stands
            // past the digits and is set back by one, since the loop's own step moves it on.
            for (int k = 0; k < 3 && i < n && text[i] >= '0' && text[i] <= '7'; ++k) v = v * 8 + (text[i++] - '0');
            --i;
            d = (char)v;
          } else if (d == '\n' || d == '\r') {
            // A backslash before a line break joins the two lines and adds nothing to the string;
            // CR LF counts as one break.
            if (d == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            continue;
          } else {
            const char* from = "nrtbf";
            const char* to = "\n\r\t\b\f";
            // A character that is not in the list stands for itself, so \( gives a plain
            // parenthesis.
            if (const char* k = strchr(from, d)) d = to[k - from];
          }
        }
        s += d;
      }
      if (depth > 0) {
        *why = "a string in it has no end";
        return false;
      }
      ++i;
      out->push_back({Token::kString, s});
    } else if (c == '<' && i + 1 < n && text[i + 1] == '~') {
      *why = "it holds a string in base 85, which is not read here";
      return false;
    } else if (c == '<' && (i + 1 >= n || text[i + 1] != '<')) {
      std::string s;
      int high = -1;
      for (++i; i < n && text[i] != '>'; ++i) {
        if (white(text[i])) continue;
        const int v = hex_value(text[i]);
        if (v < 0) {
          *why = "a hex string in it holds something else";
          return false;
        }
        if (high < 0) {
          high = v;
        } else {
          s += (char)(high * 16 + v);
          high = -1;
        }
      }
      if (i >= n) {
        *why = "a string in it has no end";
        return false;
      }
      // An odd last digit is read as if a 0 followed it: <414> gives the bytes 0x41 and 0x40.
      if (high >= 0) s += (char)(high * 16);
      ++i;
      out->push_back({Token::kString, s});
    } else if (c == '<' || c == '>') {
      // A doubled << or >> is one token, so that a dictionary's opening is not read as a hex
      // string.
      const size_t k = i + 1 < n && text[i + 1] == c ? 2 : 1;
      out->push_back({Token::kOther, text.substr(i, k)});
      i += k;
    } else if (strchr(")[]{}", c)) {
      ++i;
      out->push_back({Token::kOther, std::string(1, c)});
    } else {
      const bool literal = c == '/';
      while (i < n && text[i] == '/') ++i;
      const size_t start = i;
      while (i < n && !delimiter(text[i])) ++i;
      out->push_back({literal ? Token::kOther : Token::kName, text.substr(start, i - start)});
    }
  }
  return true;
}

bool read_all(int fd, std::string* text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, (size_t)n);
  }
}

bool has_dot_dot(const std::string& path) {
  // Whole parts between slashes are compared, so a..b passes while a/../b and a/.. are found.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0) return true;
    at = end + 1;
  }
  return false;
}

// Carries what stays the same through the recursion. It keeps a reference to the callback and the
// caller's pointers, so all of them must outlive it.
class MapCheck {
 public:
  MapCheck(int lib, const std::function<bool(int)>& reached, std::string* refused, std::string* why)
      : lib_(lib), reached_(reached), refused_(refused), why_(why) {}

  // The map `name` of the library folder, or (`path`) the file a map took
  // in; a map not there is nothing to check.
  bool check(const std::string& name, const std::string& path, int depth) {
    // A relative path is opened from the library folder, also when a nested map named it.
    const int fd = openat(path[0] == '/' ? AT_FDCWD : lib_, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? true : refuse(name, strerror(errno));
    std::string text;
    const bool read = read_all(fd, &text);
    // Kept before close, which may change errno.
    const int error = errno;
    close(fd);
    if (!read) return refuse(name, strerror(error));
    std::vector<Token> tokens;
    std::string why;
    if (!tokenise(text, &tokens, &why)) return refuse(name, why);
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].kind != Token::kString) continue;
      const std::string& file = tokens[i].text;
      // The name is judged before its file is read as a map, so a refused one is not parsed.
      if (!named_file(name, file)) return false;
      const bool taken_in = i + 1 < tokens.size() && tokens[i + 1].kind == Token::kName &&
                            (tokens[i + 1].text == "run" || tokens[i + 1].text == ".runlibfile");
      if (!taken_in) continue;
      // Also ends a map that takes itself in: it is read at depths 0 to 8, nine times, and then
      // refused.
      if (depth >= kMapDepth)
        return refuse(name, "it takes in maps that take in maps, more than " + std::to_string(kMapDepth) + " deep");
      if (!check(file, file, depth + 1)) return false;
    }
    return true;
  }

 private:
  // Returns false so that a caller can fill in the reason and give up in one statement.
  bool refuse(const std::string& what, const std::string& reason) {
    *refused_ = what;
    *why_ = reason;
    return false;
  }

  bool named_file(const std::string& map, const std::string& file) {
    const std::string names = map + " names " + file;
    if (!file.empty() && file[0] == '%') return refuse(names, "it names a file of a device");
    if (has_dot_dot(file)) return refuse(names, "it leads out of the folders it is looked for in");
    if (file.empty() || file[0] != '/') return true;
    bool missing = false;
    std::string refused, why;
    const int fd = open_trusted_file(file, &missing, &refused, &why);
    // A full path with no file behind it passes, as there is nothing to open; otherwise the
    // refusal names the part of the way that failed when that is not the file itself.
    if (fd < 0) return missing || refuse(refused == file ? names : names + ": " + refused, why);
    const bool told = !reached_ || reached_(fd);
    const int error = errno;
    close(fd);
    return told || refuse(names, std::string("it cannot be allowed to the worker: ") + strerror(error));
  }

  int lib_;
  const std::function<bool(int)>& reached_;
  std::string* refused_;
  std::string* why_;
};

}  // namespace

bool check_font_maps(int lib, const std::function<bool(int)>& reached, std::string* refused, std::string* why) {
  MapCheck check(lib, reached, refused, why);
  for (const char* name : kFontMaps) {
    if (!check.check(name, name, 0)) return false;
  }
  return true;
}

}  // namespace psengine
