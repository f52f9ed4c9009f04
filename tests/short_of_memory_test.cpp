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
const PluginDescriptor& zephrons_descriptor_MoBlur();
const PluginDescriptor& zephrons_descriptor_SlowMo();
const PluginDescriptor& zephrons_descriptor_Swipe();
const PluginDescriptor& zephrons_descriptor_TVWall();
const PluginDescriptor& zephrons_descriptor_Burn();
const PluginDescriptor& zephrons_descriptor_Flock();
const PluginDescriptor& zephrons_descriptor_FilmStyle();
const PluginDescriptor& zephrons_descriptor_Defocus();
const PluginDescriptor& zephrons_descriptor_VGaussian();
const PluginDescriptor& zephrons_descriptor_Smudge();
const PluginDescriptor& zephrons_descriptor_Merge();
const PluginDescriptor& zephrons_descriptor_Grainy();
const PluginDescriptor& zephrons_descriptor_Movie();
const PluginDescriptor& zephrons_descriptor_RemGrain2();
const PluginDescriptor& zephrons_descriptor_Beams();
const PluginDescriptor& zephrons_descriptor_EdgeGlow();
const PluginDescriptor& zephrons_descriptor_ZoneGlow();
const PluginDescriptor& zephrons_descriptor_Neon();
const PluginDescriptor& zephrons_descriptor_Luna();
const PluginDescriptor& zephrons_descriptor_Watery();
const PluginDescriptor& zephrons_descriptor_Numbers();
const PluginDescriptor& zephrons_descriptor_NightVision();
const PluginDescriptor& zephrons_descriptor_TV();
const PluginDescriptor& zephrons_descriptor_TVSnow();
const PluginDescriptor& zephrons_descriptor_Thermo();
const PluginDescriptor& zephrons_descriptor_InfraRed();
const PluginDescriptor& zephrons_descriptor_RainDrops();
const PluginDescriptor& zephrons_descriptor_Plane();
const PluginDescriptor& zephrons_descriptor_PixFly();
const PluginDescriptor& zephrons_descriptor_Texture();
const PluginDescriptor& zephrons_descriptor_Brush();
const PluginDescriptor& zephrons_descriptor_SimpleRays();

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
  // The line; a "%d" in it names frame t + frame_shift, or named_frame
  // where that is not negative.
  const char* line;
  int frame_shift = 0;
  int named_frame = -1;
  // The frames that cannot be had are `step` and 2 x step.
  int step = 1;
  // Frame 0 is input A by the effect's own arithmetic (no motion before
  // the first frame, a source frame shown whole).
  bool first_is_a = false;
  // Texts by host control index.
  std::vector<std::pair<int, std::string>> texts = {};
};

std::string line_at(const Case& c, int t) {
  std::string line = c.line;
  const size_t at = line.find("%d");
  if (at != std::string::npos)
    line.replace(at, 2, std::to_string(c.named_frame >= 0 ? c.named_frame : t + c.frame_shift));
  return line;
}

const std::string kStocks = std::string(ZEPHRONS_SOURCE_DIR) + "/effects/film/FilmStyle/data/";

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
      // The motion from frame t - 1.
      {"MoBlur fetch", zephrons_descriptor_MoBlur, 320, 180, {{"Apply Motion", 1}}, 0,
       "MoBlur: frame %d of the input could not be fetched; the input is passed through.", -1, -1, 1, true},
      // Half as fast: frame 1 lies half way from source frame 0 to 1, frame
      // 2 on source frame 1; source frame n is fetched first.
      {"SlowMo fetch", zephrons_descriptor_SlowMo, 320, 180, {{"Process", 1}, {"Times Longer", 2}}, 0,
       "SlowMo: frame %d of input A could not be fetched; the input is passed through.", -1, -1, 1, true},
      {"Swipe fetch", zephrons_descriptor_Swipe, 320, 180, {{"Slip End Cli", 1}, {"Move", 50}}, 0,
       "Swipe: frame %d of input B could not be fetched; the input is passed through.", 1},
      {"TVWall fetch", zephrons_descriptor_TVWall, 320, 180, {}, 0,
       "TVWall: frame %d of clip 1 could not be fetched; the input is passed through."},
      // A burning frame that does not follow the last one rendered renders
      // the burn from frame "Burn Starts" - 2 = 0 again.
      {"Burn fetch", zephrons_descriptor_Burn, 320, 180, {{"Burn", 1}, {"Burn Starts", 2}, {"Brightness", 90}}, 0,
       "Burn: frame %d of the input could not be fetched; the input is passed through.", 0, 0, 5},
      // Every boid's cycle holds one frame, frame 0 of input B.
      {"Flock fetch", zephrons_descriptor_Flock, 320, 180,
       {{"Render Mode: %s", 0}, {"Shape: %s", 6}, {"Texturing Cy", 1}, {"Frames in Cy", 1}}, 0,
       "Flock: frame %d of input B could not be fetched for the textures; the input passes through.", 0, 0},
      // A blur's line buffers (rows of 4096 samples, 16 at a time, 524,288
      // bytes and more) do not fit where the images of 4096 x 8 (262,144
      // bytes) do. The trail starts from input A; Beams, EdgeGlow and
      // ZoneGlow add nothing to this noise with room.
      {"Defocus blur", zephrons_descriptor_Defocus, 4096, 8, {}, 400 << 10,
       "Defocus: not enough memory for the blur; the input is passed through."},
      {"VGaussian blur", zephrons_descriptor_VGaussian, 4096, 8, {}, 400 << 10,
       "VGaussian: not enough memory for the blur; the input is passed through."},
      {"Smudge blur", zephrons_descriptor_Smudge, 4096, 8, {}, 400 << 10,
       "Smudge: not enough memory for the blur; the input is passed through."},
      {"Merge trail", zephrons_descriptor_Merge, 4096, 8, {{"Blurring", 10}}, 400 << 10,
       "Merge: not enough memory for the trail's blur; the input is passed through.", 0, -1, 1, true},
      {"Grainy defocus", zephrons_descriptor_Grainy, 4096, 8, {{"Defocus", 1}}, 400 << 10,
       "Grainy: not enough memory for the defocus; the input is passed through."},
      {"Movie defocus", zephrons_descriptor_Movie, 4096, 8, {{"Defocus", 1}}, 400 << 10,
       "Movie: not enough memory for the defocus; the input is passed through."},
      {"RemGrain2 blur", zephrons_descriptor_RemGrain2, 4096, 8, {}, 400 << 10,
       "RemGrain2: not enough memory for the blur; input A is passed through."},
      {"Beams edges", zephrons_descriptor_Beams, 4096, 8, {}, 400 << 10,
       "Beams: not enough memory for the beam images; the input is passed through.", 0, -1, 1, true},
      {"EdgeGlow blur", zephrons_descriptor_EdgeGlow, 4096, 8, {}, 400 << 10,
       "EdgeGlow: not enough memory for the blur; the input is passed through.", 0, -1, 1, true},
      {"ZoneGlow blur", zephrons_descriptor_ZoneGlow, 4096, 8, {}, 400 << 10,
       "ZoneGlow: not enough memory for the blur; the input is passed through.", 0, -1, 1, true},
      {"Neon halo", zephrons_descriptor_Neon, 4096, 8, {}, 400 << 10,
       "Neon: not enough memory for the halo; the input is passed through."},
      {"Luna glow", zephrons_descriptor_Luna, 4096, 8, {}, 400 << 10,
       "Luna: not enough memory for the glow; the input is passed through."},
      {"Watery softening", zephrons_descriptor_Watery, 4096, 8, {{"Soften", 1}}, 400 << 10,
       "Watery: not enough memory for the softening; the input is passed through."},
      {"Numbers softening", zephrons_descriptor_Numbers, 4096, 8, {}, 400 << 10,
       "Numbers: not enough memory for this frame; the input passes through."},
      {"NightVision defocus", zephrons_descriptor_NightVision, 4096, 8, {{"Do Defocus", 1}}, 400 << 10,
       "NightVision: not enough memory for the defocus; input A is passed through."},
      {"TV snow", zephrons_descriptor_TV, 4096, 8, {}, 400 << 10,
       "TV: not enough memory for the snow; input A is passed through."},
      {"TVSnow fuzz", zephrons_descriptor_TVSnow, 4096, 8, {{"Fuzzy Snow", 2}}, 400 << 10,
       "TVSnow: not enough memory for the fuzz; input A is passed through."},
      {"Thermo softening", zephrons_descriptor_Thermo, 4096, 8, {}, 400 << 10,
       "Thermo: not enough memory for the softening; input A is passed through."},
      {"InfraRed softening", zephrons_descriptor_InfraRed, 4096, 8, {}, 400 << 10,
       "InfraRed: not enough memory for the softening; input A is passed through."},
      {"RainDrops steam", zephrons_descriptor_RainDrops, 4096, 8, {{"Steamy Glass", 1}}, 400 << 10,
       "RainDrops: not enough memory for the steam; input A is passed through."},
      {"Plane grid", zephrons_descriptor_Plane, 320, 180, {{"Top Left_X", 0.2}}, 64 << 10,
       "Plane: not enough memory for the sampling grid; the input is passed through."},
      {"PixFly time matte", zephrons_descriptor_PixFly, 320, 180, {}, 64 << 10,
       "PixFly: not enough memory for the time matte; the input is passed through."},
      {"Texture colour keys", zephrons_descriptor_Texture, 320, 180, {}, 64 << 10,
       "Texture: not enough memory for the colour keys; the input is passed through."},
      {"Brush direction blur", zephrons_descriptor_Brush, 4096, 8, {}, 400 << 10,
       "Brush: cannot allocate the blur of the direction picture; input A is passed through."},
      {"SimpleRays blur", zephrons_descriptor_SimpleRays, 4096, 8, {{"Blur", 5}}, 400 << 10,
       "SimpleRays: not enough memory for the blur; the input is passed through."},
      // The shutter's first weight takes frame t again from the host.
      {"FilmStyle fetch", zephrons_descriptor_FilmStyle, 320, 180, {{"T - 1 %", 50}}, 0,
       "FilmStyle: frame %d of the input could not be fetched; the input is passed through.", 0, -1, 1, false,
       {{3, kStocks + "kodak_5279_neg.dat"}, {5, kStocks + "kodak_5386_print.dat"}}},
  };
}

// Frame 0 renders with room; frames 1 and 2 (or the row's step and twice
// it) cannot be had: each is input A after the frame road, counted as
// refused, with the row's line (once a frame, or once while the cause
// lasts), alike on one thread and four.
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
      for (const auto& text : c.texts) {
        CWidget* w = h.node()->control(text.first);
        ControlValue v;
        v.text = text.second;
        w->set_static(v);
        h.node()->notify_control_changed(w, 1, 0);
      }
      FailingClip clip;
      ASSERT_EQ(render_clips(h, {&clip}, 0), 1);
      EXPECT_EQ(is_input_a(h), c.first_is_a) << "rendered with room";
      ASSERT_EQ(h.node()->refused_frames, 0);
      WarningLines warnings;
      for (int k : {1, 2}) {
        const int t = k * c.step;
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
        EXPECT_EQ(h.node()->refused_frames, k);
        EXPECT_TRUE(is_input_a(h));
        // The first such frame says its line; the next says it again, or
        // nothing for a cause told already.
        const std::vector<std::string> lines(warnings.lines.begin() + said, warnings.lines.end());
        if (k == 1 || !lines.empty()) {
          EXPECT_EQ(lines, std::vector<std::string>{line_at(c, t)});
        }
      }
    }
  }
}

}  // namespace
