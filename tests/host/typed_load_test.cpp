// Names a script types at the load prompt: they arrive whole whatever their length, and a name
// only ever finds files inside the drive's directory.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/picture/png_image.h"
#include "host/run/session.h"
#include "support/station_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPictureBytes = 4 * 38400;

void write_white_picture(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(kPictureBytes, '\xFF');
}

// Loads `typed` at the prompt; true when the screen shows the white picture afterwards (a name
// that finds nothing brings back picture memory, which is dark).
bool loads_white(const test_support::TemporaryDirectory& root, const std::string& typed) {
  const fs::path shot = root.path() / "after.png";
  host::SessionOptions options;
  options.tail = "1/V/+00";
  options.disk = root.path() / "drive";
  options.script = "0 key Enter; 0.5 key K; +0.3 key L; +0.5 type " + typed + "; +0.3 key Enter; +1 shot " +
                   shot.string() + "; +0.1 off";
  const host::SessionResult result = host::run_session(options);
  EXPECT_EQ(result.exit_code, 0) << result.error;
  std::string error;
  const auto image = host::read_png(shot, &error);
  EXPECT_TRUE(image) << error;
  fs::remove(shot);
  return image && image->at(320, 300)[0] == 255;
}

TEST(TypedLoad, LongNamesArriveWholeAndNeverLeaveTheDrive) {
  test_support::TemporaryDirectory root;
  write_white_picture(root.path() / "drive" / "SUB" / "PIC.PIC");
  fs::create_directories(root.path() / "drive" / "SUB" / "DEEP");
  write_white_picture(root.path() / "OUTSIDE.PIC");
  struct Case {
    std::string typed;
    bool loaded;
  };
  const Case cases[] = {
      {"SUB\\PIC.PIC", true},
      {"SUB\\DEEP\\..\\PIC.PIC", true},
      {"\\SUB\\DEEP\\..\\..\\SUB\\.\\PIC.PIC", true},
      {"SUB\\..\\SUB\\PIC.PIC", true},
      {"..\\OUTSIDE.PIC", false},
      {"\\..\\OUTSIDE.PIC", false},
      {"....\\OUTSIDE.PIC", false},
      {"SUB\\DEEP\\..\\..\\..\\OUTSIDE.PIC", false},
      {"SUB\\..\\..\\drive\\SUB\\PIC.PIC", false},  // nothing lies above the root, not even the drive
      {"C:\\..\\OUTSIDE.PIC", false},
      {"SUB\\DEEP\\PIC.PIC", false},
  };
  for (const Case& c : cases) EXPECT_EQ(loads_white(root, c.typed), c.loaded) << c.typed;
}

}  // namespace
