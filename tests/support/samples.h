#pragma once
// The shared over-the-air recordings. They sit beside the checkout (or in the folder that the
// KORAPIX_SAMPLES_DIR environment variable names) and may be absent: a test that uses one skips,
// saying where it looked, and what it checks is also checked on a generated signal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/sstv_signal.h"

namespace test_support {

// The folder the recordings are looked for in: $KORAPIX_SAMPLES_DIR, else ../shared/samples
// beside the checkout.
std::filesystem::path samples_directory();

// The recording `name` in that folder, or empty with `where_looked` saying which file was missing.
std::filesystem::path sample_recording(std::string_view name, std::string* where_looked);

// What the tests make in the recording's place: the station's 8-second SSTV format.
inline constexpr int kGeneratedRateHz = 22050;
inline constexpr double kGeneratedLeadSeconds = 1.0;  // silence before the frame and after it

// A picture with detail at every scale: a diagonal ramp, a dark block, a light bar and fine
// stripes, so that a received copy correlates with the original only where it lands right.
GreyPicture structured_picture();

// Writes one frame of `picture` as a 16-bit WAV, with silence before and after; false if the
// file cannot be written.
bool write_generated_recording(const std::filesystem::path& file, const GreyPicture& picture);

}  // namespace test_support

// Declares `variable` as the path of the shared recording `name`, or skips the test.
#define KORAPIX_SAMPLE_OR_SKIP(variable, name)                                                      \
  std::string variable##_missing;                                                                   \
  const std::filesystem::path variable = test_support::sample_recording(name, &variable##_missing); \
  if (variable.empty()) GTEST_SKIP() << variable##_missing
