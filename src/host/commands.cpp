#include "host/commands.h"

#include <unistd.h>

#include <iostream>

#include "host/picture_convert.h"
#include "host/png_image.h"
#include "host/test_card.h"

namespace host {

namespace {

constexpr double kDecodeTailSeconds = 0.5;    // receiving goes on this long after the recording
constexpr double kEncodeTailSeconds = 0.5;    // the WAV goes on this long after the transmitter
constexpr double kEncodeLimitSeconds = 900;   // longer than the slowest FAX picture
constexpr int kPictureTop = 16;               // the first row below the status line
constexpr const char* kEncodeFileName = "ENCODE.PIC";

struct FrameSize {
  int width;
  int height;
  char key;  // the format window's key
};

// The station's SSTV formats: pixels a line and lines a frame.
std::optional<FrameSize> sstv_format(int seconds) {
  switch (seconds) {
    case 8: return FrameSize{240, 128, '8'};
    case 16: return FrameSize{480, 128, '6'};
    case 32: return FrameSize{480, 256, '2'};
    default: return std::nullopt;
  }
}

int fail(const std::string& message) {
  std::cerr << "korapix: " << message << '\n';
  return 2;
}

std::optional<LevelPicture> read_picture(const std::filesystem::path& input, std::string* error) {
  std::optional<pc::RgbImage> image;
  if (input.extension() == ".png" || input.extension() == ".PNG") {
    image = read_png(input, error);
  } else if (const auto bytes = read_whole_file(input, error)) {
    image = image_of_picture_file(*bytes, error);
  }
  if (!image) return std::nullopt;
  return quantise_image(*image);
}

// The picture scaled (nearest pixel) into width x height at the top left of the window.
LevelPicture screen_with(const LevelPicture& picture, int width, int height) {
  LevelPicture screen = blank_level_picture(kPicture640x480);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      screen.at(x, kPictureTop + y) = picture.at(x * picture.width / width, y * picture.height / height);
    }
  }
  return screen;
}

}  // namespace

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
  if (!result.error.empty()) return fail(result.error);
  std::cerr << "korapix: decoded " << options.input.string() << " (" << pc::to_seconds(result.station_time)
            << " s of station time) into " << session.screenshot->string();
  if (result.bad_receive_samples > 0) {
    std::cerr << "; " << result.bad_receive_samples << " samples that were not numbers heard as silence";
  }
  std::cerr << '\n';
  return 0;
}

int run_encode(const EncodeOptions& options) {
  const bool fax = !options.fax.empty();
  std::optional<FrameSize> size;
  if (options.format_seconds != 0) {
    size = sstv_format(options.format_seconds);
    if (!size) return fail("--format must be 8, 16 or 32");
  } else {
    size = fax ? FrameSize{640, 480 - kPictureTop, '8'} : *sstv_format(8);
  }
  std::string error;
  const auto picture = read_picture(options.input, &error);
  if (!picture) return fail(error);

  // The picture goes to a drive of its own, where the station's load finds it.
  std::error_code code;
  const auto drive = std::filesystem::temp_directory_path() / ("korapix-encode-" + std::to_string(::getpid()));
  std::filesystem::create_directories(drive, code);
  if (code) return fail("cannot make a working directory: " + code.message());
  const auto screen = screen_with(*picture, size->width, size->height);
  if (!write_whole_file(drive / kEncodeFileName, pack_planes(screen), &error)) return fail(error);

  SessionOptions session = options.session;
  session.tail = "1/V/+00";
  session.disk = drive;
  session.audio_out = options.output.empty() ? std::filesystem::path(options.input.stem().string() + ".wav")
                                             : options.output;
  session.audio_out_bits = options.bits;
  session.off_after_transmit_seconds = kEncodeTailSeconds;
  session.until_seconds = kEncodeLimitSeconds;
  // Receive mode: Enter ends the help screen, 1 or 2 chooses FAX. Key mode: the format and the
  // window with the mouse (the right button where the station puts the pointer gives a window
  // of the format's size), the load, then T; in SSTV a key waiting at the next frame start
  // stops after one frame.
  std::string script = "0 key Enter";
  if (options.fax == "120") script += "; 0 key 2";
  if (options.fax == "90") script += "; 0 key 1";
  script += "; 0.2 key K; 0.3 key F; 0.35 key ";
  script += size->key;
  script += "; 0.4 mouse 0 " + std::to_string(kPictureTop);
  script += "; 0.45 press left; 0.5 release";
  if (fax) script += "; 0.55 mouse " + std::to_string(size->width) + " " + std::to_string(480);
  script += "; 0.6 press right; 0.65 release";
  script += std::string("; 1 key L; 1.5 type ") + kEncodeFileName + "; 1.6 key Enter; 3 key T";
  if (!fax) script += "; 3.5 key R";
  session.script = script;
  session.mouse = true;

  const SessionResult result = run_session(session);
  std::filesystem::remove_all(drive, code);
  if (!result.error.empty()) return fail(result.error);
  std::cerr << "korapix: encoded " << options.input.string() << " as "
            << (fax ? "FAX " + options.fax : "SSTV " + std::to_string(options.format_seconds ? options.format_seconds : 8) + " s")
            << " into " << session.audio_out->string() << " (" << pc::to_seconds(result.station_time) << " s)\n";
  return 0;
}

int run_convert(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& mode) {
  std::optional<PictureGeometry> required;
  if (!mode.empty()) {
    required = geometry_named(mode);
    if (!required) return fail("--mode " + mode + ": use 640x480, 640x350, 640x200, 320x200 or 12, 10, 0E, 0D");
  }
  std::string error;
  if (!convert_picture(in, out, required, &error)) return fail(error);
  return 0;
}

int run_demo(const std::filesystem::path& directory) {
  std::error_code code;
  std::filesystem::create_directories(directory, code);
  if (code) return fail(directory.string() + ": " + code.message());
  std::string error;
  const auto card = directory / "DEMO.PIC";
  if (!write_whole_file(card, test_card_picture_file(), &error)) return fail(error);
  EncodeOptions encode;
  encode.input = card;
  encode.output = directory / "demo.wav";
  encode.format_seconds = 32;
  if (const int status = run_encode(encode); status != 0) return status;
  DecodeOptions decode;
  decode.input = encode.output;
  decode.output = directory / "demo.png";
  if (const int status = run_decode(decode); status != 0) return status;
  std::cout << "korapix demo: test card " << card.string() << " sent as SSTV 32 s into " << encode.output.string()
            << " and received back into " << decode.output.string() << '\n';
  return 0;
}

}  // namespace host
