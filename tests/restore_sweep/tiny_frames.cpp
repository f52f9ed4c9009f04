// Tiny frames, every plug-in: a fresh node renders its first frame from
// photographs (input A chelsea.png, B coffee.png, C and D astronaut.png) at
// sizes one or two pixels across, a few pixels, 16 by 9 and 16384 long: at
// its defaults and, for the transitions, with the progress ("Turn",
// "Slide") half way, where the clips' pieces are in motion; then at every
// other choice of each of its option lists and with each of its check boxes
// flipped from its default, one at a time with the rest at their defaults,
// over the sizes of kChoiceSizes. A frame whose colour is all zero fails,
// with or without a warning: a frame an effect cannot render passes input A
// through with one line. The cases where black
// is what the effect's own arithmetic gives on such a frame are kept in a
// table, each with its reason; a kept case that is no longer black fails
// too, so the table stays true.
//
// Each photograph is brought to each size once, by the frame road's own
// rescale (the samples the road gives a frame of another size), and handed
// over at the output's size.
//
// One process takes a share of the plug-ins: tiny_frames K N renders those
// whose place in the sorted list is K modulo N, the PostScript effects left
// out; tiny_frames service renders those with a PsRasterService of its own
// (without one each frame waits a minute for it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/plugin.h"
#include "fxnode.h"
#include "image_io.h"
#include "plugin_sweep.h"
#include "psraster_service.h"

namespace {

const int kSizes[][2] = {{1, 1},  {1, 2},  {2, 1},  {2, 2},  {3, 3},     {4, 4},    {1, 64},
                         {64, 1}, {2, 64}, {64, 2}, {16, 9}, {9, 16}, {16384, 1}, {1, 16384}};
// The sizes each option choice and check box is rendered at: one and two
// pixels across each way, 2 x 2, and a small frame, where every black frame
// of the choices was found at first over all the sizes above (the
// 16384-long sizes found none the others did not, at a third of the time).
const char* const kChoiceSizes = "1x1 2x1 2x2 1x64 64x1 2x64 64x2 16x9";

// How a plug-in renders: at its defaults, with its progress half way, with
// one option list at a choice other than its default, or with one check box
// flipped from its default.
enum Setting { kDefaults, kHalfWay, kChoice, kCheckBox };

// A plug-in file, a setting (for kChoice the option list's name and the
// choice's, for kCheckBox the check box's name and "on" or "off", the value
// it is flipped to; several names separated by "|", or "*" for every one)
// and the sizes ("WxH" separated by spaces, or "*" for every size).
struct Case {
  const char* plugin;
  Setting setting;
  const char* option;
  const char* choice;
  const char* sizes;
  const char* why;
};

// Reasons that hold at the defaults, option choices and check boxes alike.
const char* const kMandelbrotEdge =
    "pixel (c, r) stands for re = -2 + 4c / W, im = -2 + 4r / H: a frame one pixel wide (high) holds only "
    "re = -2 (im = -2), where every point has |z| >= 2 and takes colour entry 0, black; on a 2x2 frame the "
    "fourth pixel is re = im = 0, inside the set, which is black too";
const char* const kFanBorder =
    "the fan's texture makes the image's first column and last row a transparent border: a frame one pixel "
    "wide or high is all border, so the open fan shows the black background";
const char* const kTraceFlat =
    "no contour at level 50 crosses these pixels of the photograph (a 1x1 frame is flat, and a flat picture "
    "has no lines); other levels draw lines there";
const char* const kFlatPixel = "a single pixel is a flat picture: its edge value is 0, and the Edges style gives black";
const char* const kTwoSamples =
    "the two samples are offset by (0.25, 0.75) and (0.75, 0.25) pixels, offsets in 0 to 1 that are not "
    "centred on the pixel: on a 1x1 frame each reads the scene 0.75 pixel from the pixel's centre along one "
    "axis, outside the frame, where the background is black";
const char* const kFillBeyondCentres =
    "the sampler's Black fill takes the share of a sample box that lies beyond the outer pixel centres (0 to "
    "W - 1 across, 0 to H - 1 down), half the box of an outer pixel (Plane's MipMap at its default corners "
    "gives the outer pixels of any frame half their colour): a frame one pixel wide (high) has no width "
    "(height) between them, so every box lies wholly in the fill";
const char* const kFlareMap =
    "the default light map keeps the pixels of input A inside the region whose mean is at least 90% of full "
    "scale and makes every other pixel black: the photograph has none that bright there";
const char* const kEdgesCleared =
    "Edge Width 3 gives c = 3 and the columns within c of either side stay cleared: a frame narrower than "
    "2c + 1 pixels comes out cleared whole (the alpha is the input's)";
const char* const kScanBand =
    "the band is trunc(Scan Width x H / 576) rows, 0 on frames under 288 rows at width 2: then every colour "
    "sample is 0";
const char* const kVignetteEdge =
    "the colour is 0 beyond 0.375 x the width from the centre: on a frame one pixel wide the only column "
    "lies 0.5 pixel from the centre (at 0.5 x the width), past 0.375 pixel";
const char* const kRainDropsMap =
    "with Distort off the output is the grey drop map, black where no drop lies: drops are born within half "
    "the diagonal of the centre rounded to a whole pixel, (1, 1) on a 1x1 frame, so none lands on pixel "
    "(0, 0); frame 0's few drops on the 16384-long frames are born up to 8192 pixels off the only row "
    "(column), beyond a drop's reach of it";
const char* const kVRollBand =
    "frame 0's roll (shift 9, gap 4 on a one-row frame) puts the only row in the blanking band, source row 1, "
    "past the frame: black; frames 6 to 8 show the picture";
const char* const kWhiteDot =
    "the dot's radius is White Dot / 2 x W (0.2 W at 0.4) about (W/2, H/2), and no pixel centre lies inside "
    "it: at 3x3 the radius is 0.6 and the nearest centre 0.707 away; one pixel wide it stays under 0.5";
const char* const kTurnedAway =
    "at the default Turn 1 these directions have clip A folded, squeezed or closed away "
    "against the far edge (no strip has width left): the frame is the background, black by default";

// Black by the effect's own arithmetic.
const Case kKept[] = {
    {"FlareQ7.so", kDefaults, nullptr, nullptr, "*", kFlareMap},
    {"MandelbrotQ7.so", kDefaults, nullptr, nullptr, "1x1 1x2 2x1 2x2 1x64 64x1 16384x1 1x16384", kMandelbrotEdge},
    {"ProjectionQ7.so", kDefaults, nullptr, nullptr, "16384x1",
     "the weave moves the print by whole pixels in units of 1% of the width (164 pixels here): frame 0's "
     "vertical move takes the only row out of the gate, which leaves (0, 0, 0, 0)"},
    {"VignetteQ7.so", kDefaults, nullptr, nullptr, "1x1 1x2 1x64 1x16384", kVignetteEdge},
    {"RainDropsQ7.so", kDefaults, nullptr, nullptr, "1x1 16384x1 1x16384", kRainDropsMap},
    {"FanFoldSWQ7.so", kDefaults, nullptr, nullptr, "1x1 1x2 2x1 1x64 64x1 16384x1 1x16384", kFanBorder},
    {"FanFoldSWQ7.so", kHalfWay, nullptr, nullptr, "1x1 1x2 2x1 2x2 1x64 64x1 2x64 16384x1 1x16384",
     "all border as at Turn 1; on a frame 2 pixels wide the half-closed fan lays its last strip over column "
     "1, and that strip carries the image's far left end: the border column"},
    {"ConcertinaSWQ7.so", kHalfWay, nullptr, nullptr, "64x1",
     "the folds are drawn but unlit: 64 times wider than high, the folds (a tenth of the width, 6.4 frame "
     "heights) stand 3.2 frame heights deep, past the light at LightZ 1 above the frame, and the faces the "
     "camera sees turn from it; the surface's ambient colour is 0 (LightZ 30 or an ambient colour shows them)"},
    {"MeltSlideSWQ7.so", kHalfWay, nullptr, nullptr, "1x1 2x1",
     "the melt noise starts at frequency 1 and stops below width x Detail x 0.005 (0.25 and 0.5 here), so no "
     "octave runs: the edge is flat at half the height, through the centre of the only row, which the GL's "
     "fill rule gives to the background"},
    {"ShatterTurnSWQ7.so", kHalfWay, nullptr, nullptr, "1x1 2x1 2x2 3x3 1x64 64x1 2x64 64x2 16384x1 1x16384",
     "half way the shards have flown half their travel, which scales with the frame's half diagonal: these "
     "frames' pixel centres lie in the gaps, as the same places do at 40 or 100 times the size, and on frames "
     "32 or more times longer than across every shard has left the view"},
    {"StripSlideSWQ7.so", kHalfWay, nullptr, nullptr, "1x1 2x1 64x1 16384x1",
     "the samples' sub-pixel offsets lie between 0 and 1 pixel, so each reads the scene up to a pixel below "
     "and left of the pixel's centre (the first row and column of every frame are part background for it): "
     "the only row of these frames is read below the strips, which have slid up by half the frame (with one "
     "sample they show)"},
    {"EdgesQ7.so", kDefaults, nullptr, nullptr, "1x1 1x2 2x1 2x2 3x3 4x4 1x64 2x64 1x16384", kEdgesCleared},
    {"FacetQ7.so", kDefaults, nullptr, nullptr, "1x1 1x2 2x1 1x64 64x1 1x16384",
     "below 360 wide with radius 1 the window is the one pixel up and to the left, so the first row and the "
     "first column have none and come out 0: a frame one pixel high or wide is all first row or column"},
    {"ScanQ7.so", kDefaults, nullptr, nullptr, "1x1 1x2 2x1 2x2 3x3 4x4 1x64 64x1 2x64 64x2 16x9 9x16 16384x1",
     kScanBand},
    {"TraceQ7.so", kDefaults, nullptr, nullptr, "1x1 1x2 2x1", kTraceFlat},
    {"VEdgeQ7.so", kDefaults, nullptr, nullptr, "1x1", kFlatPixel},
    {"VRollQ7.so", kDefaults, nullptr, nullptr, "64x1", kVRollBand},
    {"WhiteDotQ7.so", kDefaults, nullptr, nullptr, "1x1 1x2 2x1 3x3 1x64 1x16384", kWhiteDot},
    {"TypoQ7.so", kDefaults, nullptr, nullptr, "4x4",
     "the defaults draw white characters on black, trunc((trunc(Line Spacing) + 1) x 6 x W x H / (Line "
     "Spacing x Base Size)^2) of them: 2 x 6 x 16 / 900 is none on a 4x4 frame"},

    // At option choices, one list at a time, the rest at the defaults.
    {"Aurora2Q7.so", kChoice, "Display: %s", "Key", "1x1",
     "the curtain path's points on a 1x1 frame all truncate to the same pixel, so every segment's Bresenham "
     "walk has a major of 0 and draws nothing: the key is empty"},
    {"Aurora2Q7.so", kChoice, "Display: %s", "Turb", "1x1 1x2 2x1 1x64 2x64 1x16384",
     "the suction radius is 0.3 W, under a pixel on frames one or two pixels wide, so every lit key pixel lies "
     "beyond it, where (1 - r^2) turns the pull into a push (a pixel 17 rows from the centre of a 2x64 frame "
     "moves some 120 pixels) and the twirl throws the rest sideways past the columns: no deposit stays in the "
     "frame (at 1x1 the key is empty)"},
    {"BeamsQ7.so", kChoice, "DispType: %s", "*", "1x1 1x2 2x1 2x2 1x64 64x1 2x64 64x2",
     "the edge map is computed at columns 1 to W - 2 and rows T to H - T - 1, the border T = trunc(0.05 W): "
     "none on frames two pixels wide or less, none on 64-wide frames of one or two rows (T = 3); the map stays "
     "black, and so do the beams cast from it"},
    {"ClipTexQ7.so", kChoice, "Mode: %s", "BminusA", "1x1",
     "each tile is its source decimated, on a 1x1 frame its only pixel: the tile the grid lays over the pixel "
     "is input D's (the astronaut), brighter in every channel than input A's pixel, so O - T clamps to 0, and "
     "no wobbled tile lands on the pixel"},
    {"ClipTexQ7.so", kChoice, "Mode: %s", "BminusA", "2x2",
     "the tiles are 4 x 4, the least, and with W div 4 = 0 each is its source's pixel (0, 0) repeated: the "
     "fill pass lays one tile over each pixel (centres -1 and 3), leaving at most (1157, 4401, 2968), and the "
     "wobbled tiles of inputs C and D (the astronaut, (20006, 13193, 12991), brighter in every channel than "
     "what is left) cover every pixel not yet black, so O - T clamps to 0"},
    {"ConcertinaSWQ7.so", kChoice, "Direction: %s", "To Right|To Top", "*", kTurnedAway},
    {"ConcertinaSWQ7.so", kChoice, "Samples: %s", "2", "1x1", kTwoSamples},
    {"DisplaceQ7.so", kChoice, "Edge Mode: %s", "Black", "1x1 1x2 2x1 2x2 1x64 64x1 16384x1 1x16384",
     "each pixel reads a box at its top-left corner, ((0.5 - map) x D + x - 0.5, ... + y - 0.5), and the "
     "sampler's Black fill takes the share of a box beyond the outer pixel centres (the first row of a larger "
     "frame at rest reads only fill): a frame one pixel wide (high) has no width (height) between them, so "
     "every box lies wholly in the fill; a 2x2 frame samples row 0 alone (row 1 is its copy), whose boxes, "
     "moved at most Dy / 2 = 100 / 360 / 2 = 0.14 pixel from y = -0.5 and 5 / 720 pixel tall, lie above the "
     "row's centres"},
    {"EdgeGlowQ7.so", kChoice, "Display: %s", "*", "1x1 1x2 2x1 1x64 64x1 64x2 16384x1 1x16384",
     "the edge kernel's d = min(W, H) div 2 is 0 on a frame one pixel wide or high, a 1 x 1 kernel whose only "
     "entry (the centre column) is 0: no edges; on 64x2 the border b = trunc(0.05 W) = 3 leaves no row "
     "b <= y < H - 1 - b to compute; Edges shows the empty working image, Glow its blur"},
    {"FanFoldSWQ7.so", kChoice, "Direction: %s", "To Left", "*", kTurnedAway},
    {"FanFoldSWQ7.so", kChoice, "Background: %s", " Transparent", "1x1 1x2 2x1 1x64 64x1 16384x1 1x16384", kFanBorder},
    {"FanFoldSWQ7.so", kChoice, "Frame Mode: %s", "*", "1x1 1x2 2x1 1x64 64x1 16384x1 1x16384", kFanBorder},
    {"FanFoldSWQ7.so", kChoice, "Samples: %s", "*", "1x1 1x2 2x1 1x64 64x1 16384x1 1x16384", kFanBorder},
    {"FourTurnSWQ7.so", kChoice, "Samples: %s", "2", "1x1", kTwoSamples},
    {"GlassQ7.so", kChoice, "ImageFill: %s", "Black", "64x2",
     "a frame two rows high renders row 0 only (row 1 is its copy), whose footprint is the unit box up and to "
     "the left of the pixel (y - 1 to y at rest), above the source but for its edge: Black fills it with 0"},
    {"HeatHazeQ7.so", kChoice, "Display: %s", "Heat Map", "1x1 1x2 2x1 2x2",
     "every pixel of these frames lies on the noise lattice at frame 0 (x x 40 / W and y x 80 / H are whole "
     "numbers), where the one octave of gradient noise at depth 0.5 comes from the gradients' depth parts "
     "alone; with seed 797 it is not above 0 there, and the map clamps the heat, Density x noise, to 0"},
    {"KalQ7.so", kChoice, "FillType: %s", "Black", "2x1 64x1 16384x1", kFillBeyondCentres},
    {"LatticeQ7.so", kChoice, "Edge: %s", "Black", "64x2",
     "a frame two rows high renders row 0 only (row 1 is its copy), whose footprint is the unit box up and to "
     "the left of the pixel (y - 1 to y at rest), above the source but for its edge: Black fills it with 0"},
    {"LogiOpsQ7.so", kChoice, "CompMode: %s", "AoutB|BoutA|AxorB", "*",
     "the mattes are the alphas (Use Mattes), full on the two photographs: fA = fB = 32768 and iA = iB = 0, "
     "so A out B = iB x a, B out A = iA x b and A xor B = iA x b + iB x a are 0"},
    {"LunaQ7.so", kChoice, "Demos: %s", "Bright Full", "1x1 1x2 2x1 2x2 3x3 1x64 2x64 1x16384",
     "the moon's box, cx +- r and cy +- A r (strict) with cx = 0.778 W and r = 0.063 W, holds no pixel centre "
     "on these frames, and the preset's sky is black"},
    {"LunaQ7.so", kChoice, "Demos: %s", "Dark Full", "1x1 1x2 2x1 2x2 1x64 2x64 1x16384",
     "no pixel centre lies in the moon's box (cx = 0.778 W +- r = 0.063 W, strict) nor within the ring's reach "
     "(0.163 W from the centre); the preset's sky is black"},
    {"LunaQ7.so", kChoice, "Demos: %s", "Harvest1", "1x1",
     "the moon's box, 0.5 W +- 0.23 W across (strict), misses pixel 0, and so does the ring, whose outer "
     "radius 0.62 W falls short of the 0.74 from (0, 0) to the centre (0.5, 0.55); the preset's sky is black"},
    {"LunaQ7.so", kChoice, "Demos: %s", "Large Cresent", "1x1 1x2 2x1 2x2 4x4 1x64 2x64 1x16384",
     "the moon's box (0.49 W +- 0.232 W across, strict) holds no pixel on frames one pixel wide, nor on 2x1 "
     "(one row, 0.58 +- 0.464); on the others its one column lies right of the terminator, xt = cx + "
     "cos(115.2 degrees) s < cx, the dark side of the waning phase 82, which Dark 100 multiplies by 0; the "
     "preset's sky is black"},
    {"MandelbrotQ7.so", kChoice, "Colour: %s", "*", "1x1 1x2 2x1 2x2 1x64 64x1 16384x1 1x16384", kMandelbrotEdge},
    {"MandelbrotQ7.so", kChoice, "Mode: %s", "Julia", "1x1 1x2 2x1 1x64 64x1 16384x1 1x16384", kMandelbrotEdge},
    {"MeltSlideSWQ7.so", kChoice, "Direction: %s", "To Top|To Right", "*", kTurnedAway},
    {"MeltSlideSWQ7.so", kChoice, "Ghosts: %s", "2", "1x1", kTwoSamples},
    {"MovieQ7.so", kChoice, "Demos: %s", "1897", "2x1 2x2 2x64",
     "the preset's film is black and white, where a scratch makes R = G = B = P.red + o: both sets fall on the "
     "two columns (set one's range 0.7 to 1.6 pixels, set two's 1.3 to 1.8), and set two's 50 Negative "
     "scratches, drawn last with offsets of -v down to -16383 (depth 50%) on their centre and edge columns, "
     "take the grey of both columns to 0"},
    {"NightVisionQ7.so", kChoice, "Demos: %s", "B|C|D", "1x1 1x2 1x64 1x16384",
     "these presets turn on the one-eye border of clear radius R = 0.805 x W / 2 about (W/2, H/2), with the "
     "pixels placed at their column and row numbers: on a frame one pixel wide the only column lies 0.5 pixel "
     "from the eye's centre, beyond R = 0.4025 pixel, where the border's factor is 0"},
    {"NightVisionQ7.so", kChoice, "Demos: %s", "C", "2x2",
     "the one-eye border (R = 0.805 about (1, 1)) leaves pixel (1, 1) alone of the four, (4730, 9072, 6283) "
     "after the gain and lift; the preset's grain (amount 29.01, the luminance bias 0.61 there) draws about "
     "-1.1 sigma for it and the grain defocus brings it to 10577, so the grain pass adds 2 x 10577 - 32766 = "
     "-11612 to every channel, past the pixel's 9072: 0"},
    {"NightVisionQ7.so", kChoice, "Demos: %s", "E|F|G|H", "1x1",
     "these presets turn on the two-eye border, eyes at W x (0.5 -+ Separation / 2) on row H/2 with clear "
     "radius R = Clear Radius x W / 2 (at most 0.456 here): pixel (0, 0) lies 0.5 above the eyes' row and "
     "at least 0.218 across, beyond R of both, where the factor is 0"},
    {"NightVisionQ7.so", kChoice, "Demos: %s", "G", "2x1",
     "the two-eye border of G (eyes at x = 0.525 and 1.475 on row 0.5, R = 0.538): both pixels lie 0.5 above "
     "the row and 0.475 or more across, d = 0.69 / 0.538 > 1 from both eyes, where the factor is 0"},
    {"PageTurnSWQ7.so", kChoice, "Samples: %s", "2", "1x1", kTwoSamples},
    {"PlaneQ7.so", kChoice, "Filter: %s", "MipMap", "1x1 1x2 2x1 1x64 64x1 16384x1 1x16384", kFillBeyondCentres},
    {"ShatterTurnSWQ7.so", kChoice, "Samples: %s", "2", "1x1", kTwoSamples},
    {"SpiralTurnSWQ7.so", kChoice, "Samples: %s", "2", "1x1", kTwoSamples},
    {"StripSlideSWQ7.so", kChoice, "Samples: %s", "2", "1x1", kTwoSamples},
    {"StripTurnSWQ7.so", kChoice, "Samples: %s", "2", "1x1", kTwoSamples},
    {"TileTurnSWQ7.so", kChoice, "Samples: %s", "2", "1x1", kTwoSamples},
    {"TraceQ7.so", kChoice, "Colour: %s", "Mono", "1x1 1x2 2x1", kTraceFlat},
    {"TVQ7.so", kChoice, "Demos: %s", "Overload", "1x1 1x2 1x64 1x16384",
     "the preset's last stage, White Dot 0.9, keeps the pixels within 0.45 W of (W/2, H/2), fading from 80% "
     "of that: on a frame one pixel wide the only column lies 0.5 pixel from the centre, past 0.45, so h = 0"},
    {"VEdgeQ7.so", kChoice, "Edge Operati: %s", "Sobel", "1x1", kFlatPixel},
    {"VEdgeQ7.so", kChoice, "Style: %s", "Image-Edges|NegImage-Edges", "1x2 2x1 2x2 2x64 64x2",
     "along an axis two pixels long each pixel has one neighbour on it and the other lies outside, left out "
     "of the sums, so the derivative there is the neighbour's value times the tent's weights (4 at radius 1; "
     "101 on 1x2 and 2x1, where min(W, H) div 2 = 0 holds the radius at 0.01) rather than a difference: the "
     "edge value exceeds P and 32767 - P at every pixel"},
    {"VignetteQ7.so", kChoice, "Shape: %s", "Ellipse", "1x1 1x2 1x64 1x16384",
     "u = (x - W/2) / (0.5 W x Width x Go) is 0.5 / 0.35 = 1.43 for the only column of a frame one pixel wide, "
     "past End / Go = 1.07, where the mask is whole"},
    {"VignetteQ7.so", kChoice, "Shape: %s", "Frame", "1x1 1x2 1x64 1x16384",
     "the outer frame's half width is Width x 0.5 W x End = 0.375 W: on a frame one pixel wide the only "
     "column lies 0.5 pixel from the centre, outside the outer frame, where the mask is whole"},
    {"ZoneGlowQ7.so", kChoice, "Display: %s", "*", "1x1 1x2 2x1 64x1 64x2 16384x1",
     "the zone keeps input B's pixels of luminance strictly between 60% and 70% (Level 65, Range 5) inside "
     "the border b = trunc(0.05 W): 64x1, 64x2 and 16384x1 have no row inside it, and the photograph's pixels "
     "at 1x1, 1x2 and 2x1 all lie outside the band; the zone and its glow are black"},
    {"ZoneStreakQ7.so", kChoice, "Display: %s", "*", "*",
     "the zone keeps input B's pixels within 0.5% of 85% luminance, and the default haze (Atmosphere density "
     "400: a veil of 131,068 x (noise + 0.5)) clears every one but where the noise is below -0.25: at these "
     "sizes none is left, so there is no zone to show and no streak is drawn"},

    // With a check box flipped, one at a time, the rest at the defaults.
    {"EdgesQ7.so", kCheckBox, "Monochrome", "on", "1x1 2x1 2x2 1x64 2x64", kEdgesCleared},
    {"FlareQ7.so", kCheckBox, "Match Scales", "off", "*", kFlareMap},
    {"LatticeQ7.so", kCheckBox, "ShowMap", "on", "1x1 2x1 2x2 1x64 2x64 16x9",
     "the map's cells have the radius R = CellSize x 0.2 x W, 0.32 pixel at 16x9 and under 0.05 on frames "
     "one or two pixels wide; the scan takes the pixels whose centre (x + 0.5, y + 0.5) lies in a cell, and the "
     "dome is measured from the pixel's corner (x, y), at least 0.707 - R away, beyond R: every dome value is "
     "0, so the map holds only the black between the cells"},
    {"MandelbrotQ7.so", kCheckBox, "Context View|InvertMatte|Match Scales", "*", "1x1 2x1 2x2 1x64 64x1",
     kMandelbrotEdge},
    {"NightVisionQ7.so", kCheckBox, "Do Border", "on", "1x1 1x64",
     "the one-eye border of clear radius R = Clear Radius x W / 2 = 0.35 W about (W/2, H/2), the pixels placed "
     "at their column and row numbers: on a frame one pixel wide the only column lies 0.5 pixel from the "
     "eye's centre, beyond R = 0.35 pixel, where the border's factor is 0"},
    {"RainDropsQ7.so", kCheckBox, "Friction|Gravity|Light Active|Scale Quanti|Turbulence|Use Birth Ma", "*", "1x1",
     kRainDropsMap},
    {"RainDropsQ7.so", kCheckBox, "Use Birth Ma", "on", "64x1",
     "with Distort off the output is the grey drop map, and with the birth matte a drop is born only where "
     "(trunc(x), trunc(y)) lies in the frame: on a 64x1 frame the row 0 <= y < 1 of the spawn disc, radius 32 "
     "about (32, 0.5), about 2% of it, and frame 0's candidates (a band gives up after 10 times its quota of "
     "failures) all land off it: no drop is drawn"},
    {"ScanQ7.so", kCheckBox, "Monochrome", "on", "1x1 2x1 2x2 1x64 64x1 2x64 64x2 16x9", kScanBand},
    {"ShakyQ7.so", kCheckBox, "Process", "on", "1x1 2x1 1x64 64x1",
     "on a one-pixel axis the footprint's neighbours are limited to the frame, so its box has no extent there "
     "and sits at the only column's x + 0.5 (the only row's y - 0.5), beyond the outer pixel centres, and the "
     "default Wrap Mode, Black Edge, takes the sampler's fill for a box that lies wholly there"},
    {"TVQ7.so", kCheckBox, "White Dot", "on", "1x1 2x1 1x64", kWhiteDot},
    {"VEdgeQ7.so", kCheckBox, "Negative Edg", "on", "2x1 2x2",
     "along an axis two pixels long each pixel's neighbour on it is summed alone, with the tent's weights "
     "(101 x 256 on 2x1, where min(W, H) div 2 = 0 holds the radius at 0.01; 512 beside and 256 diagonally on "
     "2x2), so the edge value passes 32767 at every pixel of the photograph there and 32767 - E clamps to 0"},
    {"VignetteQ7.so", kCheckBox, "Pre-Tint", "on", "1x1 1x64", kVignetteEdge},
    {"VRollQ7.so", kCheckBox, "BW Input", "on", "64x1", kVRollBand},
    {"WhiteDotQ7.so", kCheckBox, "Monochrome", "on", "1x1 2x1 1x64", kWhiteDot},
};

// Left out at the two 16384-long sizes, where their work grows with the
// length far past that of a 1920 x 1080 frame (seconds a frame, minutes
// under the sanitizers); they render there, checked by hand.
const char* const kLongLeftOut[] = {"BeamsQ7.so", "PatchTexQ7.so", "SimpleRaysQ7.so", "SpiralTurnSWQ7.so"};

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

bool lists_size(const char* sizes, const std::string& size) {
  if (std::strcmp(sizes, "*") == 0) return true;
  return (std::string(" ") + sizes + " ").find(" " + size + " ") != std::string::npos;
}

// One setting a plug-in is rendered at: for kChoice, the option list (its
// place among the node's controls and its name) and the choice; for
// kCheckBox, the check box and the value it is flipped to (1 "on", 0 "off").
struct Pass {
  Setting setting = kDefaults;
  int control = -1, index = 0;
  std::string option, choice;
  bool sets_a_control() const { return setting == kChoice || setting == kCheckBox; }
  std::string text() const {
    if (setting == kDefaults) return "at its defaults";
    if (setting == kHalfWay) return "half way";
    return "with \"" + option + "\" " + choice;
  }
  bool is(const Case& c) const {
    return c.setting == setting && (!sets_a_control() || (lists(c.option, option) && lists(c.choice, choice)));
  }
  // A case's controls or choices: "*" for every one, else names separated
  // by "|".
  static bool lists(const char* names, const std::string& name) {
    if (std::strcmp(names, "*") == 0) return true;
    return ("|" + std::string(names) + "|").find("|" + name + "|") != std::string::npos;
  }
};

const Case* kept(const std::string& plugin, const Pass& run, const std::string& size) {
  for (const Case& c : kKept)
    if (plugin == c.plugin && run.is(c) && lists_size(c.sizes, size)) return &c;
  return nullptr;
}

bool long_left_out(const std::string& plugin, int w, int h) {
  if (std::max(w, h) < 16384) return false;
  for (const char* p : kLongLeftOut)
    if (plugin == p) return true;
  return false;
}
// The photographs of the four inputs, and each brought to every size.
struct Pictures {
  std::unique_ptr<ImageClip> clips[4];
  std::vector<std::unique_ptr<_image_str, void (*)(_image_str*)>> at_size[4];
  bool open() {
    const char* names[4] = {"chelsea.png", "coffee.png", "astronaut.png", "astronaut.png"};
    for (int i = 0; i < 4; ++i) {
      std::string err;
      clips[i] = ImageClip::open(std::string(ZEPHRONS_SOURCE_DIR) + "/tests/data/" + names[i], &err);
      if (!clips[i]) {
        std::fprintf(stderr, "FAIL: %s\n", err.c_str());
        return false;
      }
      for (const auto& s : kSizes) {
        at_size[i].emplace_back(img_create(s[0], s[1], 4, 2, 1), img_delete);
        if (!at_size[i].back() || !clips[i]->read_frame_rescaled(0, at_size[i].back().get(), pass_host_through)) {
          std::fprintf(stderr, "FAIL: %s at %s: no picture\n", names[i], size_text(s[0], s[1]).c_str());
          return false;
        }
      }
    }
    return true;
  }
};

// The numeric control named "Turn" or "Slide", or null.
CWidget* progress_control(FXNode* node) {
  for (int i = 0; i < node->num_controls(); ++i) {
    CWidget* w = node->control(i);
    if (w->kind() == CK_NUMERIC && (w->name() == "Turn" || w->name() == "Slide")) return w;
  }
  return nullptr;
}

// What a plug-in is rendered at: its defaults, half way when it has a
// progress control, each choice of each option list but the default, and
// each check box flipped from its default.
std::vector<Pass> passes_of(CreateFn create) {
  std::vector<Pass> passes(1);
  std::unique_ptr<FXNode> node(create());
  if (!node) return passes;
  if (progress_control(node.get())) {
    passes.emplace_back();
    passes.back().setting = kHalfWay;
  }
  for (int i = 0; i < node->num_controls(); ++i) {
    if (const CBoolean* box = dynamic_cast<const CBoolean*>(node->control(i))) {
      Pass run;
      run.setting = kCheckBox;
      run.control = i;
      run.index = box->static_value().v[0] != 0 ? 0 : 1;
      run.option = box->name();
      run.choice = run.index ? "on" : "off";
      passes.push_back(run);
      continue;
    }
    const COption* list = dynamic_cast<const COption*>(node->control(i));
    if (!list) continue;
    for (int c = 0; c < (int)list->choices.size(); ++c) {
      if (c == list->def) continue;
      Pass run;
      run.setting = kChoice;
      run.control = i;
      run.index = c;
      run.option = list->name();
      run.choice = list->choices[c];
      passes.push_back(run);
    }
  }
  return passes;
}

struct Totals {
  int frames = 0, black = 0, failures = 0;
  std::vector<std::pair<std::string, Pass>> swept;  // plug-in file and setting
  std::set<std::string> black_seen;                 // "plugin setting size"
};

std::vector<std::string> g_warnings;
SweepShare g_share;

// Renders the plug-in's first frame at size k with the run's setting;
// false (with a line) when it fails the check.
bool tiny_frame(const std::string& file, CreateFn create, Pictures& pictures, size_t k, const Pass& run, Watchdog& dog,
                Totals& totals) {
  const int w = kSizes[k][0], h = kSizes[k][1];
  const std::string size = size_text(w, h), what = file + " " + run.text() + " at " + size;
  dog.start(what);
  std::unique_ptr<FXNode> node(create());
  if (!node) {
    std::fprintf(stderr, "FAIL: %s: no node\n", what.c_str());
    dog.stop();
    return false;
  }
  CWidget* changed = run.setting == kHalfWay ? progress_control(node.get())
                     : run.sets_a_control()  ? node->control(run.control)
                                             : nullptr;
  if (changed) {
    ControlValue v = changed->static_value();
    v.v[0] = run.setting == kHalfWay ? 0.5 : run.index;
    changed->set_static(v);
    node->notify_control_changed(changed, 1, 0);
  }
  int lo = 1, inputs = 1;
  node->get_num_inputs(lo, inputs);
  inputs = std::max(1, std::min(inputs, 4));
  _image_str* in[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int i = 0; i < inputs; ++i) {
    node->host_set_input(i, pictures.clips[i].get());
    in[i] = pictures.at_size[i][k].get();
  }
  node->host_set_output(w, h, 4, 1.0);
  node->host_set_time(0);
  std::unique_ptr<_image_str, void (*)(_image_str*)> out(img_create(w, h, 4, 2, 1), img_delete);
  std::memset(out->data, 0, (size_t)w * h * 4 * sizeof(unsigned short));
  g_warnings.clear();
  const int ok = node->process_image(0, in, out.get());
  dog.stop();
  ++totals.frames;
  if (!ok) {
    std::fprintf(stderr, "FAIL: %s: the frame was refused\n", what.c_str());
    return false;
  }
  bool black = true;
  for (size_t p = 0; p < (size_t)w * h && black; ++p)
    black = out->data[p * 4] == 0 && out->data[p * 4 + 1] == 0 && out->data[p * 4 + 2] == 0;
  if (!black) return true;
  ++totals.black;
  totals.black_seen.insert(file + " " + run.text() + " " + size);
  if (kept(file, run, size)) return true;
  std::fprintf(stderr, "FAIL: %s: the frame is black, %s\n", what.c_str(),
               g_warnings.empty() ? "without a warning" : ("with \"" + g_warnings.front() + "\"").c_str());
  return false;
}

// Whether the run is swept at size k.
bool sweeps(const Pass& run, size_t k) {
  return !run.sets_a_control() || lists_size(kChoiceSizes, size_text(kSizes[k][0], kSizes[k][1]));
}

// A kept case's setting as the table words it.
std::string case_text(const Case& c) {
  if (c.setting != kChoice && c.setting != kCheckBox) {
    Pass run;
    run.setting = c.setting;
    return run.text();
  }
  return std::string("with \"") + c.option + "\" " + c.choice;
}

}  // namespace

TEST(TinyFrames, EveryPlugInRendersOrPassesItsInputThrough) {
  smp_set_threads(2);
  host_set_warning_sink([](const char* t, void*) { g_warnings.push_back(t); }, nullptr);
  Pictures pictures;
  ASSERT_TRUE(pictures.open());
  const std::vector<std::string> files = plugin_files(ZEPHRONS_PLUGIN_DIR);
  ASSERT_FALSE(files.empty()) << "no plug-ins in " << ZEPHRONS_PLUGIN_DIR;
  // Under the sanitizers the slowest plug-in takes a few seconds a frame.
  Watchdog dog(60);
  std::unique_ptr<PsRasterServiceHome> service;
  if (g_share.service) {
    service.reset(new PsRasterServiceHome);
    ASSERT_TRUE(service->start()) << "PsRasterService did not start\n" << service->console();
  }
  Totals totals;
  std::set<std::string> plugins;
  for (size_t n = 0; n < files.size(); ++n) {
    const std::string& file = files[n];
    if (!g_share.takes(n, file)) continue;
    plugins.insert(file);
    CreateFn create = nullptr;
    LoadFn load = nullptr;
    if (!open_plugin(std::string(ZEPHRONS_PLUGIN_DIR) + "/" + file, &create, &load)) {
      ++totals.failures;
      continue;
    }
    const auto t0 = std::chrono::steady_clock::now();
    int choices = 0, boxes = 0;
    for (const Pass& run : passes_of(create)) {
      totals.swept.emplace_back(file, run);
      choices += run.setting == kChoice;
      boxes += run.setting == kCheckBox;
      for (size_t k = 0; k < sizeof kSizes / sizeof kSizes[0]; ++k) {
        if (!sweeps(run, k) || long_left_out(file, kSizes[k][0], kSizes[k][1])) continue;
        if (!tiny_frame(file, create, pictures, k, run, dog, totals)) ++totals.failures;
      }
    }
    std::printf("%-28s %3d choices %3d check boxes %6.2f s\n", file.c_str(), choices, boxes,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::fflush(stdout);
  }
  // A kept case that is no longer black, or that the sweep does not render
  // (no such setting, or none of its sizes), is out of date.
  for (const Case& c : kKept) {
    if (!plugins.count(c.plugin)) continue;
    bool found = false, rendered = false;
    for (const auto& swept : totals.swept) {
      if (swept.first != c.plugin || !swept.second.is(c)) continue;
      found = true;
      for (size_t k = 0; k < sizeof kSizes / sizeof kSizes[0]; ++k) {
        const std::string size = size_text(kSizes[k][0], kSizes[k][1]);
        if (!lists_size(c.sizes, size) || !sweeps(swept.second, k) ||
            long_left_out(c.plugin, kSizes[k][0], kSizes[k][1]))
          continue;
        rendered = true;
        if (!totals.black_seen.count(swept.first + " " + swept.second.text() + " " + size)) {
          std::fprintf(stderr, "FAIL: %s %s at %s is kept as black but is not\n", c.plugin, swept.second.text().c_str(),
                       size.c_str());
          ++totals.failures;
        }
      }
    }
    if (!found || !rendered) {
      std::fprintf(stderr, "FAIL: %s %s is kept as black but %s\n", c.plugin, case_text(c).c_str(),
                   found ? "is rendered at none of its sizes" : "has no such setting");
      ++totals.failures;
    }
  }
  host_set_warning_sink(nullptr, nullptr);
  if (service) {
    EXPECT_EQ(service->stop(), 0);
  }
  std::printf("%d frames, %d black, %d failures\n", totals.frames, totals.black, totals.failures);
  EXPECT_EQ(totals.failures, 0);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!g_share.parse(argc, argv)) {
    std::fprintf(stderr, "usage: tiny_frames [SHARD SHARDS] | tiny_frames service\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
