// The host's image files when a block of memory cannot be had: the writer
// without room for its copy, a write on the writer's thread that fails for
// want of memory, a file that cannot be decoded. A test-binary allocator
// fails large blocks on the test's own thread or on every other one.
// Compiled out under the sanitizers, whose allocators this would bypass.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "fxhost_run.h"
#include "fxnode.h"
#include "image_io.h"

#include "failing_allocator.h"

namespace {

#ifdef FAILING_ALLOCATOR
using Image = std::unique_ptr<_image_str, void (*)(_image_str*)>;


// A 256x128 picture whose every sample tells its place: red = x * 256,
// green = y * 512, blue = frame * 4000.
Image picture(int frame) {
  Image img(img_create(256, 128, 4, 2, 1), img_delete);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 256; ++x) {
      unsigned short* p = img->data + ((size_t)y * 256 + x) * 4;
      p[0] = (unsigned short)(x * 256);
      p[1] = (unsigned short)(y * 512);
      p[2] = (unsigned short)(frame * 4000);
      p[3] = 65535;
    }
  return img;
}

constexpr size_t kPictureBytes = 256 * 128 * 4 * sizeof(unsigned short);

// The file holds the picture of `frame` (at 16 bits, or at 8: v rounded to
// v8 = floor(v * 255 / 65535 + 1/2), read back as v8 * 257).
::testing::AssertionResult holds_picture(const std::string& path, int frame, int bits) {
  std::string err;
  Image back(image_read(path, &err), img_delete);
  if (!back) return ::testing::AssertionFailure() << err;
  const Image want = picture(frame);
  for (size_t i = 0; i < 256 * 128 * 4; ++i) {
    const unsigned v = want->data[i];
    const unsigned expect = bits == 8 ? (v * 255 + 65535 / 2) / 65535 * 257 : v;
    if (back->data[i] != expect)
      return ::testing::AssertionFailure() << path << ": sample " << i << " is " << back->data[i] << ", not " << expect;
  }
  return ::testing::AssertionSuccess();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// No room for the writer's copy: each image is written on the calling
// thread before submit returns, and every frame is kept. (At 8 bits the
// library's own rows of the picture are half the copy's size, below the
// blocks that fail.)
TEST(WriterShortOfMemory, NoRoomForItsCopyWritesEachFrameBeforeSubmitReturns) {
  fxhost_run::Scratch dir;
  ImageWriter writer;
  std::string err;
  for (int f = 0; f < 3; ++f) {
    const std::string path = dir / ("f" + std::to_string(f) + ".png");
    Image img = picture(f);
    {
      FailingBlocks fail(kPictureBytes, FailOn::kThisThread, 1);
      ASSERT_TRUE(writer.submit(path, img.get(), 8, &err)) << err;
      EXPECT_EQ(g_failures.load(), 0) << "the copy was not asked for";
    }
    EXPECT_TRUE(exists(path)) << "frame " << f << " not written when submit returned";
  }
  ASSERT_TRUE(writer.finish(&err)) << err;
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(holds_picture(dir / ("f" + std::to_string(f) + ".png"), f, 8));
}

// Each write on the writer's thread fails for want of memory (the next
// frame rendering there took it): it is tried again on the calling thread
// at the next submit or at finish, and every frame is kept.
TEST(WriterShortOfMemory, AWriteThatFailsOnItsThreadIsTriedAgainOnTheCallingThread) {
  fxhost_run::Scratch dir;
  std::string err;
  {
    ImageWriter writer;
    FailingBlocks fail(kPictureBytes / 4, FailOn::kOtherThreads);
    for (int f = 0; f < 3; ++f) {
      Image img = picture(f);
      ASSERT_TRUE(writer.submit(dir / ("f" + std::to_string(f) + ".png"), img.get(), 0, &err)) << err;
    }
    ASSERT_TRUE(writer.finish(&err)) << err;
  }
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"f0.png", "f1.png", "f2.png"}));
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(holds_picture(dir / ("f" + std::to_string(f) + ".png"), f, 16));
  // A write that fails again there is the writer's failure, said once.
  {
    ImageWriter writer;
    FailingBlocks fail(kPictureBytes / 4, FailOn::kOtherThreads);
    Image img = picture(0);
    ASSERT_TRUE(writer.submit(dir / "gone/f.png", img.get(), 0, &err)) << err;
    EXPECT_FALSE(writer.finish(&err));
    EXPECT_NE(err.find("gone/f.png"), std::string::npos) << err;
  }
}

// A file that cannot be decoded for want of memory says so, and a write
// that cannot encode says so, its temporary removed.
TEST(WriterShortOfMemory, ReadsAndWritesThatCannotHaveTheirMemorySaySo) {
  fxhost_run::Scratch dir;
  std::string err;
  Image img = picture(1);
  ASSERT_TRUE(image_write(dir / "p.png", img.get(), &err)) << err;
  {
    FailingBlocks fail(kPictureBytes / 4, FailOn::kThisThread);
    Image back(image_read(dir / "p.png", &err), img_delete);
    EXPECT_FALSE(back);
    EXPECT_NE(err.find("cannot read " + (dir / "p.png") + ": not enough memory"), std::string::npos) << err;
    EXPECT_FALSE(image_write(dir / "q.exr", img.get(), &err));
    EXPECT_NE(err.find("cannot write " + (dir / "q.exr") + ": not enough memory"), std::string::npos) << err;
  }
  EXPECT_EQ(dir.files(), std::vector<std::string>{"p.png"});
}

#else
TEST(WriterShortOfMemory, NeedsThePlainAllocator) { GTEST_SKIP() << "the sanitizers' allocators are in place"; }
#endif

}  // namespace
