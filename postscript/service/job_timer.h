// The time limit of the job in hand: a thread of its own that calls a
// function when a job runs past its limit; the function says whether it
// stopped anything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace psraster {

class JobTimer {
 public:
  JobTimer() = default;
  ~JobTimer() { stop(); }
  JobTimer(const JobTimer&) = delete;
  JobTimer& operator=(const JobTimer&) = delete;

  // Starts the thread; `expire` runs on it, once per armed job that passes
  // its limit, and returns true when it stopped the job.
  void start(bool (*expire)());
  // Ends the thread (an armed job is not expired).
  void stop();

  // Arms the limit for the job that starts now.
  void arm(double seconds);
  // Disarms it. True when the job passed its limit and `expire` stopped
  // it; once this returns, `expire` is not running and does not run for
  // that job.
  bool disarm();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool (*expire_)() = nullptr;
  bool running_ = false, armed_ = false, fired_ = false, stopped_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace psraster
