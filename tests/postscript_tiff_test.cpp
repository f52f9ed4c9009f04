// Result TIFF files: the writer's layout, the reader's accepted subset and
// refusals, and every truncation and single-byte change of sample files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "framework/rgba_image.h"
#include "imagelib/image_record.h"
#include "postscript/client/tiff_reader.h"
#include "postscript/service/tiff_writer.h"

namespace {

// Lets a Record free what create_image_record and read_tiff_image return when it leaves scope,
// also when an ASSERT ends the test early. unique_ptr does not call the deleter for a null
// pointer, so a refused read needs no special case.
struct RecordDeleter {
  void operator()(ImageRecord* r) const { destroy_image_record(r); }
};
typedef std::unique_ptr<ImageRecord, RecordDeleter> Record;

class TiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place and returns this same
    // buffer; dir_ takes a copy before the array goes out of scope.
    char tmpl[] = "/tmp/zephrons_tiff_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// ---- A small TIFF builder of the test's own ---------------------------------

struct Field {
  uint16_t tag, type;
  std::vector<uint32_t> values;
};

// Bytes per value, indexed by the TIFF field type number; entry 0 stands for no type. build_tiff
// uses 4 for type numbers past the end of the table.
const uint32_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8};

// Writes the low `bytes` bytes of v at `at`, most significant first when mm is set. With v = 42
// and two bytes, MM gives 00 2A and II gives 2A 00. It overwrites and never grows the string, so
// callers must resize first.
void put(std::string* s, size_t at, uint32_t v, int bytes, bool mm) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = mm ? 8 * (bytes - 1 - i) : 8 * i;
    (*s)[at + i] = (char)((v >> shift) & 255);
  }
}

// Header, then `data` from offset 8, then the directory and the values that
// do not stand in their entries. StripOffsets values count from the start
// of `data`. `next` is the next-directory offset.
std::string build_tiff(bool mm, const std::vector<Field>& fields, const std::string& data, uint32_t next = 0) {
  std::string s(8, '\0');
  s[0] = s[1] = mm ? 'M' : 'I';
  put(&s, 2, 42, 2, mm);
  s += data;
  // The directory follows the pixel data directly: 36 bytes of samples put it at 8 + 36 = 44. Its
  // offset is known only now, so the header's bytes 4 to 7 are filled in after the data is
  // appended.
  const size_t dir = s.size();
  put(&s, 4, (uint32_t)dir, 4, mm);
  // Makes room for the entry count, the 12-byte entries and the next-directory offset before any
  // value array is appended, so those arrays land behind the complete directory.
  s.resize(dir + 2 + 12 * fields.size() + 4, '\0');
  put(&s, dir, (uint32_t)fields.size(), 2, mm);
  put(&s, dir + 2 + 12 * fields.size(), next, 4, mm);
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    const size_t e = dir + 2 + 12 * i;
    const uint32_t size = f.type < 11 ? kTypeSize[f.type] : 4;
    put(&s, e, f.tag, 2, mm);
    put(&s, e + 2, f.type, 2, mm);
    put(&s, e + 4, (uint32_t)f.values.size(), 4, mm);
    size_t at = e + 8;
    // An entry has four bytes for its values; a longer array goes to the end of the file and the
    // entry holds its offset instead. Three SHORTs take 6 bytes and move out, while two SHORTs or
    // four BYTEs stay. The offset must be taken before the resize that makes room.
    if (size * f.values.size() > 4) {
      at = s.size();
      put(&s, e + 8, (uint32_t)at, 4, mm);
      s.resize(at + size * f.values.size(), '\0');
    }
    for (size_t k = 0; k < f.values.size(); ++k) {
      // Callers count strip offsets from the start of `data`, which stands behind the 8-byte
      // header, so 18 is stored as 26. This also applies to offsets given through save_picture's
      // `change`.
      const uint32_t v = f.values[k] + (f.tag == TIFF_STRIP_OFFSETS ? 8 : 0);
      // At most four bytes of a value are written. For an 8-byte type such as RATIONAL that is the
      // first half; the second stays zero from the resize.
      put(&s, at + size * k, v, (int)(size > 4 ? 4 : size), mm);
    }
  }
  return s;
}

// The test picture: W x H, 3 samples; sample (x, y, c) with y = 0 the top.
constexpr int kW = 3, kH = 4;
// Every sample of the picture has its own value: within a row 16 * x + 5 * c reaches at most 42,
// less than the 60 between rows. A swapped row, pixel or channel therefore shows up. At 16 bits,
// sample (0, 0, 0) is 0x01FE, so a wrong byte order shows too.
uint32_t sample_at(int x, int y, int c, int bits) {
  const uint32_t v8 = (uint32_t)(60 * y + 16 * x + 5 * c + 1);  // 1..228
  return bits == 8 ? v8 : v8 << 8 | (uint32_t)(255 - v8);         // both bytes differ
}

// One way to store the same picture; save_picture turns it into file bytes. The pixels seen by a
// viewer stay the same whatever the fields say, only their layout changes.
struct Saved {
  bool mm;
  int bits;
  int orientation;      // 0: no entry (means 1)
  int rows_per_strip;   // 0: no entry
  // The type must be wide enough for the offsets including the 8-byte header, because put drops
  // higher bytes. With TIFF_BYTE that means offsets up to 255.
  uint16_t array_type;  // type of StripOffsets / StripByteCounts
};

// The picture saved as `how` describes; a field of `change` replaces the one
// with its tag (type 0 removes it) or is added.
std::string save_picture(const Saved& how, std::vector<Field> change = {}, uint32_t next = 0) {
  const int b = how.bits / 8;
  // Without an entry the whole picture is one strip.
  const int rps = how.rows_per_strip ? how.rows_per_strip : kH;
  // Rounds up, so a short last strip is counted: 4 rows at 3 per strip give (4 + 2) / 3 = 2
  // strips, of 3 rows and 1 row. At 9 per strip there is one strip, and std::min below stops it at
  // row 4.
  const int strips = (kH + rps - 1) / rps;
  std::string data;
  std::vector<uint32_t> offsets, counts;
  for (int s = 0; s < strips; ++s) {
    offsets.push_back((uint32_t)data.size());
    const int first = s * rps, last = std::min(kH, first + rps);
    for (int row = first; row < last; ++row) {
      const int y = how.orientation == 4 ? kH - 1 - row : row;  // 4: bottom row stored first
      for (int x = 0; x < kW; ++x) {
        for (int c = 0; c < 3; ++c) {
          std::string v(b, '\0');
          put(&v, 0, sample_at(x, y, c, how.bits), b, how.mm);
          data += v;
        }
      }
    }
    counts.push_back((uint32_t)(data.size() - offsets.back()));
  }
  // Orientation and RowsPerStrip are appended behind these entries, so the directory is not sorted
  // by tag. Tests that set either one need a reader that finds entries in any order.
  std::vector<Field> f = {
      {TIFF_IMAGE_WIDTH, TIFF_SHORT, {kW}},
      {TIFF_IMAGE_LENGTH, TIFF_LONG, {kH}},
      {TIFF_BITS_PER_SAMPLE, TIFF_SHORT, {(uint32_t)how.bits, (uint32_t)how.bits, (uint32_t)how.bits}},
      {TIFF_COMPRESSION, TIFF_SHORT, {1}},
      {TIFF_PHOTOMETRIC, TIFF_SHORT, {2}},
      {TIFF_STRIP_OFFSETS, how.array_type, offsets},
      {TIFF_SAMPLES_PER_PIXEL, TIFF_SHORT, {3}},
      {TIFF_STRIP_BYTE_COUNTS, how.array_type, counts},
  };
  if (how.orientation) f.push_back({TIFF_ORIENTATION, TIFF_SHORT, {(uint32_t)how.orientation}});
  if (how.rows_per_strip) f.push_back({TIFF_ROWS_PER_STRIP, TIFF_SHORT, {(uint32_t)how.rows_per_strip}});
  // Runs after the offsets and counts are computed, so a change alters only the directory entry
  // and leaves the pixel data and the other entries as they were. That lets a case make one entry
  // disagree with the rest.
  for (const Field& e : change) {
    bool replaced = false;
    for (size_t i = 0; i < f.size(); ++i) {
      if (f[i].tag != e.tag) continue;
      replaced = true;
      // Removal works on a tag that is already in the list; a type 0 field whose tag is absent
      // would be appended as an entry.
      if (e.type == 0)
        f.erase(f.begin() + (long)i);
      else
        f[i] = e;
      break;
    }
    if (!replaced) f.push_back(e);
  }
  return build_tiff(how.mm, f, data, next);
}

// Takes the row as stored in the record, not counted from the picture's top. Any sample type other
// than SAMPLE_U8 is read as 16-bit, so call it only for 8-bit and 16-bit records.
uint32_t record_sample(const ImageRecord* r, int x, int row, int c) {
  const size_t i = ((size_t)row * r->width + x) * r->channels + c;
  return r->sample_type == SAMPLE_U8 ? static_cast<const uint8_t*>(r->data)[i]
                                     : static_cast<const uint16_t*>(r->data)[i];
}

// ---- Writer -----------------------------------------------------------------

TEST_F(TiffTest, PlaceholderAndServiceResultLayout) {
  ASSERT_TRUE(write_placeholder_result(path("p.tif").c_str()));
  // The 206 bytes before the pixels, as in the service result below, plus 2 x 2 x 4 = 16 bytes of
  // samples.
  EXPECT_EQ(read_file(path("p.tif")).size(), 222u);
  Record p(read_tiff_image(path("p.tif").c_str()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 2);
  EXPECT_EQ(p->height, 2);
  EXPECT_EQ(p->channels, 4);

  // A service result: 5 x 3, four 8-bit channels; pixels from byte 206 in
  // buffer order, and read back as stored (Orientation 4).
  Record r(create_image_record(5, 3, 4, SAMPLE_U8, 1));
  unsigned char* px = static_cast<unsigned char*>(r->data);
  // The values run from 1 to 237 without repeating, so a moved row or swapped channel changes the
  // comparison.
  for (int i = 0; i < 60; ++i) px[i] = (unsigned char)(i * 4 + 1);
  ASSERT_TRUE(write_tiff_image(path("r.tif").c_str(), r.get()));
  const std::string bytes = read_file(path("r.tif"));
  ASSERT_EQ(bytes.size(), 206u + 60u);
  EXPECT_EQ(bytes.substr(206), std::string((const char*)px, 60));
  Record back(read_tiff_image(path("r.tif").c_str()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 5);
  EXPECT_EQ(back->height, 3);
  EXPECT_EQ(std::memcmp(back->data, px, 60), 0);

  // Another reader sees the same picture, marked bottom row first, 300 dpi.
  auto in = OIIO::ImageInput::open(path("r.tif"));
  ASSERT_TRUE(in);
  const OIIO::ImageSpec& spec = in->spec();
  EXPECT_EQ(spec.width, 5);
  EXPECT_EQ(spec.height, 3);
  EXPECT_EQ(spec.nchannels, 4);
  EXPECT_EQ(spec.get_int_attribute("Orientation"), 4);
  EXPECT_FLOAT_EQ(spec.get_float_attribute("XResolution"), 300.0f);
  std::vector<unsigned char> seen(60);
  ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, seen.data()));
  // OIIO hands over the rows in stored order and only reports the orientation. Equal bytes also
  // show that it did not multiply the colours by the fourth channel.
  EXPECT_EQ(std::memcmp(seen.data(), px, 60), 0);
}

TEST_F(TiffTest, WriterTakesOneToFourChannelsAndRefusesNames) {
  // One 16-bit channel: BitsPerSample stands in its entry, grey photometric.
  Record g(create_image_record(3, 2, 1, SAMPLE_U16, 1));
  uint16_t* gv = static_cast<uint16_t*>(g->data);
  // The largest value, 0x1234 * 6 = 0x6D38, fits 16 bits, and the two bytes of every value differ,
  // so a byte-order mistake cannot pass.
  for (int i = 0; i < 6; ++i) gv[i] = (uint16_t)(0x1234 * (i + 1));
  ASSERT_TRUE(write_tiff_image(path("g.TIF").c_str(), g.get()));
  EXPECT_EQ(read_file(path("g.TIF")).size(), 200u + 12u);  // 198 + 2, then 3 x 2 x 2
  auto in = OIIO::ImageInput::open(path("g.TIF"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->spec().nchannels, 1);
  std::vector<uint16_t> seen(6);
  ASSERT_TRUE(in->read_image(0, 0, 0, 1, OIIO::TypeDesc::UINT16, seen.data()));
  EXPECT_EQ(std::memcmp(seen.data(), gv, 12), 0);
  in->close();
  Record back(read_tiff_image(path("g.TIF").c_str()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->sample_type, SAMPLE_U16);
  EXPECT_EQ(std::memcmp(back->data, gv, 12), 0);

  for (const char* name : {"r.tiff", "r", "r.ti", "r.tif.png"}) {
    EXPECT_FALSE(write_tiff_image(path(name).c_str(), g.get())) << name;
    // A refused name must leave nothing on disk, so the writer has to check the name before it
    // creates the file.
    EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
  }
  Record five(create_image_record(2, 2, 5, SAMPLE_U8, 1));
  EXPECT_FALSE(write_tiff_image(path("five.tif").c_str(), five.get()));
}

// ---- Reader -----------------------------------------------------------------

TEST_F(TiffTest, OnePictureInEveryAcceptedFormReadsToOneRecord) {
  // The rows cover both byte orders, 8 and 16 bits, bottom-first, top-first and absent
  // Orientation, and strips that divide the height evenly, leave a short last one or exceed it.
  // The strip arrays come as BYTE, SHORT and LONG.
  const Saved forms[] = {
      // mm, bits, orientation, rows per strip, strip array type
      {false, 8, 4, 0, TIFF_LONG},   {true, 8, 4, 0, TIFF_LONG},    {false, 8, 1, 0, TIFF_LONG},
      {true, 8, 0, 0, TIFF_SHORT},   {false, 8, 1, 1, TIFF_SHORT},  {true, 8, 4, 3, TIFF_BYTE},
      {false, 16, 4, 0, TIFF_LONG},  {true, 16, 4, 4, TIFF_SHORT},  {false, 16, 1, 2, TIFF_LONG},
      {true, 16, 1, 3, TIFF_LONG},   {true, 16, 0, 1, TIFF_BYTE},   {false, 16, 0, 9, TIFF_SHORT},
  };
  for (const Saved& how : forms) {
    SCOPED_TRACE(testing::Message() << (how.mm ? "MM" : "II") << " bits " << how.bits << " orientation "
                                    << how.orientation << " rows per strip " << how.rows_per_strip);
    write_file(path("x.tif"), save_picture(how));
    Record r(read_tiff_image(path("x.tif").c_str()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, kW);
    EXPECT_EQ(r->height, kH);
    EXPECT_EQ(r->channels, 3);
    EXPECT_EQ(r->sample_type, how.bits == 8 ? SAMPLE_U8 : SAMPLE_U16);
    // Record row 0 is the picture's bottom row.
    int wrong = 0;
    // Mismatches are counted so that a wrong layout gives one failure per form, not 36. Record row
    // 0 must hold y = 3, whose first 8-bit sample is 181, for top-first files as well, so the
    // reader has to turn those over.
    for (int row = 0; row < kH; ++row)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) wrong += record_sample(r.get(), x, row, c) != sample_at(x, kH - 1 - row, c, how.bits);
    EXPECT_EQ(wrong, 0);
  }
  // 32-bit samples come back as floats, which the image conversion refuses.
  const Saved f32 = {false, 32, 4, 0, TIFF_LONG};
  write_file(path("f.tif"), save_picture(f32));
  Record f(read_tiff_image(path("f.tif").c_str()));
  ASSERT_NE(f, nullptr);
  // The file has no SampleFormat entry, so the 32-bit depth alone leads to the float type.
  EXPECT_EQ(f->sample_type, SAMPLE_F32);
  // Compares the stored bit pattern, not a float value: sample_at gives 181 << 8 | 74 = 46410
  // here.
  EXPECT_EQ(static_cast<const uint32_t*>(f->data)[0], sample_at(0, kH - 1, 0, 32));
  RgbaImage image(kW, kH);
  EXPECT_FALSE(image_record_to_image(f.get(), &image));
}

TEST_F(TiffTest, AnotherWritersFileReadsBottomRowFirst) {
  // Uncompressed, top row first: the usual form of other programs' files.
  OIIO::ImageSpec spec(7, 5, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("compression", "none");
  std::vector<unsigned char> px(7 * 5 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (unsigned char)(i * 3 + 2);
  auto out = OIIO::ImageOutput::create(path("o.tif"));
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path("o.tif"), spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()));
  // Closes the file before the reader opens it, so that everything has been written out.
  out->close();
  Record r(read_tiff_image(path("o.tif").c_str()));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->channels, 3);
  const unsigned char* got = static_cast<const unsigned char*>(r->data);
  // A row is 7 x 3 = 21 bytes. Record row 0 must equal source row 4, as the source runs from the
  // top down.
  for (int row = 0; row < 5; ++row) EXPECT_EQ(std::memcmp(got + row * 21, px.data() + (4 - row) * 21, 21), 0) << row;
}

TEST_F(TiffTest, RefusedFiles) {
  const Saved base = {false, 8, 4, 2, TIFF_LONG};  // two strips of 2 rows, 18 bytes each
  struct Case {
    const char* what;
    std::vector<Field> change;
  };
  // Each case departs from a file that reads, so the refusal can be traced to the named change.
  // "rows per strip 0, one strip" also replaces both strip arrays, with one strip of all 36 bytes,
  // so that the strip count is no second reason to refuse. The SLONG case keeps the right offsets
  // and changes only their type.
  const Case cases[] = {
      {"LZW", {{TIFF_COMPRESSION, TIFF_SHORT, {5}}}},
      {"planar", {{TIFF_PLANAR_CONFIGURATION, TIFF_SHORT, {2}}}},
      {"palette", {{TIFF_PHOTOMETRIC, TIFF_SHORT, {3}}}},
      {"bits 8 8 16", {{TIFF_BITS_PER_SAMPLE, TIFF_SHORT, {8, 8, 16}}}},
      {"bits 4", {{TIFF_BITS_PER_SAMPLE, TIFF_SHORT, {4, 4, 4}}}},
      {"rows per strip 0", {{TIFF_ROWS_PER_STRIP, TIFF_SHORT, {0}}}},
      {"rows per strip 0, one strip",
       {{TIFF_ROWS_PER_STRIP, TIFF_SHORT, {0}}, {TIFF_STRIP_OFFSETS, TIFF_LONG, {0}},
        {TIFF_STRIP_BYTE_COUNTS, TIFF_LONG, {36}}}},
      {"strips one byte short", {{TIFF_STRIP_BYTE_COUNTS, TIFF_LONG, {18, 17}}}},
      {"strips one byte long", {{TIFF_STRIP_BYTE_COUNTS, TIFF_LONG, {18, 19}}}},
      {"strip past the end", {{TIFF_STRIP_OFFSETS, TIFF_LONG, {0, 1000}}}},
      {"one offset for two strips", {{TIFF_STRIP_OFFSETS, TIFF_LONG, {0}}}},
      {"strip offsets as SLONG", {{TIFF_STRIP_OFFSETS, TIFF_SLONG, {0, 18}}}},
      {"five samples", {{TIFF_SAMPLES_PER_PIXEL, TIFF_SHORT, {5}}}},
      {"width 0", {{TIFF_IMAGE_WIDTH, TIFF_SHORT, {0}}}},
      {"width 65536", {{TIFF_IMAGE_WIDTH, TIFF_LONG, {65536}}}},
      {"width as RATIONAL", {{TIFF_IMAGE_WIDTH, TIFF_RATIONAL, {3}}}},
      {"no photometric", {{TIFF_PHOTOMETRIC, 0, {}}}},
      {"no bits per sample", {{TIFF_BITS_PER_SAMPLE, 0, {}}}},
  };
  for (const Case& c : cases) {
    write_file(path("x.tif"), save_picture(base, c.change));
    Record r(read_tiff_image(path("x.tif").c_str()));
    EXPECT_EQ(r, nullptr) << c.what;
  }
  // The unchanged file reads; with a second directory it does not.
  const std::string good = save_picture(base);
  write_file(path("x.tif"), good);
  EXPECT_NE(Record(read_tiff_image(path("x.tif").c_str())), nullptr);
  // The last argument is the next-directory offset; any value but 0 announces another directory.
  // The 8 used here points at the pixel data.
  write_file(path("x.tif"), save_picture(base, {}, 8));
  EXPECT_EQ(Record(read_tiff_image(path("x.tif").c_str())), nullptr);

  // Names: the text after the last '.' must be "tif" in any case.
  for (const char* name : {"x.tiff", "x", "x.tif.bak"}) {
    write_file(path(name), good);
    EXPECT_EQ(Record(read_tiff_image(path(name).c_str())), nullptr) << name;
  }
  write_file(path("x.TIF"), good);
  EXPECT_NE(Record(read_tiff_image(path("x.TIF").c_str())), nullptr);
  EXPECT_TRUE(has_tif_extension("/a.b/x.tIf"));
  EXPECT_FALSE(has_tif_extension("/a.tif/x"));
}

// Every shorter file and every file with one byte changed is read or
// refused; whatever is read keeps within its record.
TEST_F(TiffTest, EveryTruncationAndByteChangeIsReadOrRefused) {
  Record result(create_image_record(3, 2, 4, SAMPLE_U8, 1));
  std::memset(result->data, 0x5a, 24);
  ASSERT_TRUE(write_tiff_image(path("s.tif").c_str(), result.get()));
  const std::string samples[] = {
      read_file(path("s.tif")),                                       // a service result
      save_picture({true, 16, 1, 3, TIFF_SHORT}),                     // MM, 16 bits, 2 strips
      save_picture({false, 8, 0, 1, TIFF_BYTE}),                      // II, 4 strips of one row
  };
  const std::string file = path("f.tif");
  for (const std::string& sample : samples) {
    write_file(file, sample);
    // The descriptor stays open while the reader opens the same file by path, so the file can be
    // altered in place without being rewritten for each of the many reads.
    const int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int read_back = 0;
    for (size_t n = 0; n < sample.size(); ++n) {
      ASSERT_EQ(ftruncate(fd, (off_t)n), 0);
      Record r(read_tiff_image(file.c_str()));
      read_back += r != nullptr;
    }
    EXPECT_EQ(read_back, 0) << "a truncated file was read";
    // Puts the complete sample back, so the loop below starts from a file that reads.
    ASSERT_EQ(pwrite(fd, sample.data(), sample.size(), 0), (ssize_t)sample.size());
    int changed_reads = 0;
    for (size_t at = 0; at < sample.size(); ++at) {
      for (int v = 0; v < 256; ++v) {
        // Skips the byte's own value, which would be the unchanged file. That leaves 255 changed
        // files per position, or 230 x 255 = 58650 reads for the 206 + 24 byte service result.
        if (v == (unsigned char)sample[at]) continue;
        const char b = (char)v;
        ASSERT_EQ(pwrite(fd, &b, 1, (off_t)at), 1);
        Record r(read_tiff_image(file.c_str()));
        if (r) {
          ++changed_reads;
          // The samples are uncompressed, so a record that holds more bytes than the file could
          // not have been filled from it. This catches a changed width, height or depth that the
          // reader believes without checking it against the strips.
          ASSERT_LE(image_record_data_size(r.get()), (int64_t)sample.size());
        }
      }
      // Restores the byte before moving on, so that each tested file differs from the sample in
      // exactly one place.
      ASSERT_EQ(pwrite(fd, &sample[at], 1, (off_t)at), 1);
    }
    close(fd);
    // Changed pixels still read: the loop reached the reader's full road.
    EXPECT_GT(changed_reads, 0);
  }
}

}  // namespace
