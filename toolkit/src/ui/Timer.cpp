/*
 * Runs a callback once or repeatedly from Qt's event loop, using a single-shot QTimer that fire()
 * starts again for a repeating timer. A timer from make() stays idle until schedule() puts it in a
 * shared set, which keeps it alive without outside references, and sets its first fire date.
 * Firing a one-shot, or invalidating, ends it for good and removes it from the set.
 */
#include "toolkit/Timer.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <set>

#include "toolkit/Application.h"
#include "ui/UiInternal.h"

namespace tk {

struct Timer::Data {
  QTimer qt;
  Callback callback;
  double interval = 0;
  bool repeats = false;
  bool valid = true;
  bool scheduled = false;
  double fireAt = -1;
};

namespace {
// The run loop's hold on scheduled timers.
std::set<std::shared_ptr<Timer>>& scheduledTimers() {
  static std::set<std::shared_ptr<Timer>> s;
  return s;
}
int toMs(double s) {
  if (!std::isfinite(s) || s < 0) return 0;
  // The cap keeps the result inside an int: 3,000,000 seconds would be 3.0e9 ms and is cut to
  // 2.0e9.
  return int(std::min(s * 1000.0, 2.0e9));
}
}  // namespace

Timer::Timer() : d_(std::make_unique<Data>()) {}
Timer::~Timer() { d_->qt.stop(); }

std::shared_ptr<Timer> Timer::make(double seconds, Callback cb, bool repeats) {
  detail::ensureApplication();
  std::shared_ptr<Timer> t(new Timer());
  t->d_->callback = std::move(cb);
  t->d_->interval = std::max(0.0, std::isfinite(seconds) ? seconds : 0.0);
  t->d_->repeats = repeats;
  t->d_->qt.setSingleShot(true);
  Timer* raw = t.get();
  // A raw pointer, since a shared one held by the timer's own connection would keep the timer
  // alive forever.
  QObject::connect(&t->d_->qt, &QTimer::timeout, [raw] { raw->fire(); });
  return t;
}

std::shared_ptr<Timer> Timer::scheduled(double seconds, Callback cb, bool repeats) {
  auto t = make(seconds, std::move(cb), repeats);
  t->schedule();
  return t;
}

void Timer::schedule() {
  if (!d_->valid || d_->scheduled) return;
  d_->scheduled = true;
  scheduledTimers().insert(shared_from_this());
  setFireDate(d_->interval);
}

void Timer::setFireDate(double s) {
  if (!d_->valid || !d_->scheduled) return;
  d_->fireAt = uptime() + std::max(0.0, s);
  d_->qt.start(toMs(s));
}

double Timer::timeUntilFire() const {
  if (!d_->valid || !d_->scheduled || d_->fireAt < 0) return -1;
  return d_->fireAt - uptime();
}

void Timer::fire() {
  if (!d_->valid) return;
  auto keep = shared_from_this();  // the callback may drop the last outside reference
  if (d_->repeats && d_->scheduled) {
    // Restarted before the callback, so the callback can still choose another date or invalidate
    // the timer.
    setFireDate(d_->interval);
  } else {
    d_->valid = false;
    d_->fireAt = -1;
    d_->qt.stop();
  }
  if (d_->callback) {
    Callback cb = d_->callback;
    detail::guarded("timer", [&] { cb(*this); });
  }
  // Covers both a finished one-shot and a repeating timer its callback invalidated.
  if (!d_->valid) scheduledTimers().erase(keep);
}

void Timer::invalidate() {
  if (!d_->valid) return;
  d_->valid = false;
  d_->qt.stop();
  d_->fireAt = -1;
  // Erasing may drop the last other reference, so this one holds the timer until the method
  // returns.
  auto keep = shared_from_this();
  scheduledTimers().erase(keep);
}

bool Timer::isValid() const { return d_->valid; }
double Timer::interval() const { return d_->interval; }
bool Timer::repeats() const { return d_->repeats; }

}  // namespace tk
