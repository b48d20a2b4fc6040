#include "host/run/air_reception.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace host {

namespace {
constexpr double kGoingOn = std::numeric_limits<double>::infinity();
}  // namespace

// What the receivers tell, kept under the reception's lock; called on the receivers' thread.
class AirReception::Listener : public air::AirListener {
 public:
  explicit Listener(AirReception& reception) : reception_(reception) {}

  void transmission_started(std::string_view, double start_s) override {
    std::lock_guard lock(reception_.mutex_);
    reception_.spans_.push_back({start_s, kGoingOn});
    ++reception_.changes_;
  }
  void picture_progress(const air::AirPicture& partial) override {
    if (!reception_.keep_in_progress_) return;
    std::lock_guard lock(reception_.mutex_);
    reception_.in_progress_ = partial;
    ++reception_.changes_;
  }
  void picture_received(air::AirPicture picture) override {
    std::lock_guard lock(reception_.mutex_);
    end_span(picture.start_s, picture.end_s);
    reception_.in_progress_.reset();
    reception_.last_complete_ = picture;
    reception_.pictures_.push_back(std::move(picture));
    ++reception_.changes_;
  }
  // Understood, but lost before a picture worth keeping: the station's pictures of that span
  // are not written all the same (they are of the same signal).
  void transmission_cut_short(double start_s, double end_s) override {
    std::lock_guard lock(reception_.mutex_);
    end_span(start_s, end_s);
    reception_.in_progress_.reset();
    ++reception_.changes_;
  }
  // Not understood after all: the station's pictures of that span are kept.
  void transmission_abandoned(double start_s, double /*end_s*/) override {
    std::lock_guard lock(reception_.mutex_);
    if (Span* span = nearest_going_on(start_s))
      reception_.spans_.erase(reception_.spans_.begin() + (span - reception_.spans_.data()));
    reception_.in_progress_.reset();
    ++reception_.changes_;
  }

 private:
  Span* nearest_going_on(double start_s) {
    Span* nearest = nullptr;
    for (Span& span : reception_.spans_) {
      if (span.end_s != kGoingOn) continue;
      if (!nearest || std::abs(span.start_s - start_s) < std::abs(nearest->start_s - start_s))
        nearest = &span;
    }
    return nearest;
  }
  // The span going on that began nearest `start_s` ends; one never told begun is added whole.
  void end_span(double start_s, double end_s) {
    if (Span* nearest = nearest_going_on(start_s)) {
      nearest->start_s = std::min(nearest->start_s, start_s);
      nearest->end_s = end_s;
    } else {
      reception_.spans_.push_back({start_s, end_s});
    }
  }

  AirReception& reception_;
};

AirReception::AirReception(int sample_rate_hz, const std::vector<Maker>& makers, bool keep_in_progress)
    : sample_rate_hz_(sample_rate_hz),
      keep_in_progress_(keep_in_progress),
      listener_(std::make_unique<Listener>(*this)) {
  for (const Maker& make : makers) {
    auto receiver = make(sample_rate_hz, *listener_);
    if (!receiver) continue;
    hearers_.push_back(std::make_unique<Hearer>());
    hearers_.back()->receiver = std::move(receiver);
  }
  finished_ = hearers_.empty();  // nothing to wait for
  // The threads start once every receiver is made: a receiver tells the listener from its own.
  for (const auto& hearer : hearers_)
    hearer->thread = std::thread([this, &hearer = *hearer] { work(hearer); });
}

AirReception::~AirReception() { finish(); }

// Under the lock.
void AirReception::queue_block(std::shared_ptr<const std::vector<float>> block) {
  for (const auto& hearer : hearers_) {
    hearer->queue.push_back(block);
    hearer->queued_samples += block->size();
  }
}

void AirReception::hear(std::span<const float> samples) {
  if (samples.empty() || hearers_.empty()) return;
  {
    std::unique_lock lock(mutex_);
    const auto most = static_cast<size_t>(kMostQueuedSeconds * sample_rate_hz_);
    room_.wait(lock, [&] {
      return ended_ || std::all_of(hearers_.begin(), hearers_.end(),
                                   [&](const auto& hearer) { return hearer->queued_samples < most; });
    });
    if (ended_) return;
    // The receivers hear the audio in blocks of one length, whatever the reads were: what they
    // give does not hang on how the audio was read, and each call costs them something of its
    // own, so a block is a good part of a second. A block is formed in place and handed on
    // whole, not copied again.
    const auto block = static_cast<size_t>(kHeardBlockSeconds * sample_rate_hz_);
    bool queued = false;
    while (!samples.empty()) {
      if (forming_.capacity() < block) forming_.reserve(block);
      const size_t before = forming_.size();
      const size_t taken = std::min(block - before, samples.size());
      forming_.insert(forming_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(taken));
      samples = samples.subspan(taken);
      // A sample that is not a number is heard as silence, as the station hears it: one would
      // stay in the receivers' running sums for the rest of the recording. (A comparison that
      // NaN fails, without a branch: the loop goes many samples at a time.)
      constexpr float kLargest = std::numeric_limits<float>::max();
      for (float& sample : std::span<float>(forming_).subspan(before))
        sample = std::fabs(sample) <= kLargest ? sample : 0.0f;
      if (forming_.size() < block) break;
      queue_block(std::make_shared<const std::vector<float>>(std::exchange(forming_, {})));
      queued = true;
    }
    if (!queued) return;
  }
  arrived_.notify_all();
}

void AirReception::finish() {
  {
    std::lock_guard lock(mutex_);
    if (!ended_ && !forming_.empty())
      queue_block(std::make_shared<const std::vector<float>>(std::exchange(forming_, {})));
    ended_ = true;
  }
  arrived_.notify_all();
  room_.notify_all();
  for (const auto& hearer : hearers_)
    if (hearer->thread.joinable()) hearer->thread.join();
}

void AirReception::work(Hearer& hearer) {
  for (;;) {
    std::shared_ptr<const std::vector<float>> block;
    {
      std::unique_lock lock(mutex_);
      arrived_.wait(lock, [&] { return ended_ || !hearer.queue.empty(); });
      if (hearer.queue.empty()) break;  // ended, and all heard
      block = std::move(hearer.queue.front());
      hearer.queue.pop_front();
      hearer.queued_samples -= block->size();
    }
    room_.notify_all();
    hearer.receiver->receive(*block);
    std::lock_guard lock(mutex_);
    hearer.heard += static_cast<long long>(block->size());
  }
  hearer.receiver->finish();
  std::lock_guard lock(mutex_);
  hearer.done = true;
  if (++done_ < static_cast<int>(hearers_.size())) return;
  finished_ = true;
  // A transmission no receiver ended has ended with the audio.
  for (Span& span : spans_)
    if (span.end_s == kGoingOn) span.end_s = static_cast<double>(hearer.heard) / sample_rate_hz_;
  in_progress_.reset();
}

double AirReception::heard_until_s() const {
  std::lock_guard lock(mutex_);
  if (finished_) return kGoingOn;
  long long heard = std::numeric_limits<long long>::max();
  for (const auto& hearer : hearers_) heard = std::min(heard, hearer->heard);
  return static_cast<double>(heard) / sample_rate_hz_;
}

std::vector<air::AirPicture> AirReception::take_pictures() {
  std::lock_guard lock(mutex_);
  return std::exchange(pictures_, {});
}

bool AirReception::overlaps_transmission(double from_s, double to_s) const {
  std::lock_guard lock(mutex_);
  for (const Span& span : spans_)
    if (span.start_s <= to_s && from_s <= span.end_s) return true;
  return false;
}

std::optional<air::AirPicture> AirReception::in_progress() const {
  std::lock_guard lock(mutex_);
  return in_progress_;
}

uint64_t AirReception::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

std::optional<air::AirPicture> AirReception::last_complete() const {
  std::lock_guard lock(mutex_);
  return last_complete_;
}

}  // namespace host
