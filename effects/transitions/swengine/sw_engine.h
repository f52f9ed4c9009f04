// SWTransitionEngine: one frame of a two-clip transition rendered with the
// software GL. Clip A becomes a texture on the effect's moving geometry,
// drawn over a background (a colour, transparency or clip B); 1 to 16
// jittered samples are averaged for anti-aliasing, and field modes render a
// second pass half a frame later into every other row.
//
// The page frame (page_frame set by the reader) takes three clips: A on the
// page's front, B on its back, C the "Clip" background. Both pages are
// textures filled in the effect's orientation.
//
// The GL draws into a buffer the engine owns; the output is written (halved
// to 15 bits) only when the passes ran. A frame the GL cannot render (no
// context or target for it, memory of the engine's or the GL's own that
// cannot be had) leaves the output alone and says why: the effect passes
// input A through with that line, and the frame counts as refused.
//
// Scene: the undisturbed frame is x 0..a, y 0..1 at z = 0 (a = width /
// height), y growing with the image rows, +z toward the viewer. GL window
// row k is image row k.
#pragma once

#include <cstdint>
#include <string>

#include "framework/controls.h"
#include "framework/plugin.h"
#include "framework/rgba_image.h"
#include "sw_gl.h"

class SWTransitionEngine;

// The engine's per-pixel passes over width x height RGBA buffers, rows
// spread over the processors.
// sums += buffer.
void add_sample_to_sums(const unsigned short* buffer, uint32_t* sums, int width, int height);
// out = (sums + n / 2) / n.
void average_of_sums(const uint32_t* sums, int n, unsigned short* out, int width, int height);
// Image rows = buffer >> 1 (16-bit GL samples to 15 bits).
void halve_into(const unsigned short* buffer, RgbaImage* image);

// The largest frame the GL renders: a side at most the viewport's, and its
// texture (the side's power of two) at most the GL's texture limit.
struct SWGLLimits {
  int max_texture = 0;
  int max_viewport[2] = {0, 0};
  bool fits(int width, int height) const;
  // The warning for a frame past them.
  std::string warning(int width, int height) const;
};
// The limits of the table in use, read once on a one-pixel buffer (again
// after another table is installed); false when the GL gives no table or
// no context to read them on.
bool sw_gl_limits(SWGLLimits* limits);

// What each transition supplies to the engine.
class SWTransitionHooks {
 public:
  virtual ~SWTransitionHooks() = default;
  // Fills the engine state from the control wrappers; first in every frame.
  virtual void read_transition_controls(SWTransitionEngine& engine) = 0;
  // Draws clip A's pieces for one sample. On entry the projection holds the
  // jittered perspective, the modelview maps scene coordinates, depth is
  // cleared to 1 with GL_LEQUAL testing and writes on, GL_NORMALIZE is on.
  // The hook specifies texture, material and light itself and leaves
  // texturing and lighting disabled.
  virtual void draw_transition_geometry(SWTransitionEngine& engine, float aspect, float progress,
                                        bool first_sample) {}
  // One sample after its background: by default the jittered perspective,
  // the camera, GL_NORMALIZE and draw_transition_geometry. Effects that
  // place their geometry otherwise (the pages) replace it.
  virtual void draw_sample(SWTransitionEngine& engine, float aspect, float progress, int sample);
  // Fills the frame's textures: by default clip A into the texture or, in
  // the page frame, clips A and B into the two in the orientation.
  virtual void fill_textures(SWTransitionEngine& engine);
  // The progress control ("Slide", "Turn"), read again half a frame later
  // for the second field.
  virtual FloatControlQ7& progress_control() = 0;
};


// The engine's state lives in the effect object (one per node), which binds
// its hooks at construction.
class SWTransitionEngine {
 public:
  explicit SWTransitionEngine(SWTransitionHooks* hooks) : hooks_(hooks) {}
  ~SWTransitionEngine();
  SWTransitionEngine(const SWTransitionEngine&) = delete;
  SWTransitionEngine& operator=(const SWTransitionEngine&) = delete;

  // ---- the frame
  // The memory a width x height frame takes with the engine's settings as
  // the hooks last read them: the engine's buffers and the GL's own;
  // kFrameBeyondReach past the GL's limits.
  double frame_memory(int width, int height) const;
  // The warning for a frame past the GL's limits ("" within them).
  std::string beyond_reach_line(int width, int height) const;
  // process_frame's work: binds the frame's images and renders into `out`
  // (nothing when the abort check reports a stop). False, with `out` left
  // alone and the line saying why in *refusal, for a frame the GL cannot
  // render: no GL library or context, no target of the frame's size, a
  // frame past the GL's limits, or memory that cannot be had (the engine's
  // buffers, the GL's own, or the GL reporting it ran out).
  // `clip_c` is the page frame's background clip.
  bool run_transition_frame(double time, const RgbaImage* clip_a, const RgbaImage* clip_b, RgbaImage* out,
                            const RgbaImage* clip_c, std::string* refusal);
  // The same for an effect's process_frame: a frame not rendered is input A
  // (`a`) passed through with the engine's line, counted as refused.
  void render_or_pass_through(double time, const ImageInput& a, const RgbaImage* clip_b, RgbaImage* out,
                              const RgbaImage* clip_c = nullptr);
  bool render_transition_frame(std::string* refusal);
  // One pass of n samples; its result is left in pass_result().
  void render_accumulated_samples(float aspect, float progress, int width, int height, bool accumulate);
  void draw_transition_background();
  void acc_perspective(double fovy, double aspect, double near_plane, double far_plane, double pixdx, double pixdy,
                       double eyedx, double eyedy, double focus);
  void acc_frustum(double left, double right, double bottom, double top, double near_plane, double far_plane,
                   double pixdx, double pixdy, double eyedx, double eyedy, double focus);
  void select_jitter_table(int samples_index);
  // Sets the texture size; null when the block cannot be had.
  unsigned short* alloc_texture_buffer(int width, int height);
  // The texels a sample the GL rounds a hair past the image's edge reads
  // (past its last column or row, and, the texture repeating, the texture's
  // last ones before its first) repeat the image's edge: never memory nobody
  // wrote.
  void pad_texture_edges(unsigned short* texels, int image_width, int image_height) const;
  // The image's texels, doubled, in `orientation`: 1 as it is, 2 rows
  // reversed, 3 columns reversed, 4 both; the edges padded.
  void fill_texture_oriented(const RgbaImage* image, unsigned short* texels);
  void copy_output_to_field_image(int width, int height);
  void interleave_field_lines(bool even_rows_from_first_pass, int width, int height);
  void halve_output();

  // ---- for geometry hooks
  // The jittered perspective of sample i (resets the modelview).
  void jittered_perspective(float aspect, int sample);
  // Frame centre on the view axis at the eye distance, the camera angles,
  // scene coordinates.
  void place_camera(float aspect);

  // How a hook's surface is set up; the defaults are the pieces' own.
  struct LitSurface {
    const unsigned short* texels = nullptr;  // null: the texture of clip A
    GLenum wrap = GL_REPEAT;
    GLenum shading = GL_FLAT;
    bool textured = true;
    bool local_viewer = false;
    const float* emission = nullptr;  // RGB; null: none sent
    const float* ambient = nullptr;   // RGB; null: the surface ambient
    float light_z_scale = 1;
    // A texture matrix: scaled, then shifted.
    bool texture_scaled = false;
    float texture_scale[2] = {1, 1}, texture_shift[2] = {0, 0};
  };
  // Texture (nearest, modulated), shading, material and light 0, with
  // texturing (unless not `textured`) and lighting enabled.
  void begin_lit_clip_texture(const LitSurface& surface);
  void begin_lit_clip_texture() { begin_lit_clip_texture(LitSurface()); }
  // Texturing and lighting off again; the geometry flushed.
  void end_lit_clip_texture();
  // 16-bit RGBA of the last pass: the GL buffer, which holds the average of
  // the samples once they are summed.
  const unsigned short* pass_result() const { return gl_buffer_; }

  // ---- state (zero until the first frame)
  int output_width = 0, output_height = 0;
  int texture_width = 0, texture_height = 0;
  unsigned short* texture = nullptr;
  const RgbaImage* clip_a = nullptr;
  const RgbaImage* clip_b = nullptr;
  const RgbaImage* clip_c = nullptr;
  // The page frame: the back page's texture (clip B).
  unsigned short* back_texture = nullptr;
  bool page_frame = false;
  int orientation = 1;
  RgbaImage* output_image = nullptr;
  RgbaImage* field_image = nullptr;
  double frame_time = 0;

  // Camera: degrees, scene units.
  float field_of_view = 0, near_plane = 0, eye_distance = 0, far_plane = 0;
  float camera_angle_x = 0, camera_angle_y = 0, camera_angle_z = 0;
  // Sampling: the control's index (1..10), the count and offsets it gives.
  int samples_index = 0;
  int sample_count = 0;
  const float* jitter_x = nullptr;
  const float* jitter_y = nullptr;
  // 1 frame, 2 fields odd rows first in time, 3 fields even rows first.
  int field_mode = 0;
  // 1 colour, 2 transparent, 3 clip.
  int background_mode = 0;
  float background[3] = {0, 0, 0};
  float surface_ambient[3] = {0, 0, 0}, surface_diffuse[3] = {0, 0, 0}, surface_specular[3] = {0, 0, 0};
  float shininess = 0;
  float light_ambient[3] = {0, 0, 0}, light_diffuse[3] = {0, 0, 0}, light_specular[3] = {0, 0, 0};
  float light_position[3] = {0, 0, 0};
  // The strip transitions' parameters.
  int direction = 0, strip_count = 0, seed = 0;
  float vary = 0;

  // The GL table while a frame renders.
  const SWTransitionGL* gl = nullptr;

 private:
  void release_frame_memory();
  // Whether the blocks the GL takes of its own for the frame (see
  // sw_engine.cpp) can be had beside the engine's: had and given back at
  // once, before the context is made.
  bool gl_has_room(int width, int height) const;

  SWTransitionHooks* hooks_;

  unsigned short* gl_buffer_ = nullptr;  // width x height x 4, the GL's colour buffer
  uint32_t* sums_ = nullptr;             // width x height x 4, while samples accumulate
  unsigned short* field_pixels_ = nullptr;
  bool accumulate_ = false;
};

// The frame memory of an effect over the engine: its settings read from the
// controls, then the engine's estimate.
inline double transition_frame_memory(SWTransitionHooks& hooks, SWTransitionEngine& engine, int width,
                                      int height) {
  hooks.read_transition_controls(engine);
  return engine.frame_memory(width, height);
}
