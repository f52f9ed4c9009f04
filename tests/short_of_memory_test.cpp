// Effects that run short of memory for a frame, or cannot have a frame of
// their input fetched at another time, pass input A through with one line
// and count the frame as refused: never an empty frame reported as rendered.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "failing_allocator.h"
#include "generated_clip.h"
#include "host_pixels.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_Pool();
const PluginDescriptor& zephrons_descriptor_Puddle();
const PluginDescriptor& zephrons_descriptor_Ripple3D();
const PluginDescriptor& zephrons_descriptor_Smear();
const PluginDescriptor& zephrons_descriptor_Displace();
const PluginDescriptor& zephrons_descriptor_ColourCopy();
const PluginDescriptor& zephrons_descriptor_Glow();
const PluginDescriptor& zephrons_descriptor_Strobe();
const PluginDescriptor& zephrons_descriptor_Flare();
const PluginDescriptor& zephrons_descriptor_TimeSlice();

namespace {

// Frame k of the input: seeded noise, another for every frame.
void noise_frame(int k, _image_str* img) {
  uint32_t seed = 7919u * (uint32_t)(k + 1);
  const int ch = img->channels;
  for (size_t i = 0, n = (size_t)img->width * img->height * ch; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    img->data[i] = host16((int)(seed >> 17));
  }
}

// A clip whose reads fail while `failing` is set, as when the host cannot
// supply a frame (its file cannot be decoded, or memory runs out).
class FailingClip : public GeneratedClip {
 public:
  FailingClip() : GeneratedClip(30, noise_frame) {}
  bool read_frame(double time, _image_str* img) override { return !failing && GeneratedClip::read_frame(time, img); }
  bool failing = false;
};

// The output is input A after the frame road's trip to 15 bits and back.
::testing::AssertionResult is_input_a(EffectHarness& h) {
  const _image_str* o = h.output().img;
  const size_t n = (size_t)o->width * o->height * o->channels;
  for (size_t i = 0; i < n; ++i) {
    const unsigned short a = h.input(0).img->data[i];
    if (o->data[i] != host16(a >> 1))
      return ::testing::AssertionFailure() << "sample " << i << " is " << o->data[i] << ", input A's "
                                           << host16(a >> 1);
  }
  return ::testing::AssertionSuccess();
}

struct Case {
  const char* label;
  const PluginDescriptor& (*effect)();
  int width, height;
  std::vector<std::pair<std::string, double>> settings;
  // Blocks of this many bytes or more fail while the frames render; 0: the
  // clip's reads fail instead (every fetch of a frame at another time).
  size_t fail_from;
  // The line; a "%d" in it names frame t + frame_shift.
  const char* line;
  int frame_shift = 0;
};

std::string line_at(const Case& c, int t) {
  std::string line = c.line;
  const size_t at = line.find("%d");
  if (at != std::string::npos) line.replace(at, 2, std::to_string(t + c.frame_shift));
  return line;
}

// What fails first, frames 320 x 180: an image 460,800 bytes, a float
// plane 230,400, the pyramid's base 460,800; the sizes of the tables and
// line buffers are given where a row is set between them.
std::vector<Case> cases() {
  return {
      // The water surface: its pyramid, after Pool's fill of the output.
      {"Pool", zephrons_descriptor_Pool, 320, 180, {}, 64 << 10,
       "Water: not enough memory for the frame; the source is passed through."},
      {"Ripple3D", zephrons_descriptor_Ripple3D, 320, 180, {}, 64 << 10,
       "Water: not enough memory for the frame; the source is passed through."},
      // The ripple heights (a float plane) come before the surface.
      {"Puddle", zephrons_descriptor_Puddle, 320, 180, {}, 128 << 10,
       "Rain: not enough memory for the ripple heights; the source is passed through."},
      {"Smear", zephrons_descriptor_Smear, 320, 180, {}, 64 << 10,
       "Smear: not enough memory for the map; the source is passed through."},
      {"Displace map", zephrons_descriptor_Displace, 320, 180, {}, 64 << 10,
       "Displace: not enough memory for the displacement map; the source is passed through."},
      // The map's two float planes fit, the pyramid's base does not.
      {"Displace pyramid", zephrons_descriptor_Displace, 320, 180, {}, 300 << 10,
       "Displace: not enough memory for the source pyramid; the source is passed through."},
      {"ColourCopy images", zephrons_descriptor_ColourCopy, 320, 180, {{"Red Slip", 5}}, 64 << 10,
       "ColourCopy: not enough memory for the frames; the input is passed through."},
      {"ColourCopy fetch", zephrons_descriptor_ColourCopy, 320, 180, {{"Red Slip", 5}}, 0,
       "ColourCopy: frame %d of input 1 could not be fetched; the input is passed through.", 5},
      {"Glow images", zephrons_descriptor_Glow, 320, 180, {}, 64 << 10,
       "Glow: not enough memory for the glow images; the input is passed through."},
      // 4096 x 8: the images are 262,144 bytes, each row's line buffer of
      // the blur (sigma 20.53, 72 samples of run-in) 16 x 4168 doubles,
      // 533,504 bytes.
      {"Glow blur", zephrons_descriptor_Glow, 4096, 8, {}, 400 << 10,
       "Glow: not enough memory for the blur; the input is passed through."},
      {"Strobe buffer", zephrons_descriptor_Strobe, 320, 180, {{"Front Gain", 1.5}}, 64 << 10,
       "Strobe: not enough memory for the frame buffer; the input is passed through."},
      {"Strobe fetch", zephrons_descriptor_Strobe, 320, 180, {{"Front Gain", 1.5}}, 0,
       "Strobe: frame %d of the front clip could not be fetched; the input is passed through."},
      // The light map at the defaults; the flare's tables and planes with
      // it off.
      {"Flare light map", zephrons_descriptor_Flare, 320, 180, {}, 64 << 10,
       "Flare: not enough memory for the light map; the input is passed through."},
      {"Flare", zephrons_descriptor_Flare, 320, 180, {{"Light Map On", 0}}, 64 << 10,
       "Flare: not enough memory for the flare; the input is passed through."},
      {"TimeSlice buffer", zephrons_descriptor_TimeSlice, 320, 180, {}, 64 << 10,
       "TimeSlice: not enough memory for the frame buffer; the input is passed through."},
      // The first slices of frame t take frame t: t - 24 + k, below 0 for
      // them, is held at 0, then the base t is added. It is the first
      // fetched.
      {"TimeSlice fetch", zephrons_descriptor_TimeSlice, 320, 180, {}, 0,
       "TimeSlice: frame %d of the input could not be fetched; the input is passed through."},
  };
}

// Frame 0 renders with room; frames 1 and 2 cannot be had: each is input A
// after the frame road, counted as refused, with the row's line (once a
// frame, or once while the cause lasts), alike on one thread and four.
TEST(ShortOfMemory, EffectsPassInputAThroughWithOneLineOnAnyThreadCount) {
  for (const Case& c : cases()) {
#ifndef FAILING_ALLOCATOR
    if (c.fail_from) continue;  // the sanitizers own the allocator
#endif
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << c.label << ", " << threads << " threads");
      ThreadsGuard g(threads);
      EffectHarness h(c.effect(), c.width, c.height);
      for (const auto& s : c.settings) {
        if (h.control(s.first)->kind() == CK_BOOLEAN) {
          h.set_bool(s.first, s.second != 0);
        } else {
          h.set_number(s.first, s.second);
        }
      }
      FailingClip clip;
      ASSERT_EQ(render_clips(h, {&clip}, 0), 1);
      EXPECT_FALSE(is_input_a(h)) << "rendered with room";
      ASSERT_EQ(h.node()->refused_frames, 0);
      WarningLines warnings;
      for (int t : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "frame " << t);
        const size_t said = warnings.lines.size();
        for (int i = 0; i < 4; ++i) h.node()->host_set_input(i, i ? nullptr : &clip);
        for (int i = 1; i < 4; ++i) h.drop_input(i);
        clip.read_frame(t, h.input(0).img);
        int rendered = 0;
        clip.failing = c.fail_from == 0;
        {
#ifdef FAILING_ALLOCATOR
          FailingBlocks fail(c.fail_from);
#endif
          rendered = h.render(t);
        }
        clip.failing = false;
        ASSERT_EQ(rendered, 1);
        EXPECT_EQ(h.node()->refused_frames, t);
        EXPECT_TRUE(is_input_a(h));
        // The first such frame says its line; the next says it again, or
        // nothing for a cause told already.
        const std::vector<std::string> lines(warnings.lines.begin() + said, warnings.lines.end());
        if (t == 1 || !lines.empty()) {
          EXPECT_EQ(lines, std::vector<std::string>{line_at(c, t)});
        }
      }
    }
  }
}

}  // namespace
