#include "host/run/air_reception.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace host {

namespace {
constexpr double kGoingOn = std::numeric_limits<double>::infinity();
}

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
    if (auto receiver = make(sample_rate_hz, *listener_)) receivers_.push_back(std::move(receiver));
  }
  thread_ = std::thread([this] { work(); });
}

AirReception::~AirReception() { finish(); }

void AirReception::hear(std::span<const float> samples) {
  if (samples.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    queue_.emplace_back(samples.begin(), samples.end());
  }
  arrived_.notify_one();
}

void AirReception::finish() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  arrived_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void AirReception::work() {
  for (;;) {
    std::vector<float> block;
    {
      std::unique_lock lock(mutex_);
      arrived_.wait(lock, [this] { return ended_ || !queue_.empty(); });
      if (queue_.empty()) break;  // ended, and all heard
      block = std::move(queue_.front());
      queue_.pop_front();
    }
    for (const auto& receiver : receivers_) receiver->receive(block);
    std::lock_guard lock(mutex_);
    samples_heard_ += static_cast<long long>(block.size());
  }
  for (const auto& receiver : receivers_) receiver->finish();
  std::lock_guard lock(mutex_);
  finished_ = true;
  // A transmission no receiver ended has ended with the audio.
  for (Span& span : spans_)
    if (span.end_s == kGoingOn) span.end_s = static_cast<double>(samples_heard_) / sample_rate_hz_;
  in_progress_.reset();
}

double AirReception::heard_until_s() const {
  std::lock_guard lock(mutex_);
  return finished_ ? kGoingOn : static_cast<double>(samples_heard_) / sample_rate_hz_;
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
