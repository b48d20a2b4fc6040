#include "host/run/air_receivers.h"

#include "air/sstv/sstv_receiver.h"
#include "air/wefax/wefax_receiver.h"

namespace host {

namespace {
constexpr int kSstvLowestRateHz = 8000;
constexpr int kSstvHighestRateHz = 48000;
}  // namespace

std::vector<AirReception::Maker> air_receivers(const AirReceiverChoice& choice) {
  const air::sstv::Mode* forced = choice.sstv.empty() ? nullptr : air::sstv::find_mode(choice.sstv);
  std::vector<AirReception::Maker> makers;
  // The station's FAX asked for is FAX reception, as it is for the station's own receiver: the
  // SSTV receiver is left out (the station's FAX lines are not to be taken for SSTV lines).
  if (choice.station_fax.empty()) {
    makers.push_back([forced](int rate_hz, air::AirListener& listener) -> std::unique_ptr<air::AirReceiver> {
      if (rate_hz < kSstvLowestRateHz || rate_hz > kSstvHighestRateHz) return nullptr;
      return std::make_unique<air::sstv::SstvReceiver>(
          air::sstv::SstvSettings{static_cast<double>(rate_hz), forced}, listener);
    });
  }
  air::wefax::DecoderSettings broadcasts;
  broadcasts.clock_ppm = choice.clock_ppm;
  if (!choice.wefax.empty()) broadcasts.forced = air::wefax::parse_wefax_format(choice.wefax);
  makers.push_back(
      [broadcasts](int rate_hz, air::AirListener& listener) -> std::unique_ptr<air::AirReceiver> {
        return std::make_unique<air::wefax::WefaxReceiver>(rate_hz, broadcasts, listener);
      });
  if (!choice.station_fax.empty()) {
    // The station's receiver puts two of its FAX lines in a row; this one gives a row a line.
    const air::wefax::StationFaxFormat format{choice.station_fax == "90" ? air::wefax::StationFaxRate::k90
                                                                         : air::wefax::StationFaxRate::k120};
    const double clock_ppm = choice.clock_ppm;
    makers.push_back(
        [format, clock_ppm](int rate_hz, air::AirListener& listener) -> std::unique_ptr<air::AirReceiver> {
          return std::make_unique<air::wefax::StationFaxReceiver>(rate_hz, format, clock_ppm, listener);
        });
  }
  return makers;
}

}  // namespace host
