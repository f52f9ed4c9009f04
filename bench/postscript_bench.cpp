// The job cipher on one core (bytes per second, enciphering and
// deciphering job blocks), and reading a 4096 x 4096 service result beside
// a plain read of the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagelib/image_record.h"
#include "postscript/client/gost_cipher.h"
#include "postscript/client/job_file.h"
#include "postscript/client/job_key.h"
#include "postscript/client/tiff_reader.h"
#include "postscript/service/tiff_writer.h"
#include "bench_runs.h"

namespace {

// Measures two costs around PostScript jobs: enciphering and deciphering job-sized blocks in
// memory, and loading a large result TIFF compared with copying the same file's raw bytes. The
// cipher benchmarks register themselves through macros, the two reads in main. Both reads share
// one temporary file, made on first use and removed by main after the runs.
constexpr int kBlocks = 16;  // 1 MiB of job per iteration

std::vector<unsigned char> job_bytes() {
  std::vector<unsigned char> v(kBlocks * kJobBlockSize);
  // The low byte of i * 131 repeats every 256 bytes, and i >> 9 shifts that pattern by one every
  // 512: byte 0 is 0, byte 512 is 1.
  for (size_t i = 0; i < v.size(); ++i) v[i] = (unsigned char)(i * 131 + (i >> 9));
  return v;
}

void cipher_blocks(benchmark::State& state, bool decrypt) {
  JobKey key;
  parse_job_key(kDefaultJobKeyHex, &key);
  std::vector<unsigned char> data = job_bytes();
  GostCipher cipher;
  init_job_cipher(&cipher, key);
  for (auto _ : state) {
    // The blocks are worked in place and not refilled, so each iteration starts from the output of
    // the one before.
    for (int b = 0; b < kBlocks; ++b) {
      unsigned char* p = data.data() + (size_t)b * kJobBlockSize;
      if (decrypt)
        cipher.decrypt_cfb(p, p, kJobBlockSize / 8);
      else
        cipher.encrypt_cfb(p, p, kJobBlockSize / 8);
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

void BM_JobEncipher(benchmark::State& state) { cipher_blocks(state, false); }
void BM_JobDecipher(benchmark::State& state) { cipher_blocks(state, true); }

// A 4096 x 4096 four-channel 8-bit result, as the service writes it.
const std::string& result_file() {
  // The lambda runs once, on the first call, so the reads and the clean-up in main get the same
  // path. The benchmarks call this before their loops, which keeps the making of the file out of
  // the timing.
  static const std::string path = [] {
    char tmpl[] = "/tmp/zephrons_bench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string p = dir + "/result.tif";
    ImageRecord* r = create_image_record(4096, 4096, 4, SAMPLE_U8, 1);
    unsigned char* px = static_cast<unsigned char*>(r->data);
    for (size_t i = 0; i < (size_t)4096 * 4096 * 4; ++i) px[i] = (unsigned char)(i * 7);
    write_tiff_image(p.c_str(), r);
    destroy_image_record(r);
    return p;
  }();
  return path;
}

void BM_ReadResultTiff(benchmark::State& state) {
  const std::string& p = result_file();
  for (auto _ : state) {
    ImageRecord* r = read_tiff_image(p.c_str());
    if (!r) state.SkipWithError("result refused");
    benchmark::DoNotOptimize(r);
    destroy_image_record(r);
  }
  // Counts pixel bytes, 67,108,864 a read, in both read benchmarks, so their rates compare
  // directly.
  state.SetBytesProcessed((int64_t)state.iterations() * 4096 * 4096 * 4);
}

// The same file into a buffer allocated per read, as a record is.
void BM_PlainReadOfTheFile(benchmark::State& state) {
  const std::string& p = result_file();
  for (auto _ : state) {
    const int fd = open(p.c_str(), O_RDONLY);
    // The seek only learns the size; pread takes its own offset, so no seek back is needed.
    const off_t size = lseek(fd, 0, SEEK_END);
    void* buffer = alloc_page_aligned(size, -1);
    size_t got = 0;
    while (got < (size_t)size) {
      // pread may return less than asked, so the loop goes on from got; end of file or an error
      // ends it.
      const ssize_t n = pread(fd, static_cast<char*>(buffer) + got, (size_t)size - got, (off_t)got);
      if (n <= 0) break;
      got += (size_t)n;
    }
    close(fd);
    benchmark::DoNotOptimize(buffer);
    free_page_aligned(buffer);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 4096 * 4096 * 4);
}

}  // namespace

BENCHMARK(BM_JobEncipher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobDecipher)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  timed_runs(benchmark::RegisterBenchmark("read_result_tiff_4096", BM_ReadResultTiff), 3);
  timed_runs(benchmark::RegisterBenchmark("plain_read_4096", BM_PlainReadOfTheFile), 3);
  const int status = run_benchmarks(argc, argv);
  const std::string& p = result_file();
  // The file goes first because rmdir removes only an empty folder; cutting the path at its last
  // slash gives that folder.
  unlink(p.c_str());
  rmdir(p.substr(0, p.rfind('/')).c_str());
  return status;
}
