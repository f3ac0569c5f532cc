// Timers on the main run loop. A scheduled timer fires from whatever event loop runs: the
// application's, a modal run, an alert, a mouse-tracking loop (the platform's "common" and
// "event tracking" modes are both always on here). The run loop keeps a scheduled timer
// alive until it fires (one-shot) or is invalidated; callers keep a shared_ptr to move its
// fire date or invalidate it.
#pragma once

#include <functional>
#include <memory>

namespace tk {

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Callback = std::function<void(Timer&)>;

  // Made and put on the run loop: fires once after `seconds`, or every `seconds` when
  // `repeats`.
  static std::shared_ptr<Timer> scheduled(double seconds, Callback callback, bool repeats = false);
  // Made but not yet scheduled; schedule() puts it on the run loop.
  static std::shared_ptr<Timer> make(double seconds, Callback callback, bool repeats = false);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void schedule();
  // Moves the next firing to `seconds` from now (a pending one-shot is pushed back).
  void setFireDate(double secondsFromNow);
  // Seconds until it fires; negative once it fired or when not scheduled.
  double timeUntilFire() const;
  // Fires now, as if its time had come (a one-shot is then done).
  void fire();
  // Never fires again; the run loop lets go of it.
  void invalidate();
  bool isValid() const;
  double interval() const;
  bool repeats() const;

  struct Data;

 private:
  Timer();
  std::unique_ptr<Data> d_;
};

}  // namespace tk
