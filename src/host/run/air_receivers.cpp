#include "host/run/air_receivers.h"

#include "air/sstv/sstv_receiver.h"

namespace host {

namespace {
constexpr int kSstvLowestRateHz = 8000;
constexpr int kSstvHighestRateHz = 48000;
}  // namespace

std::vector<AirReception::Maker> air_receivers(const AirReceiverChoice& choice) {
  const air::sstv::Mode* forced = choice.sstv.empty() ? nullptr : air::sstv::find_mode(choice.sstv);
  return {[forced](int rate_hz, air::AirListener& listener) -> std::unique_ptr<air::AirReceiver> {
    if (rate_hz < kSstvLowestRateHz || rate_hz > kSstvHighestRateHz) return nullptr;
    return std::make_unique<air::sstv::SstvReceiver>(
        air::sstv::SstvSettings{static_cast<double>(rate_hz), forced}, listener);
  }};
}

}  // namespace host
