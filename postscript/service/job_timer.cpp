/*
 * One thread sleeps until the armed deadline and then calls the expire function, sharing its state
 * with the callers under one mutex.
 */
#include "postscript/service/job_timer.h"

namespace psraster {

void JobTimer::start(bool (*expire)()) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  expire_ = expire;
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void JobTimer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
    armed_ = false;
  }
  wake_.notify_all();
  // Joined with the mutex released, since run() must retake it to see running_ false and return.
  thread_.join();
}

void JobTimer::arm(double seconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    fired_ = stopped_ = false;
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
  wake_.notify_all();
}

bool JobTimer::disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Needs no wake-up: at the old deadline the thread finds armed_ false and waits again.
  armed_ = false;
  return stopped_;
}

void JobTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    if (!armed_ || fired_) {
      wake_.wait(lock);
      continue;
    }
    // The clock is checked again because a new arm() may have moved deadline_ while this wait
    // timed out.
    if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && running_ && armed_ && !fired_ &&
        std::chrono::steady_clock::now() >= deadline_) {
      fired_ = true;
      // Under the lock: disarm waits for it, so it never reaches a later job.
      stopped_ = expire_ && expire_();
    }
  }
}

}  // namespace psraster
