#include "host/run/wefax_reception.h"

#include <memory>

#include "air/wefax/wefax_receiver.h"

namespace host {

void add_wefax_receivers(SessionOptions& session, const std::string& forced_wefax,
                         const std::string& station_fax) {
  air::wefax::DecoderSettings broadcasts;
  broadcasts.clock_ppm = session.air_clock_ppm;
  if (!forced_wefax.empty()) broadcasts.forced = air::wefax::parse_wefax_format(forced_wefax);
  session.air_receivers.push_back([broadcasts](int sample_rate_hz, air::AirListener& listener) {
    return std::make_unique<air::wefax::WefaxReceiver>(sample_rate_hz, broadcasts, listener);
  });
  if (station_fax.empty()) return;
  const air::wefax::StationFaxFormat format{station_fax == "90" ? air::wefax::StationFaxRate::k90
                                                                : air::wefax::StationFaxRate::k120};
  const double clock_ppm = session.air_clock_ppm;
  session.air_receivers.push_back([format, clock_ppm](int sample_rate_hz, air::AirListener& listener) {
    return std::make_unique<air::wefax::StationFaxReceiver>(sample_rate_hz, format, clock_ppm, listener);
  });
}

}  // namespace host
