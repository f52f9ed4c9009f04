// Brush's mask library: the named list and the frame's size and turned
// masks.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Brush.h"
#include "imagelib/sprite.h"

namespace {

// Keeps grey masks in a linked list under unique names and turns three of them, picked by name,
// into the frame's tables of scaled and rotated planes. set_brush_names must have put the names in
// the settings before build_mask_tables looks them up, plans widths and angles, checks the total
// against a cell limit and only then allocates, scales and rotates the planes. A failed build
// returns 1 with the tables empty. Entries and planes are plain heap memory released with free.
void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Turned masks beyond this many cells are not built: beyond a few times the
// frame's pixels the strokes outgrow the frame.
constexpr double kTurnedCellsPerPixel = 16;
// The floor takes over for frames under 1048576 pixels; a 1920 x 1080 frame gets 16 x 2073600 =
// 33177600 cells.
constexpr double kTurnedCellsFloor = 16777216;

// Mask widths map onto the brush list by name.
const char* brush_mask_name(int value) {
  // Unlisted values fall to felt_tip, so the result is never null. user_brush_1 is not a built-in
  // mask, so with 11 build_mask_tables returns 1 unless the list holds that name.
  switch (value) {
    case 2: return "splat";
    case 3: return "water";
    case 4: return "stipple";
    case 5: return "pencil";
    case 6: return "pastel";
    case 7: return "chalk";
    case 8: return "splodge";
    case 9: return "oil";
    case 10: return "cubes";
    case 11: return "user_brush_1";
    default: return "felt_tip";
  }
}

// One source line into another length with the scale the mask sizes use:
// b = n_out / (n_in - 0.5) when growing, (n_out - 0.5) / n_in when
// shrinking.
void resample_mask_line(const uint8_t* src, uint8_t* dst, int n_in, int n_out, int in_stride, int out_stride) {
  double b = 1.0;
  if (n_in < n_out)
    b = n_out / (n_in - 0.5);
  else if (n_in > n_out)
    b = (n_out - 0.5) / n_in;
  resample_byte_row_by(src, dst, n_in, n_out, in_stride, out_stride, b);
}

}  // namespace

// ---------------------------------------------------------------- list

BrushMaskList* BrushMaskList::create() {
  BrushMaskList* list = new (std::nothrow) BrushMaskList;
  if (!list) std::fputs("malloc failure P\n", stderr);
  return list;
}

BrushMaskList::~BrushMaskList() { clear(); }

BrushMaskEntry* BrushMaskList::find(const char* name) const {
  if (!name) return nullptr;
  for (BrushMaskEntry* e = head; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

// A new entry at the head of the list with uncleared (or zero) cells; null,
// with the failure's message, when memory runs out.
static BrushMaskEntry* link_entry(BrushMaskList* list, const char* name, int width, int height, bool zero,
                                  const char* entry_failure, const char* cells_failure) {
  BrushMaskEntry* e = (BrushMaskEntry*)std::calloc(1, sizeof(BrushMaskEntry));
  if (!e) {
    std::fputs(entry_failure, stderr);
    return nullptr;
  }
  e->name = strdup(name);
  const size_t n = (size_t)width * height;
  e->cells = (uint32_t*)(zero ? std::calloc(n, sizeof(uint32_t)) : std::malloc(n * sizeof(uint32_t)));
  // free accepts null, so one path undoes either failure. The entry is linked below only once
  // complete, so the list never holds a half-built one.
  if (!e->name || !e->cells) {
    std::fputs(cells_failure, stderr);
    std::free(e->name);
    std::free(e->cells);
    std::free(e);
    return nullptr;
  }
  e->width = width;
  e->height = height;
  e->next = list->head;
  list->head = e;
  ++list->count;
  return e;
}

BrushMaskEntry* BrushMaskList::add_empty(const char* name, int width, int height) {
  if (!name || width < 1 || height < 1 || find(name)) return nullptr;
  return link_entry(this, name, width, height, true, "malloc failure L\n", "malloc failure M\n");
}

BrushMaskEntry* BrushMaskList::add_values(const char* name, int width, int height, const int* values) {
  if (!values || !name || width < 1 || height < 1 || find(name)) return nullptr;
  BrushMaskEntry* e = link_entry(this, name, width, height, false, "malloc failure N\n", "malloc failure O\n");
  if (!e) return nullptr;
  for (size_t i = 0; i < (size_t)width * height; ++i) {
    const uint32_t v = (uint32_t)(values[i] < 0 ? 0 : values[i] > 255 ? 255 : values[i]);
    // Four equal bytes let build_mask_tables read the first one whatever the byte order; 300 is
    // limited to 255 and stored as 0xFFFFFFFF.
    e->cells[i] = v | v << 8 | v << 16 | v << 24;
  }
  return e;
}

int BrushMaskList::remove(BrushMaskEntry* entry) {
  // link points at the pointer that leads to the entry, head or a next field, so removing the
  // first entry needs no special case.
  BrushMaskEntry** link = &head;
  while (*link && *link != entry) link = &(*link)->next;
  if (!*link || !entry) return 1;
  *link = entry->next;
  std::free(entry->cells);
  std::free(entry->name);
  std::free(entry);
  --count;
  return 0;
}

int BrushMaskList::clear() {
  if (count == 0) return 0;
  // remove frees the entry that holds the next pointer, so the pointers are copied out before the
  // first removal.
  BrushMaskEntry** snapshot = (BrushMaskEntry**)std::malloc(sizeof(BrushMaskEntry*) * (size_t)count);
  if (!snapshot) {
    say("malloc failure Q\n");
    return 1;
  }
  int n = 0;
  for (BrushMaskEntry* e = head; e && n < count; e = e->next) snapshot[n++] = e;
  for (int i = 0; i < n; ++i) remove(snapshot[i]);
  std::free(snapshot);
  return 0;
}

// ---------------------------------------------------------------- tables

void Brush::set_brush_names(int slot, int value, BrushStrokeSettings& s) {
  if (slot < 1 || slot > 3) return;
  // The settings borrow this string, which lives until the next call for the same slot. If strdup
  // fails, the null name makes build_mask_tables return 1.
  std::free(name_fields_[slot - 1]);
  name_fields_[slot - 1] = strdup(brush_mask_name(value));
  s.names[slot - 1] = name_fields_[slot - 1];
}

// Planes do not free their own cells, so this must run before the vectors are cleared. Unfilled
// planes hold null, so a half-built set can be released too.
void Brush::free_mask_tables(BrushStrokeSettings& s) {
  for (BrushMaskPlane& p : s.size_masks) std::free(p.cells);
  for (BrushMaskPlane& p : s.turned) std::free(p.cells);
  s.size_masks.clear();
  s.turned.clear();
  s.angle_count = 0;
}

int Brush::build_mask_tables(BrushStrokeSettings& s) {
  free_mask_tables(s);
  if (!s.list) return 1;
  const BrushMaskEntry* source[3];
  for (int k = 0; k < 3; ++k) {
    source[k] = s.list->find(s.names[k]);
    if (!source[k]) return 1;
  }
  int x = s.max - s.min;
  // Keeps x at 1 or more, so the logarithm below is defined: equal limits give 1, and 10 - 20 =
  // -10 gives 11.
  if (x < 1) x = 1 - x;
  int n = s.n < 1 ? 1 : s.n;
  // f is the n-th root of x, so sizes grow geometrically. With min 1, max 65 and n 3, x is 64 and
  // f is 4; c runs 4, 16, 64 and the widths are 5, 17, 65.
  const double f = std::exp(std::log((double)x) / n);
  if (n > 100) n = 100;
  int A = s.angles < 1 ? 1 : s.angles;
  if (A > 100) A = 100;

  // Sizes, and the angles (which wander with "Use Random", the same way
  // every frame).
  std::vector<int> widths(n), heights(n), kinds(n);
  double c = f;
  for (int i = 0; i < n; ++i) {
    // The three names share the size range, smallest sizes first: with n 21, sizes 0-6 use the
    // first name, 7-13 the second, 14-20 the third.
    kinds[i] = 3 * i / n > 2 ? 2 : 3 * i / n;
    const BrushMaskEntry* src = source[kinds[i]];
    int w = (int)(c + 0.5) + s.min;
    if (w < 1) w = 1;
    int h = (int)((float)w * (float)src->height / (float)src->width);
    if (h < 1) h = 1;
    widths[i] = w;
    heights[i] = h;
    c *= f;
  }
  const float step = (s.end_angle - s.start_angle) / (float)A;
  std::vector<float> turn((size_t)n * A);
  int seed = -1;
  for (int i = 0; i < n; ++i) {
    float angle = s.start_angle;
    for (int j = 0; j < A; ++j) {
      turn[(size_t)i * A + j] = angle;
      angle += step;
      // The offset goes into the running angle, so it accumulates along the row; the seed carries
      // on from one size to the next.
      if (s.use_random) angle += (0.5f - random_.uniform(&seed)) * 12.0f;
    }
  }

  // A turned w x h box is at most ((w + h) / sqrt 2 + 2) cells a side.
  double cells = 0;
  for (int i = 0; i < n; ++i) {
    const double side = (widths[i] + heights[i]) * 0.70711 + 2;
    cells += side * side * A;
  }
  const double limit = std::fmax(kTurnedCellsPerPixel * (double)s.frame_width * s.frame_height, kTurnedCellsFloor);
  // Tested before any plane is allocated. A 100 x 100 mask counts as 143.4 x 143.4, about 20570
  // cells per angle.
  if (cells > limit) {
    warning_.warn("Brush: " + std::to_string(n) + " sizes at " + std::to_string(A) + " angles up to " +
                  std::to_string(widths[n - 1]) + " pixels wide would need " +
                  std::to_string((long long)(cells / 1048576)) + " MB of masks; input A is passed through.");
    return 1;
  }

  s.size_masks.assign(n, BrushMaskPlane());
  s.turned.assign((size_t)n * A, BrushMaskPlane());
  s.angle_count = A;
  std::vector<uint8_t> plane;
  for (int i = 0; i < n; ++i) {
    const BrushMaskEntry* src = source[kinds[i]];
    BrushMaskPlane& m = s.size_masks[i];
    const int w = widths[i], h = heights[i];
    m.cells = (uint8_t*)std::calloc((size_t)w * h, 1);
    // Rows are scaled first, so the scratch has the new width but still the source's height.
    uint8_t* scratch = (uint8_t*)std::calloc((size_t)w * src->height, 1);
    if (!m.cells || !scratch) {
      std::free(scratch);
      say("malloc failure K\n");
      free_mask_tables(s);
      return 1;
    }
    m.width = w;
    m.height = h;
    // Channel 0 of the cells, rows then columns.
    const uint8_t* bytes = (const uint8_t*)src->cells;
    if (w == src->width && h == src->height) {
      for (size_t q = 0; q < (size_t)w * h; ++q) m.cells[q] = bytes[q * 4];
    } else {
      for (int y = 0; y < src->height; ++y)
        resample_mask_line(bytes + (size_t)y * src->width * 4, scratch + (size_t)y * w, src->width, w, 4, 1);
      for (int xx = 0; xx < w; ++xx) resample_mask_line(scratch + xx, m.cells + xx, src->height, h, w, w);
    }
    std::free(scratch);
    for (int j = 0; j < A; ++j) {
      BrushMaskPlane& t = s.turned[(size_t)i * A + j];
      // Height goes before width here, and the turned size comes back through the pointers.
      t.cells = rotate_sprite(m.cells, h, w, turn[(size_t)i * A + j], &t.height, &t.width);
      if (!t.cells) {
        say("malloc failure D\n");
        free_mask_tables(s);
        return 1;
      }
    }
  }
  return 0;
}
