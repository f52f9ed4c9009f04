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
    // Each processor id is claimed by whichever thread comes first: the
    // caller goes on to the ids of workers that have not woken yet, so a
    // thread the system is slow to schedule does not hold the whole call.
    fn_.store(fn, std::memory_order_relaxed);
    a1_.store(a1, std::memory_order_relaxed);
    a2_.store(a2, std::memory_order_relaxed);
    a3_.store(a3, std::memory_order_relaxed);
    a4_.store(a4, std::memory_order_relaxed);
    count_.store(n, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    const unsigned long long g = (state_.load(std::memory_order_relaxed) >> 32) + 1;
    {
      std::unique_lock<std::mutex> lk(mu_);
      state_.store(g << 32, std::memory_order_release);
    }
    cv_.notify_all();
    tls_in_worker = true;
    const int saved = tls_id;
    run_claimed(g, fn, a1, a2, a3, a4, n);
    tls_id = saved;
    tls_in_worker = false;
    // The last slices usually end within microseconds of each other: spin
    // a little before sleeping.
    for (int i = 0; i < kSpin && done_.load(std::memory_order_acquire) != n; ++i) pause();
    if (done_.load(std::memory_order_acquire) != n) {
      std::unique_lock<std::mutex> lk(mu_);
      done_cv_.wait(lk, [&] { return done_.load(std::memory_order_acquire) == n; });
    }
  }

 private:
  // Claims the ids of generation g one by one and runs each; stops when
  // they are used up or another generation has begun.
  void run_claimed(unsigned long long g, smp_callback fn, void* a1, void* a2, void* a3, void* a4, int n) {
    unsigned long long v = state_.load(std::memory_order_acquire);
    for (;;) {
      if ((v >> 32) != g || (int)(v & 0xffffffffu) >= n) return;
      if (!state_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      tls_id = (int)(v & 0xffffffffu);
      fn(a1, a2, a3, a4);
      if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
        std::lock_guard<std::mutex> lk(mu_);
        done_cv_.notify_one();
      }
      v = state_.load(std::memory_order_acquire);
    }
  }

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
    const unsigned long long start = state_.load() >> 32;
    for (int id = 1; id < n; ++id) threads_.emplace_back([this, start] { run(start); });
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

  // `seen` is the generation when the thread was made, so a call posted
  // before the thread first runs is not missed.
  void run(unsigned long long seen) {
    tls_in_worker = true;
    for (;;) {
      unsigned long long g = state_.load(std::memory_order_acquire) >> 32;
      for (int i = 0; i < kSpin && g == seen && !quit_.load(); ++i) {
        pause();
        g = state_.load(std::memory_order_acquire) >> 32;
      }
      if (g == seen) {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return quit_.load() || (state_.load(std::memory_order_acquire) >> 32) != seen; });
        g = state_.load(std::memory_order_acquire) >> 32;
      }
      if (quit_.load()) return;
      seen = g;
      // The call's values were stored before its generation was released.
      // A thread that reads them as a later call posts new ones finds the
      // generation changed when it claims, and runs nothing.
      run_claimed(g, fn_.load(std::memory_order_relaxed), a1_.load(std::memory_order_relaxed),
                  a2_.load(std::memory_order_relaxed), a3_.load(std::memory_order_relaxed),
                  a4_.load(std::memory_order_relaxed), count_.load(std::memory_order_relaxed));
    }
  }

  std::mutex config_mu_;
  int wanted_ = 0;
  std::mutex exec_mu_;
  std::mutex mu_;
  std::condition_variable cv_, done_cv_;
  std::vector<std::thread> threads_;
  // The call in progress: its generation (high half) and the next id to
  // claim (low half), its values, its id count and the slices done.
  std::atomic<unsigned long long> state_{0};
  std::atomic<smp_callback> fn_{nullptr};
  std::atomic<void*> a1_{nullptr}, a2_{nullptr}, a3_{nullptr}, a4_{nullptr};
  std::atomic<int> count_{0};
  std::atomic<int> done_{0};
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
