// Received pictures as files of their own: SSTV frames one by one, FAX however long it runs,
// decode's names and exit codes, and --autosave's names, latest.png and inprogress.png.
#include "host/picture/picture_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "host/audio/audio_file.h"
#include "host/picture/picture_autosave.h"
#include "host/picture/png_image.h"
#include "host/run/commands.h"
#include "host/run/session.h"
#include "support/korapix_program.h"
#include "support/sstv_signal.h"
#include "support/station_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::GreyPicture;

constexpr int kRateHz = 22050;
constexpr int kSstvColumns = 240;
constexpr int kSstvRows = 128;

void write_wav(const fs::path& path, const std::vector<float>& samples) {
  std::string error;
  auto sink = host::AudioFileSink::open(path.string(), kRateHz, 16, &error);
  ASSERT_TRUE(sink) << error;
  sink->write(samples);
  ASSERT_TRUE(sink->close(&error)) << error;
}

void append(std::vector<float>& signal, const std::vector<float>& more) {
  signal.insert(signal.end(), more.begin(), more.end());
}

// Dark on one side, light on the other: left/right or top/bottom.
GreyPicture halves(bool left_right) {
  GreyPicture picture(kSstvRows, std::vector<uint8_t>(kSstvColumns));
  for (int y = 0; y < kSstvRows; ++y) {
    for (int x = 0; x < kSstvColumns; ++x) {
      const bool first_half = left_right ? x < kSstvColumns / 2 : y < kSstvRows / 2;
      picture[static_cast<size_t>(y)][static_cast<size_t>(x)] = first_half ? 0 : 15;
    }
  }
  return picture;
}

double mean_grey(const host::GreyImage& image, double x0, double y0, double x1, double y1) {
  double sum = 0;
  int count = 0;
  for (int y = static_cast<int>(y0 * image.height); y < static_cast<int>(y1 * image.height); ++y) {
    for (int x = static_cast<int>(x0 * image.width); x < static_cast<int>(x1 * image.width); ++x) {
      sum += image.row(y)[x];
      ++count;
    }
  }
  return count ? sum / count : -1;
}

host::GreyImage read_grey(const fs::path& file) {
  std::string error;
  const auto image = host::read_png(file, &error);
  EXPECT_TRUE(image) << error;
  host::GreyImage grey;
  if (!image) return grey;
  grey.width = image->width;
  grey.height = image->height;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) grey.grey.push_back(image->at(x, y)[0]);
  }
  return grey;
}

std::vector<float> silence(double seconds) {
  return std::vector<float>(static_cast<size_t>(seconds * kRateHz), 0.0f);
}

// Two frames of the station's 8-second format with a second of silence before the second:
// the first frame ends when no line has come for a while, the second at the end.
fs::path two_frames(const fs::path& directory) {
  std::vector<float> signal = silence(0.5);
  append(signal, test_support::sstv_picture_signal(halves(true), kRateHz));
  append(signal, silence(1.0));
  append(signal, test_support::sstv_picture_signal(halves(false), kRateHz));
  const auto file = directory / "two.wav";
  write_wav(file, signal);
  return file;
}

// The rows of a 4:3 picture are blends of two received rows, each rounded as std::lround
// rounds, for pictures of every height against whole frames of several sizes.
TEST(DecodePictures, FourThreeRowsAreTheRoundedBlendsOfTheirNeighbours) {
  std::mt19937 random(43);
  for (const int frame_rows : {120, 128, 240, 256, 496}) {
    for (int rows = 1; rows <= 300; rows += 7) {
      host::ReceivedPicture picture;
      picture.frame_rows = frame_rows;
      picture.image = host::GreyImage{32, rows, std::vector<uint8_t>(32 * static_cast<size_t>(rows))};
      for (auto& grey : picture.image.grey) grey = static_cast<uint8_t>(random() % 4 == 0 ? 255 : random());
      const host::GreyImage scaled = host::picture_at_aspect(picture, host::PictureAspect::FourThree);
      const host::GreyImage& image = picture.image;
      ASSERT_EQ(scaled.height,
                std::max(1, static_cast<int>(std::lround(rows * 3.0 * 32 / (4.0 * frame_rows)))));
      for (int y = 0; y < scaled.height; ++y) {
        const double source =
            std::clamp((y + 0.5) * image.height / scaled.height - 0.5, 0.0, image.height - 1.0);
        const int above = static_cast<int>(source);
        const int below = std::min(above + 1, image.height - 1);
        const double share = source - above;
        for (int x = 0; x < image.width; ++x) {
          const double value = image.row(above)[x] * (1.0 - share) + image.row(below)[x] * share;
          ASSERT_EQ(scaled.row(y)[x], std::lround(value))
              << frame_rows << " " << rows << " " << y << " " << x;
        }
      }
    }
  }
}

TEST(DecodePictures, TwoSstvFramesGiveTwoFilesThatMatchTheirFrames) {
  test_support::TemporaryDirectory directory;
  host::DecodeOptions decode;
  decode.inputs = {two_frames(directory.path())};
  decode.aspect = host::PictureAspect::Screen;
  ASSERT_EQ(host::run_decode(decode), 0);
  const auto first = read_grey(directory.path() / "two-001.png");
  const auto second = read_grey(directory.path() / "two-002.png");
  EXPECT_FALSE(fs::exists(directory.path() / "two-003.png"));
  for (const auto* picture : {&first, &second}) {
    // A row a line, from the top; the line timing reaches some 250 columns in 8-second lines.
    EXPECT_NEAR(picture->height, kSstvRows, 2);
    EXPECT_NEAR(picture->width, 260, 15);
  }
  // The first frame is dark left, light right; the second dark above, light below. Level 0
  // is grey 0 in a picture, level 15 grey 255: not the screen's palette.
  EXPECT_LT(mean_grey(first, 0.05, 0.1, 0.35, 0.9), 30);
  EXPECT_GT(mean_grey(first, 0.55, 0.1, 0.8, 0.9), 180);
  EXPECT_LT(mean_grey(second, 0.05, 0.05, 0.8, 0.4), 30);
  EXPECT_GT(mean_grey(second, 0.05, 0.6, 0.8, 0.95), 180);

  // At 4:3 (the default) a whole frame is three quarters of its width high.
  decode.aspect = host::PictureAspect::FourThree;
  decode.directory = directory.path() / "at43";
  ASSERT_EQ(host::run_decode(decode), 0);
  const auto scaled = read_grey(directory.path() / "at43" / "two-001.png");
  EXPECT_EQ(scaled.width, first.width);
  EXPECT_NEAR(scaled.height, first.width * 3 / 4, 2);
  EXPECT_GT(mean_grey(scaled, 0.55, 0.1, 0.8, 0.9), 180);
}

// A picture's black and white are the levels the receiver gives the black and white tones,
// whatever the display and its grey step.
TEST(DecodePictures, BlackAndWhiteAreTheLevelsOfTheBlackAndWhiteTones) {
  struct Case {
    uint8_t grey_max;
    uint16_t grey_step;
    uint8_t black_level, white_level;
  };
  const Case cases[] = {
      {15, 10, 0, 12},                 // VGA, EGA at the default step: 2300 Hz is level 12
      {15, 20, 8, 14},                 // more contrast steps: both tones higher up
      {15, 5, 0, 9},   {3, 40, 0, 3},  // CGA
      {1, 80, 0, 1},                   // Hercules
      {15, 2, 0, 15},                  // both tones on level 0: the display's own levels
  };
  for (const Case& c : cases) {
    station::StationState state;
    state.grey_max = c.grey_max;
    state.grey_step = c.grey_step;
    const host::PictureGreyScale scale = host::picture_grey_scale(state);
    EXPECT_EQ(scale.black_level, c.black_level) << int{c.grey_max} << " " << c.grey_step;
    EXPECT_EQ(scale.white_level, c.white_level) << int{c.grey_max} << " " << c.grey_step;
    EXPECT_EQ(host::picture_grey_of_level(0, scale), 0);
    EXPECT_EQ(host::picture_grey_of_level(scale.white_level, scale), 255);
    EXPECT_EQ(host::picture_grey_of_level(c.grey_max, scale), 255);
  }
  const host::PictureGreyScale vga{0, 12};
  EXPECT_EQ(host::picture_grey_of_level(6, vga), 128);
  EXPECT_EQ(host::picture_grey_of_level(11, vga), 234);
  EXPECT_EQ(host::picture_grey_of_level(13, vga), 255);
  EXPECT_EQ(host::picture_grey_of_level(9, host::PictureGreyScale{8, 14}), 43);
}

// A picture white on one half and black on the other, sent by the station's transmitter and
// received back, is white and black again, in SSTV and in FAX.
TEST(DecodePictures, BlackAndWhiteHalvesComeBackAsSent) {
  test_support::TemporaryDirectory directory;
  pc::RgbImage halves_png{320, 240, std::vector<uint8_t>(320 * 240 * 3, 0)};
  for (int y = 0; y < 240; ++y) {
    for (int x = 160; x < 320; ++x) std::fill_n(halves_png.at(x, y), 3, uint8_t{255});
  }
  std::string error;
  ASSERT_TRUE(host::write_png(directory.path() / "halves.png", halves_png, &error)) << error;
  for (const char* fax : {"", "120"}) {
    host::EncodeOptions encode;
    encode.input = directory.path() / "halves.png";
    encode.output = directory.path() / (std::string("halves") + fax + ".wav");
    encode.fax = fax;
    ASSERT_EQ(host::run_encode(encode), 0) << fax;
    host::DecodeOptions decode;
    decode.inputs = {encode.output};
    decode.fax = fax;
    decode.directory = directory.path() / "out";
    ASSERT_EQ(host::run_decode(decode), 0) << fax;
    const auto picture = read_grey(decode.directory / (std::string("halves") + fax + "-001.png"));
    ASSERT_GT(picture.height, 10) << fax;
    // The columns' greys in order: a FAX line starts wherever the station began to listen, so
    // the halves may lie either way round; the few columns of an edge sit in the middle.
    std::vector<double> columns;
    for (int x = 0; x < picture.width; ++x) {
      const double left = static_cast<double>(x) / picture.width;
      columns.push_back(mean_grey(picture, left, 0.2, left + 1.0 / picture.width, 0.8));
    }
    std::sort(columns.begin(), columns.end());
    EXPECT_LE(columns[columns.size() / 5], 12) << fax;
    EXPECT_GE(columns[columns.size() * 4 / 5], 243) << fax;
  }
}

TEST(DecodePictures, NoiseGivesExitOneAndNoFile) {
  test_support::TemporaryDirectory directory;
  std::vector<float> signal(static_cast<size_t>(20 * kRateHz), 0.0f);
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  for (float& sample : signal) sample = noise(random);
  write_wav(directory.path() / "noise.wav", signal);
  host::DecodeOptions decode;
  decode.inputs = {directory.path() / "noise.wav"};
  EXPECT_EQ(host::run_decode(decode), 1);
  EXPECT_FALSE(fs::exists(directory.path() / "noise-001.png"));
}

// 220 FAX rows on the 200-row EGA screen: the station redraws its bottom row, the picture
// keeps every row. Each row's level says which row it is.
TEST(DecodePictures, AFaxLongerThanTheScreenComesOutWhole) {
  test_support::TemporaryDirectory directory;
  constexpr int kRows = 220;
  GreyPicture picture(kRows, std::vector<uint8_t>(64));
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < 64; ++x)
      picture[static_cast<size_t>(y)][static_cast<size_t>(x)] = (y / 10) % 2 ? 15 : 0;
  }
  const auto signal = test_support::fax_picture_signal(picture, kRateHz, {1.0004, 0.4986});
  host::SessionOptions options;
  options.tail = "1/V/+00";
  options.audio_in = directory.path() / "fax.wav";
  write_wav(*options.audio_in, signal);
  options.off_after_audio_seconds = 0.5;
  options.disk = directory.path();
  options.script = "0 key Enter; 0 key C; 0.1 key 2";
  std::vector<host::ReceivedPicture> pictures;
  host::SessionRun run(options);
  run.add_picture_sink([&](const host::ReceivedPicture& received) { pictures.push_back(received); });
  const auto result = run.execute();
  ASSERT_EQ(result.exit_code, 0) << result.error;
  ASSERT_EQ(pictures.size(), 1u);
  const auto& fax = pictures[0];
  EXPECT_EQ(fax.mode, "FAX120");
  EXPECT_NEAR(fax.image.height, kRows, 3);
  EXPECT_EQ(fax.image.width, 640);
  EXPECT_EQ(host::picture_at_aspect(fax, host::PictureAspect::FourThree).height, fax.image.height);
  // Bands of ten rows, alternately black and white, all the way down past row 185 of the screen.
  int row_offset = -1;  // where the signal's first row landed
  for (int y = 0; y < 10 && row_offset < 0; ++y) {
    if (fax.image.row(y)[100] < 128 && fax.image.row(y + 1)[100] < 128 && y + 10 < fax.image.height &&
        fax.image.row(y + 10)[100] > 128) {
      row_offset = y;
    }
  }
  ASSERT_GE(row_offset, 0);
  int wrong = 0;
  for (int y = row_offset; y + 1 < std::min(fax.image.height, kRows + row_offset); ++y) {
    const int band = (y - row_offset) / 10;
    if ((y - row_offset) % 10 == 0 || (y - row_offset) % 10 == 9) continue;  // band edges
    const bool white = fax.image.row(y)[100] > 128;
    wrong += white != (band % 2 == 1);
  }
  EXPECT_LT(wrong, 4);
}

test_support::Outcome run_korapix(const std::string& arguments, const fs::path& directory) {
  return test_support::run_korapix(arguments, directory, test_support::Captured::OutputOnly);
}

// Three recordings decoded at once print their pictures as if one after another; the middle
// one is short, so it finishes first.
TEST(DecodePictures, ThreeRecordingsInOneCall) {
  test_support::TemporaryDirectory directory;
  const fs::path two = two_frames(directory.path());
  std::vector<float> one = silence(0.5);
  append(one, test_support::sstv_picture_signal(halves(true), kRateHz));
  write_wav(directory.path() / "one.wav", one);
  fs::copy_file(two, directory.path() / "again.wav");
  const test_support::Outcome outcome =
      run_korapix("decode two.wav one.wav again.wav -j 3 -d out", directory.path());
  EXPECT_EQ(outcome.exit_code, 0);
  const std::regex expected(
      "out/two-001.png SSTV8 12[6-9] rows\n"
      "out/two-002.png SSTV8 12[6-9] rows\n"
      "out/one-001.png SSTV8 12[6-9] rows\n"
      "out/again-001.png SSTV8 12[6-9] rows\n"
      "out/again-002.png SSTV8 12[6-9] rows\n");
  EXPECT_TRUE(std::regex_match(outcome.output, expected)) << outcome.output;
  for (const char* name : {"two-001", "two-002", "one-001", "again-001", "again-002"}) {
    EXPECT_TRUE(fs::exists(directory.path() / "out" / (std::string(name) + ".png"))) << name;
  }
  // -o names the pictures of one recording; two recordings of one name would overwrite.
  EXPECT_EQ(run_korapix("decode one.wav -o sub/x.png", directory.path()).exit_code, 2);
  fs::create_directory(directory.path() / "sub");
  EXPECT_EQ(run_korapix("decode one.wav -o sub/x.png", directory.path()).output,
            "sub/x-001.png SSTV8 128 rows\n");
  EXPECT_EQ(run_korapix("decode one.wav two.wav -o x.png", directory.path()).exit_code, 2);
  EXPECT_EQ(run_korapix("decode one.wav out/../one.wav", directory.path()).exit_code, 2);
  EXPECT_EQ(run_korapix("decode one.wav two.wav --events both.jsonl", directory.path()).exit_code, 2);
  // --start past the first frame leaves the second alone.
  EXPECT_EQ(run_korapix("decode two.wav --start 8.5 -d late", directory.path()).output,
            "late/two-001.png SSTV8 128 rows\n");
}

TEST(AutosavePictures, EachPictureByTheTimeOfItsFirstRowWithLatestAndInProgress) {
  test_support::TemporaryDirectory directory;
  host::SessionOptions options;
  options.tail = "1/V/+00";
  options.audio_in = two_frames(directory.path());
  options.off_after_audio_seconds = 0.5;
  options.disk = directory.path();
  options.script = "0 key Enter";
  options.autosave = directory.path() / "pictures";
  options.picture_aspect = host::PictureAspect::Screen;  // a row of the file a row received
  options.events = directory.path() / "events.jsonl";
  const fs::path in_progress = *options.autosave / "inprogress.png";
  std::vector<int> rows_in_progress;  // what inprogress.png held when each picture ended
  host::SessionRun run(options);
  run.add_picture_sink([&](const host::ReceivedPicture&) {
    rows_in_progress.push_back(fs::exists(in_progress) ? read_grey(in_progress).height : 0);
  });
  const auto before = std::chrono::system_clock::now();
  const auto result = run.execute();
  ASSERT_EQ(result.exit_code, 0) << result.error;

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(*options.autosave))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);  // two pictures and latest.png; inprogress.png is gone
  const std::regex name("(\\d{8})-(\\d{6})Z-SSTV8\\.png");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(names[0], first, name)) << names[0];
  ASSERT_TRUE(std::regex_match(names[1], second, name)) << names[1];
  EXPECT_EQ(names[2], "latest.png");
  // The first row of the first frame is about half a second after the start, by the wall clock.
  std::time_t start = std::chrono::system_clock::to_time_t(before);
  std::tm utc{};
  gmtime_r(&start, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  EXPECT_LE(std::string(stamp), first[1].str() + "-" + first[2].str());
  EXPECT_LT(first[2].str(), second[2].str() == "000000" ? "999999" : second[2].str());
  EXPECT_EQ(read_grey(*options.autosave / names[1]).grey, read_grey(*options.autosave / "latest.png").grey);
  // The 7.6-second frames were shown in progress (every 5 s of station time) with part of their rows.
  ASSERT_EQ(rows_in_progress.size(), 2u);
  const int full = read_grey(*options.autosave / names[0]).height;
  for (int rows : rows_in_progress) {
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, full);
  }
  std::ifstream events(*options.events);
  std::stringstream text;
  text << events.rdbuf();
  EXPECT_NE(text.str().find("\"event\":\"picture\",\"name\":" +
                            host::json_string((*options.autosave / names[0]).string()) +
                            ",\"mode\":\"SSTV8\",\"rows\":"),
            std::string::npos)
      << text.str();
}

TEST(AutosavePictures, ATakenNameGetsANumberAndStaysAsItWas) {
  test_support::TemporaryDirectory directory;
  const auto start = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5};
  host::PictureAutosave autosave(directory.path(), start, host::PictureAspect::Screen);
  host::ReceivedPicture picture;
  picture.fax = true;
  picture.mode = "FAX90";
  picture.first_row_time = pc::seconds(61.5);
  picture.image = {4, 2, {0, 50, 100, 150, 200, 250, 255, 10}};
  EXPECT_EQ(autosave.stem_of(picture), "20260304-050101Z-FAX90");
  std::ofstream(directory.path() / "20260304-050101Z-FAX90-2.png") << "taken";
  std::string error;
  std::vector<fs::path> saved;
  for (int n = 0; n < 3; ++n) {
    const auto name = autosave.save(picture, &error);
    ASSERT_TRUE(name) << error;
    saved.push_back(*name);
  }
  EXPECT_EQ(saved, (std::vector<fs::path>{directory.path() / "20260304-050101Z-FAX90.png",
                                          directory.path() / "20260304-050101Z-FAX90-3.png",
                                          directory.path() / "20260304-050101Z-FAX90-4.png"}));
  std::ifstream taken(directory.path() / "20260304-050101Z-FAX90-2.png");
  std::string text;
  taken >> text;
  EXPECT_EQ(text, "taken");
  for (const fs::path& name : saved) EXPECT_EQ(read_grey(name).grey, picture.image.grey);
}

// Stations saving the same mode in the same second into one directory, at once: each picture
// under a name of its own.
TEST(AutosavePictures, StationsSavingAtOnceTakeNamesOfTheirOwn) {
  test_support::TemporaryDirectory directory;
  const auto start = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4};
  constexpr int kStations = 8;
  constexpr int kPicturesEach = 10;
  std::vector<std::vector<fs::path>> saved(kStations);
  std::vector<std::thread> stations;
  std::atomic<int> ready{0};
  for (int station = 0; station < kStations; ++station) {
    stations.emplace_back([&, station] {
      host::PictureAutosave autosave(directory.path(), start, host::PictureAspect::Screen);
      host::ReceivedPicture picture;
      picture.mode = "SSTV8";
      picture.image = {2, 1, {static_cast<uint8_t>(station), 0}};
      ++ready;
      while (ready < kStations) std::this_thread::yield();
      std::string error;
      for (int n = 0; n < kPicturesEach; ++n) {
        if (const auto name = autosave.save(picture, &error)) saved[station].push_back(*name);
      }
    });
  }
  for (auto& station : stations) station.join();
  std::set<fs::path> names;
  for (int station = 0; station < kStations; ++station) {
    ASSERT_EQ(saved[station].size(), static_cast<size_t>(kPicturesEach));
    for (const fs::path& name : saved[station]) {
      EXPECT_TRUE(names.insert(name).second) << name << " given twice";
      EXPECT_EQ(read_grey(name).grey[0], station) << name;
    }
  }
}

}  // namespace
