// Image record: sizes, life cycle, aligned blocks, flip, shift, conversion.
#include "imagelib/image_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "framework/rgba_image.h"

namespace {

// Lets unique_ptr release records through destroy_image_record. unique_ptr skips its deleter for a
// null pointer, so refused creations need no special care in the tests; the int that the call
// returns is dropped here.
struct RecordDeleter {
  void operator()(ImageRecord* r) const { destroy_image_record(r); }
};
typedef std::unique_ptr<ImageRecord, RecordDeleter> Record;

TEST(ImageRecord, SizesOutOfRangeOrUnsupportedGiveNoRecord) {
  struct Case {
    int w, h, channels, type;
    // True when create_image_record must return a record for this row.
    bool made;
  };
  // Sides of 65535 pass and 65536 do not; a zero width, height or channel count is refused, and so
  // is sample type 4.
  const Case cases[] = {
      {0, 10, 4, 0, false},        {65536, 1, 1, 0, false}, {65535, 1, 1, 0, true}, {10, 0, 4, 1, false},
      {4, 4, 4, SAMPLE_F32, true}, {4, 4, 4, 4, false},     {4, 4, 0, 0, false},
  };
  for (const Case& c : cases) {
    Record r(create_image_record(c.w, c.h, c.channels, c.type, 1));
    EXPECT_EQ(r != nullptr, c.made) << c.w << "x" << c.h << "x" << c.channels << " type " << c.type;
  }
  EXPECT_EQ(image_data_size(4, 4, 4, 4), -1);
  EXPECT_EQ(image_row_size(4, 4, 4, 7), -1);
  EXPECT_EQ(pixel_size(4, 4), -1);
  // 3 x 5 pixels x 4 channels x 2 bytes = 120. A row is 3 x 4 x 2 = 24, so the height does not
  // enter into it.
  EXPECT_EQ(image_data_size(3, 5, 4, SAMPLE_U16), 120);
  EXPECT_EQ(image_row_size(3, 5, 4, SAMPLE_U16), 24);
  EXPECT_EQ(pixel_size(3, SAMPLE_F32), 12);
}

TEST(ImageRecord, SizesAreSixtyFourBitAndLargeOnesAreRefused) {
  // 32769 x 32768 x 4 bytes is 2^32 + 131072: in 32 bits it would wrap to
  // 131072 and an allocation that small would be overrun.
  EXPECT_EQ(image_data_size(32769, 32768, 4, SAMPLE_U8), 4295098368LL);
  // The LL on the first factor makes the whole expected product 64-bit; as plain int, 65535 *
  // 65535 would already overflow.
  EXPECT_EQ(image_data_size(65535, 65535, 65535, SAMPLE_F32), 65535LL * 65535 * 65535 * 4);
  EXPECT_EQ(create_image_record(32769, 32768, 4, SAMPLE_U8, 1), nullptr);
  // The last argument 0 asks for a record without pixels. The size limit still applies, although
  // nothing that large would be allocated.
  EXPECT_EQ(create_image_record(32769, 32768, 4, SAMPLE_U8, 0), nullptr);
  // The limit itself: 2^31 - 1 bytes.
  EXPECT_EQ(create_image_record(32768, 32768, 2, SAMPLE_U8, 0), nullptr);  // 2^31
  // One column fewer than the refused case: 32767 x 65536 bytes. Asking for a view keeps the test
  // from allocating almost 2 GB.
  Record view(create_image_record(32767, 32768, 2, SAMPLE_U8, 0));         // 2^31 - 65536
  EXPECT_NE(view, nullptr);
  EXPECT_EQ(alloc_page_aligned(kImageRecordMaxBytes + 1, 16), nullptr);
}

TEST(ImageRecord, ViewsOwnNothing) {
  Record r(create_image_record(8, 4, 3, SAMPLE_U8, 0));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->data, nullptr);
  EXPECT_EQ(r->owns_data, 0);
  EXPECT_EQ(r->flags, 0);
  EXPECT_EQ(r->region_valid, 0u);
  EXPECT_DOUBLE_EQ(r->aspect, 2.0);
  // 8 x 4 x 3 = 96 bytes on the stack. Destroying the record must leave them alone, since they
  // never came from the record's allocator.
  unsigned char mine[96];
  r->data = mine;
  // release() gives up ownership first, so the deleter does not destroy the same record again and
  // the return value can be checked.
  EXPECT_EQ(destroy_image_record(r.release()), 0);  // frees the record only
  EXPECT_EQ(destroy_image_record(nullptr), -1);
}

TEST(ImageRecord, AlignedBlocksKeepSizeAndOffsetBeforeThePointer) {
  // A request for zero bytes still yields a real, aligned pointer that has to be freed.
  void* p = alloc_page_aligned(0, 16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((uintptr_t)p % 16, 0u);
  uint32_t words[2];
  // Two 32-bit words sit just before the pointer: the requested size, then the offset. The offset
  // is at least 8, the room these words take, and at most 16 more for alignment. memcpy reads them
  // without aliasing trouble.
  std::memcpy(words, (char*)p - 8, 8);
  EXPECT_EQ(words[0], 0u);
  EXPECT_GE(words[1], 8u);
  EXPECT_LE(words[1], 8u + 16u);
  free_page_aligned(p);
  EXPECT_EQ(alloc_page_aligned(-1, 16), nullptr);
  const int page = page_alignment();
  EXPECT_GE(page, 512);
  // Alignments 0 to 3 all give page alignment instead of being taken literally.
  for (int a : {0, 1, 2, 3}) {
    void* q = alloc_page_aligned(100, a);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ((uintptr_t)q % (uintptr_t)page, 0u) << a;
    free_page_aligned(q);
  }
  void* odd = alloc_page_aligned(10, 24);  // not a power of two, used as is
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ((uintptr_t)odd % 24, 0u);
  free_page_aligned(odd);
}

TEST(ImageRecord, DuplicateAndCopyCarryDataAndRegion) {
  Record a(create_image_record(3, 2, 2, SAMPLE_U16, 1));
  ASSERT_NE(a, nullptr);
  uint16_t* d = static_cast<uint16_t*>(a->data);
  // 3 x 2 x 2 = 12 samples, or 24 bytes, the length compared below. The largest value, 11000, fits
  // in 16 bits.
  for (int k = 0; k < 12; ++k) d[k] = (uint16_t)(k * 1000);
  a->region_valid = 1;
  a->x0 = 1;
  a->y1 = 2;
  Record b(duplicate_image_record(a.get()));
  ASSERT_NE(b, nullptr);
  // Both records own their pixels, so a shared pointer would be freed twice when a and b go out of
  // scope.
  EXPECT_NE(b->data, a->data);
  EXPECT_EQ(std::memcmp(a->data, b->data, 24), 0);
  EXPECT_EQ(b->region_valid, 1u);
  EXPECT_EQ(b->x0, 1u);
  EXPECT_EQ(b->y1, 2u);
  EXPECT_TRUE(same_image_geometry(a.get(), b.get()));
  // Same width, height and channels as a, but 8-bit samples: the sample type is part of the
  // geometry, and copying between the two is refused.
  Record c(create_image_record(3, 2, 2, SAMPLE_U8, 1));
  EXPECT_FALSE(same_image_geometry(a.get(), c.get()));
  EXPECT_FALSE(copy_image_record_data(a.get(), c.get()));
  EXPECT_FALSE(copy_image_record_data(nullptr, b.get()));
  EXPECT_EQ(duplicate_image_record(nullptr), nullptr);
}

TEST(ImageRecord, FlipSwapsRowsAndTwiceRestores) {
  Record r(create_image_record(2, 3, 1, SAMPLE_U16, 1));
  uint16_t* d = static_cast<uint16_t*>(r->data);
  const uint16_t v[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(d, v, sizeof v);
  // The result is the row size in bytes, 2 samples x 2 bytes. With three rows the outer two trade
  // places and the middle one, 3 4, stays put.
  EXPECT_EQ(flip_image_record(r.get()), 4);
  const uint16_t flipped[6] = {5, 6, 3, 4, 1, 2};
  EXPECT_EQ(std::memcmp(d, flipped, sizeof v), 0);
  flip_image_record(r.get());
  EXPECT_EQ(std::memcmp(d, v, sizeof v), 0);
  // A single row has no partner to swap with, yet the call still succeeds and returns its row size
  // of 4.
  Record one(create_image_record(4, 1, 1, SAMPLE_U8, 1));
  std::memcpy(one->data, "abcd", 4);
  EXPECT_EQ(flip_image_record(one.get()), 4);
  EXPECT_EQ(std::memcmp(one->data, "abcd", 4), 0);
}

TEST(ImageRecord, ConversionIntoTheInternalImage) {
  Record rgb(create_image_record(2, 2, 3, SAMPLE_U8, 1));
  std::memset(rgb->data, 255, 12);
  RgbaImage img(2, 2);
  ASSERT_TRUE(image_record_to_image(rgb.get(), &img));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const RgbaPixel& p = img.at(x, y);
      // Full 8-bit white maps to the top of the internal 15-bit range: (255 << 7) | (255 >> 1) =
      // 32640 + 127 = 32767.
      EXPECT_EQ(p.r, 32767);
      EXPECT_EQ(p.g, 32767);
      EXPECT_EQ(p.b, 32767);
      // The source has no alpha channel, so alpha is filled in as fully opaque.
      EXPECT_EQ(p.a, 32767);
    }
  Record rgba(create_image_record(2, 2, 4, SAMPLE_U16, 1));
  uint16_t* d = static_cast<uint16_t*>(rgba->data);
  // The last sample is 15 * 4001 + 1 = 60016, still within 16 bits; halved by the conversion it
  // becomes 30008.
  for (int k = 0; k < 16; ++k) d[k] = (uint16_t)(k * 4001 + 1);
  ASSERT_TRUE(image_record_to_image(rgba.get(), &img));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(img.pixels[k], (k * 4001 + 1) >> 1);
  Record eight(create_image_record(2, 2, 4, SAMPLE_U8, 1));
  static_cast<uint8_t*>(eight->data)[0] = 128;  // (128 << 7) | 64
  ASSERT_TRUE(image_record_to_image(eight.get(), &img));
  EXPECT_EQ(img.at(0, 0).r, 16448);
  // Each of these three breaks one condition: two channels, 32-bit samples, and a width of 3
  // against the image's 2.
  Record two(create_image_record(2, 2, 2, SAMPLE_U8, 1));
  Record wide(create_image_record(2, 2, 4, SAMPLE_U32, 1));
  Record other(create_image_record(3, 2, 4, SAMPLE_U16, 1));
  EXPECT_FALSE(image_record_to_image(two.get(), &img));
  EXPECT_FALSE(image_record_to_image(wide.get(), &img));
  EXPECT_FALSE(image_record_to_image(other.get(), &img));
}

TEST(ImageRecord, HalfPixelShiftSpreadsAPixelOverTwoByTwo) {
  Record src(create_image_record(3, 3, 1, SAMPLE_U16, 1));
  std::memset(src->data, 0, 18);
  // The centre pixel of the 3 x 3 source. The smaller source is centred in the 5 x 5 destination,
  // a margin of 1 on each side, so unshifted it would land at (2, 2).
  static_cast<uint16_t*>(src->data)[1 * 3 + 1] = 100;
  Record dst(create_image_record(5, 5, 1, SAMPLE_U16, 1));
  ASSERT_TRUE(shift_image_record(src.get(), dst.get(), 0.5f, 0.5f));
  const uint16_t* d = static_cast<const uint16_t*>(dst->data);
  // Half a pixel on both axes gives each of the four neighbours a weight of 0.5 x 0.5, hence 25
  // out of 100. All the other samples must be 0.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(d[y * 5 + x], (x >= 2 && x <= 3 && y >= 2 && y <= 3) ? 25 : 0) << x << "," << y;
}

TEST(ImageRecord, QuarterAndHalfShiftOfAFloatRow) {
  Record src(create_image_record(2, 1, 1, SAMPLE_F32, 1));
  float* s = static_cast<float*>(src->data);
  s[0] = 0;
  s[1] = 100;
  Record dst(create_image_record(4, 3, 1, SAMPLE_F32, 1));
  ASSERT_TRUE(shift_image_record(src.get(), dst.get(), 0.25f, 0.5f));
  const float* d = static_cast<const float*>(dst->data);
  // The margins are 1 on both axes, so s[1] starts at (2, 1). It keeps 0.75 of its value across
  // and is split in half between rows 1 and 2: 100 x 0.75 x 0.5 = 37.5.
  EXPECT_FLOAT_EQ(d[1 * 4 + 2], 37.5f);
  EXPECT_FLOAT_EQ(d[2 * 4 + 2], 37.5f);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(d[x], 0.0f);
  // A shift of nothing between equal geometries is a copy; channel or type
  // mismatches are refused.
  Record same(create_image_record(2, 1, 1, SAMPLE_F32, 1));
  ASSERT_TRUE(shift_image_record(src.get(), same.get(), 0, 0));
  EXPECT_EQ(static_cast<float*>(same->data)[1], 100.0f);
  // Matches dst in size and channels, so only the sample type can cause the refusal.
  Record u8(create_image_record(4, 3, 1, SAMPLE_U8, 1));
  EXPECT_FALSE(shift_image_record(src.get(), u8.get(), 0.25f, 0.5f));
}

// The whole-pixel part of a shift is an int: shifts that are not finite or
// do not fit one are refused and leave the destination as it was.
TEST(ImageRecord, ShiftsBeyondAnIntAreRefused) {
  Record src(create_image_record(2, 2, 1, SAMPLE_U16, 1));
  std::memset(src->data, 0, 8);
  Record dst(create_image_record(2, 2, 1, SAMPLE_U16, 1));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Each pair spoils one axis and leaves the other valid, so both axes need their own check. 3e9
  // is finite but above 2147483647, the largest 32-bit int.
  const float shifts[][2] = {{nan, 0}, {0, nan}, {inf, 0.5f}, {0.5f, -inf}, {3e9f, 0}, {0, -1e30f}};
  for (const auto& s : shifts) {
    // Refills the destination before each call, so that a write made ahead of the refusal would
    // show up in the last sample.
    std::memset(dst->data, 0x7f, 8);
    EXPECT_FALSE(shift_image_record(src.get(), dst.get(), s[0], s[1])) << s[0] << ", " << s[1];
    EXPECT_EQ(static_cast<uint16_t*>(dst->data)[3], 0x7f7f);
  }
  // 2e9 still fits an int, so the call succeeds even though it moves the image far outside a 2 x 2
  // destination. Negative fractions are accepted too.
  EXPECT_TRUE(shift_image_record(src.get(), dst.get(), 2e9f, -0.5f));
}

}  // namespace
