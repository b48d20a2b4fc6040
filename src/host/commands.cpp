#include "host/commands.h"

#include <iostream>

namespace host {

namespace {
constexpr double kDecodeTailSeconds = 0.5;  // receiving goes on this long after the recording
}

int run_decode(const DecodeOptions& options) {
  SessionOptions session = options.session;
  session.tail = "1/V/+00";
  session.audio_in = options.input;
  session.screenshot = options.output.empty() ? std::filesystem::path(options.input.stem().string() + ".png")
                                              : options.output;
  session.off_after_audio_seconds = kDecodeTailSeconds;
  // Enter ends the help screen; 1 and 2 choose FAX at 90 or 120 lines per minute.
  std::string script = "0 key Enter";
  if (options.fax == "120") script += "; 0 key 2";
  if (options.fax == "90") script += "; 0 key 1";
  if (!session.script.empty()) script += "\n" + session.script;
  session.script = script;
  const SessionResult result = run_session(session);
  if (!result.error.empty()) {
    std::cerr << "korapix: " << result.error << '\n';
    return result.exit_code;
  }
  std::cerr << "korapix: decoded " << options.input.string() << " (" << pc::to_seconds(result.station_time)
            << " s of station time) into " << session.screenshot->string() << '\n';
  return 0;
}

}  // namespace host
