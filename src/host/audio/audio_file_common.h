#pragma once
// What the reader of recordings and the writer of WAV files share: the codes of a WAV file's
// format chunk, and how an error line is handed back.
#include <cstdint>
#include <string>

namespace host::audio_file {

// A WAV file's format codes, and the size a header written once, before its data, leaves open
// (as a recorder that could not finish its header also does).
constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

inline void set_error(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

}  // namespace host::audio_file
