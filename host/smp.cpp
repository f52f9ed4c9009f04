// Persistent processor pool behind smp_numprocs / smp_exec / smp_id.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "fxnode.h"
#include "host_threads.h"

namespace {

thread_local int tls_id = 0;
thread_local bool tls_in_worker = false;

// Threads the host may still start (negative: any number); set by tests.
std::atomic<int> g_thread_starts{-1};

// Sets a thread-local value for a scope, and puts the old one back however
// the scope is left.
template <class T>
class Scoped {
 public:
  Scoped(T& var, T value) : var_(var), old_(var) { var_ = value; }
  ~Scoped() { var_ = old_; }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  T& var_;
  T old_;
};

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

  // Every id 0..n-1 runs exactly once, on whichever thread claims it; with
  // fewer threads than ids (the system gave no more) the caller and the
  // threads there are run them all. A slice that throws ends the call
  // once every other slice is done, with the first exception thrown again
  // on the calling thread.
  void exec(smp_callback fn, void* a1, void* a2, void* a3, void* a4) {
    if (tls_in_worker) {  // nested call: run every id inline
      Scoped<int> keep(tls_id, tls_id);
      for (int id = 0; id < inline_count_; ++id) {
        tls_id = id;
        fn(a1, a2, a3, a4);
      }
      return;
    }
    std::lock_guard<std::mutex> serial(exec_mu_);
    int n = size();
    if (n <= 1) {
      inline_count_ = 1;
      Scoped<bool> in_worker(tls_in_worker, true);
      tls_id = 0;
      fn(a1, a2, a3, a4);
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
    {
      Scoped<bool> in_worker(tls_in_worker, true);
      Scoped<int> keep(tls_id, tls_id);
      run_claimed(g, fn, a1, a2, a3, a4, n);
    }
    // The last slices usually end within microseconds of each other: spin
    // a little before sleeping.
    for (int i = 0; i < kSpin && done_.load(std::memory_order_acquire) != n; ++i) pause();
    if (done_.load(std::memory_order_acquire) != n) {
      std::unique_lock<std::mutex> lk(mu_);
      done_cv_.wait(lk, [&] { return done_.load(std::memory_order_acquire) == n; });
    }
    std::exception_ptr thrown;
    {
      std::lock_guard<std::mutex> lk(mu_);
      thrown.swap(thrown_);
    }
    if (thrown) std::rethrow_exception(thrown);
  }

  // The threads started for the pool.
  int threads() {
    std::lock_guard<std::mutex> serial(exec_mu_);
    return (int)threads_.size();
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
      try {
        fn(a1, a2, a3, a4);
      } catch (...) {
        std::lock_guard<std::mutex> lk(mu_);
        if (!thrown_) thrown_ = std::current_exception();
      }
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

  // Threads for ids 1..n-1, made once for a size. A start the system
  // refuses means its memory (or its count of processes) is used up, with
  // nothing left for the work the threads are for: the pool keeps half of
  // the threads it made, and asks for no more until the size changes.
  void ensure_threads(int n) {
    if (made_for_ == n) return;
    stop();
    quit_ = false;
    keep_ = n;
    made_for_ = n;
    try {
      threads_.reserve((size_t)n - 1);
    } catch (const std::bad_alloc&) {
      return;
    }
    const unsigned long long start = state_.load() >> 32;
    for (int id = 1; id < n; ++id) {
      std::thread t;
      const int index = (int)threads_.size();
      if (!start_host_thread(&t, [this, start, index] { run(start, index); })) {
        const int kept = index / 2;
        {
          std::lock_guard<std::mutex> lk(mu_);
          keep_ = kept;
        }
        cv_.notify_all();
        for (int i = kept; i < index; ++i) threads_[i].join();
        threads_.resize(kept);
        break;
      }
      threads_.push_back(std::move(t));
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    made_for_ = 0;
  }

  // Whether the thread at `index` of threads_ is to end.
  bool leaving(int index) const { return quit_.load() || index >= keep_.load(); }

  // `seen` is the generation when the thread was made, so a call posted
  // before the thread first runs is not missed.
  void run(unsigned long long seen, int index) {
    tls_in_worker = true;
    for (;;) {
      unsigned long long g = state_.load(std::memory_order_acquire) >> 32;
      for (int i = 0; i < kSpin && g == seen && !leaving(index); ++i) {
        pause();
        g = state_.load(std::memory_order_acquire) >> 32;
      }
      if (g == seen) {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return leaving(index) || (state_.load(std::memory_order_acquire) >> 32) != seen; });
        g = state_.load(std::memory_order_acquire) >> 32;
      }
      if (leaving(index)) return;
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
  int made_for_ = 0;  // the size threads_ was made for (0: none)
  std::exception_ptr thrown_;  // the first exception of the call, under mu_
  // The call in progress: its generation (high half) and the next id to
  // claim (low half), its values, its id count and the slices done.
  std::atomic<unsigned long long> state_{0};
  std::atomic<smp_callback> fn_{nullptr};
  std::atomic<void*> a1_{nullptr}, a2_{nullptr}, a3_{nullptr}, a4_{nullptr};
  std::atomic<int> count_{0};
  std::atomic<int> done_{0};
  std::atomic<bool> quit_{false};
  std::atomic<int> keep_{0};  // threads at this index of threads_ and past it end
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

int smp_threads_started() { return pool().threads(); }

void host_limit_thread_starts(int n) { g_thread_starts.store(n < 0 ? -1 : n); }

bool host_thread_start_allowed() {
  int left = g_thread_starts.load();
  while (left >= 0) {
    if (left == 0) return false;
    if (g_thread_starts.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}
