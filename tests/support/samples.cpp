#include "support/samples.h"

#include <cstdlib>

#include "host/audio/audio_file.h"

namespace test_support {

std::filesystem::path samples_directory() {
  if (const char* named = std::getenv("KORAPIX_SAMPLES_DIR"); named && *named) return named;
  return KORAPIX_SAMPLES_DIR;
}

std::filesystem::path sample_recording(std::string_view name, std::string* where_looked) {
  const std::filesystem::path path = samples_directory() / name;
  std::error_code code;
  if (std::filesystem::is_regular_file(path, code)) return path;
  if (where_looked) {
    *where_looked = "the shared recording " + path.string() +
                    " is not there (set KORAPIX_SAMPLES_DIR to the folder that holds it)";
  }
  return {};
}

GreyPicture structured_picture() {
  constexpr int kRows = 128;
  constexpr int kPixels = 240;
  GreyPicture picture(kRows, std::vector<uint8_t>(kPixels));
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kPixels; ++column) {
      int level = (row + column) * 15 / (kRows + kPixels);
      if (row >= 20 && row < 60 && column >= 30 && column < 100) level = 1;
      if (row >= 80 && row < 100) level = 14;
      if (column >= 160 && column < 220 && row >= 20 && row < 70) level = (column / 6) % 2 == 0 ? 2 : 13;
      picture[row][column] = static_cast<uint8_t>(level);
    }
  }
  return picture;
}

bool write_generated_recording(const std::filesystem::path& file, const GreyPicture& picture) {
  const std::vector<float> frame = sstv_picture_signal(picture, kGeneratedRateHz);
  const size_t lead = static_cast<size_t>(kGeneratedLeadSeconds * kGeneratedRateHz);
  std::vector<float> samples(lead, 0.0f);
  samples.insert(samples.end(), frame.begin(), frame.end());
  samples.resize(samples.size() + lead, 0.0f);
  std::string error;
  auto sink = host::AudioFileSink::open(file.string(), kGeneratedRateHz, host::AudioFileSink::kPcm16, &error);
  if (!sink) return false;
  sink->write(samples);
  return sink->close(&error);
}

}  // namespace test_support
