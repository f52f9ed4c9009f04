// FilmStyle's shutter and television transfer: whole film frames rebuilt
// from the torn frames of 2:3 pulldown before the look, torn again after
// it, fields blended, the cadence searched for, and earlier frames averaged
// in as a long shutter would.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "FilmStyle.h"
#include "effects/film/film_grade_group.h"

namespace filmstyle {

// Position 1 is frame 0, 5, 10 and so on. With first_torn 1, c0 is 2, so frames 5 and 6 get phases
// 2 and 3. With first_torn 5, c0 is -2 + 5 = 3, so frame 5 gets phase 3 and frame 9 phase 2. The
// sum is made in long long so that a large m cannot overflow.
int cadence_phase(int m, int first_torn) {
  int c0 = 3 - first_torn;
  if (c0 < 0) c0 += 5;
  return (int)(((long long)c0 + m) % 5);
}

void blend_fields(const RgbaImage* src, RgbaImage* dst) {
  const int W = src->width, H = src->height;
  // A single row has no neighbour to blend with.
  if (H < 2) {
    dst->copy_from(*src);
    return;
  }
  const int n = 4 * W;
  // dst must be a different image from src, since every row reads neighbours that another range
  // may already have written.
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const uint16_t* s = src->rows[y];
      uint16_t* d = dst->rows[y];
      if (y == 0 || y == H - 1) {
        const uint16_t* other = src->rows[y == 0 ? 1 : H - 2];
        for (int i = 0; i < n; ++i) d[i] = (uint16_t)((s[i] + other[i]) >> 1);
      } else {
        const uint16_t* below = src->rows[y - 1];
        const uint16_t* above = src->rows[y + 1];
        // The two halves are cut off separately, so a flat area of 101 becomes 50 + 50 = 100.
        for (int i = 0; i < n; ++i) d[i] = (uint16_t)((s[i] >> 1) + ((above[i] + below[i]) >> 2));
      }
    }
  });
}

void copy_field_rows(const RgbaImage* src, RgbaImage* dst, int first_row) {
  const size_t bytes = (size_t)src->width * sizeof(RgbaPixel);
  // Rows of the other field keep what dst held, which lets two calls with first rows 0 and 1 weave
  // a frame from two pictures.
  for (int y = first_row; y < src->height; y += 2) std::memcpy(dst->rows[y], src->rows[y], bytes);
}

float field_comb_measure(const RgbaImage* image) {
  const int W = image->width, H = image->height;
  // The last row of an odd height has no partner and is left out.
  const int pairs = H / 2;
  if (pairs < 1) return 0;
  // Each pair's sum on its own, then the pairs in order: the same total on
  // any number of processors.
  std::vector<float> sums((size_t)pairs);
  run_rows_fn(pairs, [&](int first, int last) {
    for (int k = first; k <= last; ++k) {
      const uint16_t* a = image->rows[2 * k];
      const uint16_t* b = image->rows[2 * k + 1];
      float sum = 0;
      for (int x = 0; x < W; ++x) {
        int most = 0;
        for (int c = 0; c < 4; ++c) most = std::max(most, std::abs((int)a[4 * x + c] - (int)b[4 * x + c]));
        sum += (float)most;
      }
      sums[(size_t)k] = sum;
    }
  });
  float total = 0;
  for (float s : sums) total += s;
  return total;
}

int pulldown_from_measures(const float measures[5]) {
  float v[5];
  std::copy(measures, measures + 5, v);
  const float lo = *std::min_element(v, v + 5), hi = *std::max_element(v, v + 5);
  // Scaling to 0..1 makes the test independent of picture content: 10, 90, 100, 12, 11 sets bits 1
  // and 2, pattern 6, position 2. Equal measures skip the division and give pattern 0 or 31,
  // neither of which is a cadence.
  if (hi - lo > 0)
    for (float& x : v) x = (x - lo) / (hi - lo);
  int pattern = 0;
  for (int j = 0; j < 5; ++j)
    if (v[j] > 0.5f) pattern |= 1 << j;
  switch (pattern) {
    case 3: return 1;   // frames 5 and 6 torn
    case 6: return 2;
    case 12: return 3;
    case 24: return 4;
    // The torn pair wraps round the end of the five frames.
    case 17: return 5;  // frames 5 and 9
    default: return 0;
  }
}

}  // namespace filmstyle

using namespace filmstyle;

namespace {

RgbaImage* cleared_work_image(std::unique_ptr<RgbaImage>& slot, int w, int h) {
  RgbaImage* img = work_image(slot, w, h);
  if (!img) throw std::bad_alloc();
  // A work image may still hold an earlier picture, and rebuild_ntsc_frame can return the scratch
  // image unwritten.
  img->clear();
  return img;
}

}  // namespace

int FilmStyle::clamp_frame(long frame) const {
  // With a length of 5, frame -2 becomes 0 and frame 7 becomes 4.
  return (int)std::min(std::max(frame, 0L), (long)length_ - 1);
}

bool FilmStyle::fetch_frame(int frame, RgbaImage* dest) {
  if (fetch_frame_or_pass(input[0], (double)frame, &dest, input[0], output.image, "FilmStyle", "the input"))
    return true;
  // video_pass returns only an image, so its callers learn of a failed fetch by testing this
  // field.
  unfetched_ = frame;
  return false;
}

// m sets the phase, while current decides which frame comes next. They differ before the start of
// the clip: for current = -2, m is 0 and the next frame is clamped to 0, so both fields come from
// frame 0. The result may be the shared scratch image, to be used before the next call.
const RgbaImage* FilmStyle::rebuild_ntsc_frame(int m, long current, const RgbaImage* picture) {
  RgbaImage* S = scratch_.get();
  const int phase = cadence_phase(m, torn_);
  if (phase < 0) return S;  // left as it is
  if (phase != 2 && phase != 3) return picture;
  // One field of this frame and the other of the next make the film frame.
  const int p = field_ == 2 ? 1 : 0;
  copy_field_rows(picture, S, p);
  if (!fetch_frame(clamp_frame(current + 1), next_.get())) return S;  // the frame ends there
  copy_field_rows(next_.get(), S, 1 - p);
  return S;
}

const RgbaImage* FilmStyle::video_pass(int frame, long current, const RgbaImage* picture) {
  // NTSC frames are not blended here, even with blending on; retelecine_ntsc does that after
  // tearing.
  if (video_ == kNtsc) return rebuild_ntsc_frame(frame, current, picture);
  if ((video_ == kPal || video_ == kFields) && blend_) {
    filmstyle::blend_fields(picture, scratch_.get());
    return scratch_.get();
  }
  return picture;
}

void FilmStyle::apply_shutter_and_video() {
  float total = 0;
  for (float w : weights_) total += w;
  const bool shutter = total > 0.009f;
  if (video_ == kFrames && !shutter) return;
  const int W = A->width, H = A->height;
  RgbaImage* S = cleared_work_image(scratch_, W, H);
  cleared_work_image(next_, W, H);
  const RgbaImage* filmed = video_pass(frame_, frame_, A);
  if (unfetched_ >= 0) return;
  // The result has to end up in A, and the loop below reuses the scratch image.
  if (filmed != A) A->copy_from(*filmed);
  if (!shutter) return;
  RgbaImage* F = cleared_work_image(fetched_, W, H);
  make_planes();
  float* plane[3] = {planes_[0].data(), planes_[1].data(), planes_[2].data()};
  // The current frame once by itself, then again with each weight.
  auto accumulate = [&](const RgbaImage* picture, float w, bool first_frame) {
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        const RgbaPixel* s = picture->row(y);
        const size_t row = (size_t)y * W;
        float* r = plane[0] + row;
        float* g = plane[1] + row;
        float* b = plane[2] + row;
        for (int x = 0; x < W; ++x) {
          // The first pass assigns instead of adding, because the planes are members that may hold
          // values from other work.
          if (first_frame) {
            r[x] = (float)s[x].r;
            g[x] = (float)s[x].g;
            b[x] = (float)s[x].b;
          } else {
            r[x] += (float)s[x].r * w;
            g[x] += (float)s[x].g * w;
            b[x] += (float)s[x].b * w;
          }
        }
      }
    });
  };
  accumulate(A, 1, true);
  for (int k = 0; k < 7; ++k) {
    const float w = weights_[k];
    if (!(w > 0.009f)) continue;
    const long i = (long)frame_ - k;
    // Frames before the start are replaced by frame 0 and still count with their weight, so the
    // divisor below stays right.
    if (!fetch_frame(clamp_frame(i), F)) return;
    const RgbaImage* filmed_i = video_pass(clamp_frame(i), i, F);
    if (unfetched_ >= 0) return;
    accumulate(filmed_i, w, false);
  }
  // The extra 1 is the current frame's own pass. With weights 0.5 and 0.5, a current value of 1000
  // and an earlier one of 500 sum to 1000 + 500 + 250 = 1750, and 1750 / 2 = 875.
  const float f = 1.0f / (total + 1.0f);
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* s = S->row(y);
      const size_t row = (size_t)y * W;
      for (int x = 0; x < W; ++x) {
        s[x].r = (uint16_t)std::min((int)(plane[0][row + x] * f), 32767);
        s[x].g = (uint16_t)std::min((int)(plane[1][row + x] * f), 32767);
        s[x].b = (uint16_t)std::min((int)(plane[2][row + x] * f), 32767);
      }
    }
  });
  A->copy_from(*S);
}

void FilmStyle::retelecine_ntsc(int n) {
  RgbaImage* F = work_image(fetched_, B->width, B->height);
  if (!F) throw std::bad_alloc();
  // The whole render is saved before B is torn or blended, since the next frame needs its
  // untouched rows.
  F->copy_from(*B);
  // Only when frames are rendered in sequence does previous hold the frame just before this one.
  if ((long)n == (long)last_assembled + 1) {
    std::fputs("Assembling...\n", stdout);
    std::fflush(stdout);
    // The field that came from the next video frame is put back from the
    // render of the frame before. Before any frame was rendered there is
    // none: the frame stays whole.
    const int phase = cadence_phase(n, torn_);
    // These are the rows rebuild_ntsc_frame took from the following frame, 1 - p there, so both
    // must choose the field alike.
    if ((phase == 2 || phase == 3) && previous_written) copy_field_rows(previous.get(), B, field_ == 2 ? 0 : 1);
  }
  // Swapping hands the saved copy over without copying pixels; the old previous image becomes the
  // next fetch buffer.
  std::swap(previous, fetched_);
  previous_written = true;
  last_assembled = n;
  if (blend_) {
    RgbaImage* blended = work_image(search_, B->width, B->height);
    if (!blended) throw std::bad_alloc();
    filmstyle::blend_fields(B, blended);
    B->copy_from(*blended);
  }
}

int FilmStyle::find_pulldown_phase() {
  RgbaImage* s = work_image(search_, input[0].image->width, input[0].image->height);
  if (!s) throw std::bad_alloc();
  float v[5];
  for (int j = 0; j < 5; ++j) {
    // Frame 5 stands at position 1 of the cycle, so index j corresponds to position j + 1. In a
    // clip shorter than ten frames the last one is measured repeatedly.
    if (!fetch_frame(clamp_frame(j + 5), s)) return 3;  // not used: the frame ends
    v[j] = field_comb_measure(s);
  }
  const int t = pulldown_from_measures(v);
  if (t) return t;
  // Position 3 is a fallback that keeps the setting within 1 to 5, not a detected result.
  msgwarn("Failed to automatically find NTSC 2:3 sequence.");
  return 3;
}
