// Writes the seed corpus of every fuzz target into OUT/<target>/: command tails, scripts of the
// grammar, tone recordings written by the station's own WAV writer, picture files of each screen,
// PNGs written by the convert path's own writer, and names for the load prompt, hostile ones too.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "fuzz_support.h"
#include "host/audio/audio_file.h"
#include "host/picture/picture_convert.h"
#include "host/picture/png_image.h"

namespace {
namespace fs = std::filesystem;

class SeedDirectory {
 public:
  SeedDirectory(const fs::path& corpus, std::string_view target) : path_(corpus / target) {
    fs::create_directories(path_);
  }
  void add(std::span<const uint8_t> bytes) { fuzz::write_file(next_path(), bytes); }
  void add(std::string_view text) {
    add(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  fs::path next_path() { return path_ / ("seed-" + std::to_string(count_++)); }

 private:
  fs::path path_;
  int count_ = 0;
};

void add_command_tails(const fs::path& corpus) {
  SeedDirectory seeds(corpus, "command_tail");
  for (std::string_view tail : {"1/V/+00", "2/H/-05", "1/C/+10", "2/V/-99", "1/E/+00", "1/H/+00", "2/C/-00",
                                "", "1", "2/H", "1/V/+", "9/X/+5Z", "2/v/-05 extra words after the trim"})
    seeds.add(tail);
}

void add_scripts(const fs::path& corpus) {
  SeedDirectory seeds(corpus, "script");
  seeds.add(
      "0.5 key F9\n+1 type HELLO 73\n+0.2 alt down; +0.1 key T; +0.1 alt up\n2 mouse 100 200\n"
      "+0.1 press left\n+0.1 release\n+1 shot screen.png\n+1 off\n");
  seeds.add("# a comment line\n1 key Enter\n1 shift down;1.5 shift up;3 press both;+0.25 press right\n");
  seeds.add("0 key Escape;+0.02 key Left;+0.02 key Up;+0.02 key PageDown;+10 key Q");
  seeds.add("1.0 type A:\\PICTURES\\NOON.PIC\n+0.5 key Enter\n60 off");
}

// A short SSTV-like recording: a sync pulse, then grey levels as tones, phase-continuous.
std::vector<float> tone_samples(int sample_rate_hz, double seconds) {
  constexpr double kToneHz[] = {1200.0, 1500.0, 1900.0, 2300.0, 1700.0};
  const size_t count = static_cast<size_t>(seconds * sample_rate_hz);
  std::vector<float> samples(count);
  double phase = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double frequency_hz = kToneHz[(i * std::size(kToneHz)) / count];
    phase += 2.0 * std::numbers::pi * frequency_hz / sample_rate_hz;
    samples[i] = static_cast<float>(0.6 * std::sin(phase));
  }
  return samples;
}

void add_audio_files(const fs::path& corpus) {
  SeedDirectory seeds(corpus, "audio_file");
  struct Format {
    int sample_rate_hz;
    int bits;
  };
  for (const Format format :
       {Format{8000, host::AudioFileSink::kPcm8}, Format{11025, host::AudioFileSink::kPcm16},
        Format{22050, host::AudioFileSink::kFloat32}, Format{44100, host::AudioFileSink::kPcm16},
        Format{48000, host::AudioFileSink::kPcm8}}) {
    std::string error;
    const fs::path path = seeds.next_path();
    auto sink = host::AudioFileSink::open(path.string(), format.sample_rate_hz, format.bits, &error);
    if (!sink) fuzz::finding(error.c_str());
    sink->write(tone_samples(format.sample_rate_hz, 0.04));
    if (!sink->close(&error)) fuzz::finding(error.c_str());
  }
}

host::LevelPicture gradient_picture(host::PictureGeometry geometry) {
  host::LevelPicture picture = host::blank_level_picture(geometry);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x)
      picture.at(x, y) = static_cast<uint8_t>((x / 8 + y / 16) % host::kGreyLevels);
  }
  return picture;
}

// The first byte chooses the picture_load target's display: 0 VGA 640x480, 1 Hercules,
// 2 EGA 640x350, 3 EGA 640x200, 4 EGA 320x200, 5 CGA.
void add_picture_files(const fs::path& corpus) {
  SeedDirectory seeds(corpus, "picture_load");
  const std::pair<uint8_t, host::PictureGeometry> screens[] = {{0, host::kPicture640x480},
                                                               {2, host::kPicture640x350},
                                                               {3, host::kPicture640x200},
                                                               {4, host::kPicture320x200}};
  for (const auto& [display, geometry] : screens) {
    std::vector<uint8_t> seed{display};
    const std::vector<uint8_t> planes = host::pack_planes(gradient_picture(geometry));
    seed.insert(seed.end(), planes.begin(), planes.end());
    seeds.add(seed);
  }
  for (const size_t rows : {size_t{host::kHerculesMaxRows}, size_t{3}}) {
    std::vector<uint8_t> seed{1};
    seed.resize(1 + host::kHerculesHeaderBytes, 0);
    for (size_t i = 0; i < rows * host::kHerculesRowBytes; ++i)
      seed.push_back(static_cast<uint8_t>(i * 37 + i / 90));
    seed.push_back(0x5A);  // a short last row
    seeds.add(seed);
  }
  seeds.add(std::vector<uint8_t>{5, 1, 2, 3, 4, 5, 6, 7, 8});
  seeds.add(std::vector<uint8_t>{0});
}

void add_png_files(const fs::path& corpus) {
  SeedDirectory seeds(corpus, "png_convert");
  for (const host::PictureGeometry geometry : host::kPictureGeometries) {
    std::string error;
    if (!host::write_png(seeds.next_path(), host::render_levels(gradient_picture(geometry)), &error))
      fuzz::finding(error.c_str());
  }
  pc::RgbImage small{16, 8, std::vector<uint8_t>(16 * 8 * 3)};
  for (size_t i = 0; i < small.pixels.size(); ++i) small.pixels[i] = static_cast<uint8_t>(i * 5);
  std::string error;
  if (!host::write_png(seeds.next_path(), small, &error)) fuzz::finding(error.c_str());
}

void add_load_names(const fs::path& corpus) {
  SeedDirectory seeds(corpus, "load_name");
  for (std::string_view names : {"NOON.PIC",
                                 "noon.pic",
                                 "PICTURES\\FAX.PIC",
                                 "C:\\PICTURES\nOLD\nSSTV.PIC",
                                 "D:\\FAX\nOTHER.PIC",
                                 "*.*",
                                 "PICTURES\\*.PIC",
                                 "?????.PIC",
                                 "README.TXT",
                                 "..\\..\\x",
                                 "..\\outside\\SECRET.TXT",
                                 "C:..\\OUTSIDE\\SECRET.TXT",
                                 "\\..\\..\\outside\\SECRET.TXT",
                                 "LINK\\SECRET.TXT",
                                 "LINK\nSECRET.TXT",
                                 "ESCAPE.TXT",
                                 "PICTURES\\UP\\SECRET.TXT",
                                 "PICTURES\nUP\n*.*",
                                 "c:/pictures/../../outside/secret.txt",
                                 "C:\\PICTURES\\OLD\\..\\..\\..\\OUTSIDE",
                                 "NUL",
                                 "CON.PIC",
                                 "D:..\\..\\drive\\NOON.PIC",
                                 "Z:\\",
                                 "C:",
                                 "PICTURES\\.\\OLD\\\\SSTV.PIC",
                                 "/etc/passwd",
                                 "C:\\..\nSECRET.TXT"})
    seeds.add(names);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
    return 2;
  }
  const fs::path corpus = argv[1];
  add_command_tails(corpus);
  add_scripts(corpus);
  add_audio_files(corpus);
  add_picture_files(corpus);
  add_png_files(corpus);
  add_load_names(corpus);
  return 0;
}
