// Persistent processor pool behind smp_numprocs / smp_exec / smp_id.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fxnode.h"

namespace {

thread_local int tls_id = 0;
thread_local bool tls_in_worker = false;

class Pool {
 public:
  ~Pool() { stop(); }

  int size() {
    std::lock_guard<std::mutex> g(config_mu_);
    return wanted_ > 0 ? wanted_ : default_size();
  }

  void set_size(int n) {
    std::lock_guard<std::mutex> g(config_mu_);
    wanted_ = n;
  }

  void exec(smp_callback fn, void* a1, void* a2, void* a3, void* a4) {
    if (tls_in_worker) {  // nested call: run every id inline
      int saved = tls_id;
      for (int id = 0; id < inline_count_; ++id) {
        tls_id = id;
        fn(a1, a2, a3, a4);
      }
      tls_id = saved;
      return;
    }
    std::lock_guard<std::mutex> serial(exec_mu_);
    int n = size();
    if (n <= 1) {
      inline_count_ = 1;
      bool was = tls_in_worker;
      tls_in_worker = true;
      tls_id = 0;
      fn(a1, a2, a3, a4);
      tls_in_worker = was;
      return;
    }
    ensure_threads(n);
    inline_count_ = n;
    {
      std::unique_lock<std::mutex> lk(mu_);
      job_ = Job{fn, a1, a2, a3, a4};
      pending_.store(n - 1, std::memory_order_relaxed);
      generation_.fetch_add(1, std::memory_order_release);
    }
    cv_.notify_all();
    // The calling thread runs id 0.
    tls_in_worker = true;
    tls_id = 0;
    fn(a1, a2, a3, a4);
    tls_in_worker = false;
    // Workers usually finish within microseconds of each other: spin a
    // little before sleeping.
    for (int i = 0; i < kSpin && pending_.load(std::memory_order_acquire) != 0; ++i) pause();
    if (pending_.load(std::memory_order_acquire) != 0) {
      std::unique_lock<std::mutex> lk(mu_);
      done_cv_.wait(lk, [&] { return pending_.load(std::memory_order_acquire) == 0; });
    }
  }

 private:
  struct Job {
    smp_callback fn = nullptr;
    void *a1 = nullptr, *a2 = nullptr, *a3 = nullptr, *a4 = nullptr;
  };

  static constexpr int kSpin = 4000;  // about 10 to 20 microseconds

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  static int default_size() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? (int)n : 1;
  }

  void ensure_threads(int n) {
    if ((int)threads_.size() == n - 1) return;
    stop();
    quit_ = false;
    unsigned long start = generation_.load();
    for (int id = 1; id < n; ++id) threads_.emplace_back([this, id, start] { run(id, start); });
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  // `seen` is the generation when the thread was made, so a job posted
  // before the thread first runs is not missed.
  void run(int id, unsigned long seen) {
    tls_in_worker = true;
    tls_id = id;
    for (;;) {
      unsigned long g = generation_.load(std::memory_order_acquire);
      for (int i = 0; i < kSpin && g == seen && !quit_.load(); ++i) {
        pause();
        g = generation_.load(std::memory_order_acquire);
      }
      if (g == seen) {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return quit_.load() || generation_.load(std::memory_order_acquire) != seen; });
        g = generation_.load(std::memory_order_acquire);
      }
      if (quit_.load()) return;
      seen = g;
      // job_ was written before the generation was released.
      Job job = job_;
      job.fn(job.a1, job.a2, job.a3, job.a4);
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lk(mu_);
        done_cv_.notify_one();
      }
    }
  }

  std::mutex config_mu_;
  int wanted_ = 0;
  std::mutex exec_mu_;
  std::mutex mu_;
  std::condition_variable cv_, done_cv_;
  std::vector<std::thread> threads_;
  Job job_;
  std::atomic<int> pending_{0};
  std::atomic<unsigned long> generation_{0};
  std::atomic<bool> quit_{false};
  int inline_count_ = 1;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: workers may outlive static teardown
  return *p;
}

}  // namespace

int smp_numprocs() { return pool().size(); }

void smp_exec(smp_callback fn, void* a1, void* a2, void* a3, void* a4, int, int) {
  if (fn) pool().exec(fn, a1, a2, a3, a4);
}

int smp_id() { return tls_id; }

void smp_set_threads(int n) { pool().set_size(n < 0 ? 0 : n); }
