// Pictures through noise: for each of the interface box's receive circuits, how alike the
// received picture stays to the clean one as band-limited (300-3000 Hz) noise is added, on the
// station's own 8-second format (the test card, sent by the station's own transmitter) and on
// received pictures (the real recording when present, and a generated one); then what the
// circuits cost, in audio-seconds per second through the box alone and in whole decodes.
//
//   noise_bench [RECORDING] [--seeds N] [--pictures DIR] [--no-cost] [--air-only] [--first-seed S]
//
// With N seeds (16, 17, ...) each noisy figure is the mean over them. The test card's table ends
// with the ceiling of the measure: the comparator's clean reception of the card sent at 192 kHz,
// where its crossings are as exact as the tones themselves. Pictures compared with the sent one
// get a second table, against each circuit's own clean reception: what the noise costs that
// circuit. With --pictures the received screens (the first seed's) are written there as PGM files.
// The recording gets a table of its own, a circuit a column, of what a signal off the air goes
// through: band noise down to -3 dB, a receiver mistuned by 100 Hz either way, and two lossy
// codecs (Ogg Vorbis at its lowest quality, GSM 06.10 at 8000 Hz, made by sox). Noisy signals are
// lowered where need be so that the sum never clips, as a recording lowered first would be.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/audio/audio_file.h"
#include "host/picture/test_card.h"
#include "pc/box/box_receiver.h"
#include "pc/uart.h"
#include "support/signal_damage.h"
#include "support/sstv_signal.h"
#include "support/weak_signal.h"

namespace {

using test_support::GreyImage;
using test_support::Placement;

constexpr double kSnrDb[] = {20, 10, 6, 3, 0, -3};
// Below full scale, so that a noisy signal written to a file would not clip.
constexpr float kLargestNoisySample = 0.99f;
uint32_t kFirstNoiseSeed = 16;  // --first-seed
constexpr int kCeilingRateHz = 192000;
constexpr int kCardRateHz = 44100;
constexpr int kCardRows = 128;
constexpr int kCardColumns = 240;
constexpr int kPictureTop = 16;
const std::filesystem::path kRecording = std::filesystem::path(KORAPIX_SAMPLES_DIR) / "Robot_12_BW.wav";

struct Circuit {
  const char* name;
  pc::ReceiveCircuit circuit;
};
constexpr Circuit kCircuits[] = {{"auto", pc::ReceiveCircuit::kAdaptive},
                                 {"fm", pc::ReceiveCircuit::kDiscriminator},
                                 {"comparator", pc::ReceiveCircuit::kComparator}};

// A received picture and what it is compared with.
struct Trial {
  std::string name;
  std::vector<float> clean;
  int rate_hz;
  GreyImage reference;
  Placement expected;
  bool reference_is_clean_decode;  // the reference is each circuit's own clean reception
};

// The test card as the station's transmitter sends it: its window of 240 x 128 at the top left.
GreyImage sent_card() {
  const auto card = host::test_card_levels();
  std::vector<std::vector<uint8_t>> sent(kCardRows, std::vector<uint8_t>(kCardColumns));
  for (int y = 0; y < kCardRows; ++y) {
    for (int x = 0; x < kCardColumns; ++x)
      sent[y][x] = card.at(x * card.width / kCardColumns, y * card.height / kCardRows);
  }
  return test_support::grey_of_levels(sent);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The screen's pixels at `placement`, as a reference of their own.
GreyImage area_of(const GreyImage& screen, const Placement& placement) {
  GreyImage area{placement.width, placement.height, {}};
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) area.grey.push_back(screen.at(placement.x + x, placement.y + y));
  }
  return area;
}

void write_picture(const std::filesystem::path& path, const GreyImage& screen) {
  std::ofstream file(path, std::ios::binary);
  file << "P5\n" << screen.width << ' ' << screen.height << "\n255\n";
  for (const double grey : screen.grey) file.put(static_cast<char>(std::clamp(grey, 0.0, 255.0)));
  if (!file) std::printf("(could not write %s)\n", path.string().c_str());
}

struct Options {
  int seeds = 1;
  std::filesystem::path pictures;  // empty: none written
  bool cost = true;
  bool air_only = false;  // the recording's table of a signal off the air alone
};

void print_header(const Trial& trial, const char* against) {
  std::printf("\n%s (%d Hz): correlation with %s\n", trial.name.c_str(), trial.rate_hz, against);
  std::printf("%-11s %7s", "box", "clean");
  for (const double snr : kSnrDb) std::printf(" %6.0fdB", snr);
  std::printf("\n");
}

// Prints the table against the trial's reference; returns each circuit's noisy figures against
// its own clean reception.
std::vector<std::vector<double>> print_table(const Trial& trial, const std::string& tag,
                                             const Options& options) {
  print_header(trial,
               trial.reference_is_clean_decode ? "the comparator's clean reception" : "the sent picture");
  std::vector<std::vector<double>> own(std::size(kCircuits));
  Placement placement = trial.expected;
  for (size_t k = 0; k < std::size(kCircuits); ++k) {
    const Circuit& c = kCircuits[k];
    const GreyImage clean = test_support::receive_screen(trial.clean, trial.rate_hz, c.circuit);
    placement = test_support::best_placement(trial.reference, clean, trial.expected, 8);
    const GreyImage own_reference = area_of(clean, placement);
    if (!options.pictures.empty()) {
      write_picture(options.pictures / (tag + "-" + c.name + "-clean.pgm"), clean);
      std::string error;
      auto sink = host::AudioFileSink::open((options.pictures / (tag + "-clean.wav")).string(), trial.rate_hz,
                                            host::AudioFileSink::kFloat32, &error);
      if (sink) sink->write(trial.clean);
      if (!sink || !sink->close(&error)) std::printf("(%s)\n", error.c_str());
    }
    std::printf("%-11s %7.3f", c.name, test_support::correlation(trial.reference, clean, placement));
    for (const double snr : kSnrDb) {
      double sum = 0;
      double own_sum = 0;
      for (int seed = 0; seed < options.seeds; ++seed) {
        std::vector<float> noisy = trial.clean;
        test_support::add_band_noise(noisy, trial.rate_hz, snr, kFirstNoiseSeed + seed);
        test_support::keep_below(noisy, kLargestNoisySample);
        const GreyImage screen = test_support::receive_screen(noisy, trial.rate_hz, c.circuit);
        const Placement found = test_support::best_placement(trial.reference, screen, placement, 8);
        sum += test_support::correlation(trial.reference, screen, found);
        const Placement own_found = test_support::best_placement(own_reference, screen, placement, 8);
        own_sum += test_support::correlation(own_reference, screen, own_found);
        if (seed == 0 && !options.pictures.empty()) {
          const std::string snr_name = std::to_string(static_cast<int>(snr)) + "dB";
          write_picture(options.pictures / (tag + "-" + c.name + "-" + snr_name + ".pgm"), screen);
        }
      }
      std::printf(" %8.3f", sum / options.seeds);
      own[k].push_back(own_sum / options.seeds);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return own;
}

void print_own_table(const Trial& trial, const std::vector<std::vector<double>>& own) {
  print_header(trial, "each circuit's own clean reception");
  for (size_t k = 0; k < std::size(kCircuits); ++k) {
    std::printf("%-11s %7.3f", kCircuits[k].name, 1.0);
    for (const double figure : own[k]) std::printf(" %8.3f", figure);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// The recording's table of a signal off the air: each case a row, each circuit a column.
void print_air_table(const Trial& trial, const Options& options) {
  std::printf("\n%s off the air: correlation with the comparator's clean reception\n", trial.name.c_str());
  std::printf("%-26s", "case");
  for (const Circuit& c : kCircuits) std::printf(" %10s", c.name);
  std::printf("\n");
  std::string case_name;  // of the first seed's signal, for --pictures
  const auto score = [&](const std::vector<float>& samples, int rate_hz, pc::ReceiveCircuit circuit) {
    const GreyImage screen = test_support::receive_screen(samples, rate_hz, circuit);
    if (!options.pictures.empty() && !case_name.empty()) {
      const char* circuit_name = "";
      for (const Circuit& c : kCircuits) circuit_name = c.circuit == circuit ? c.name : circuit_name;
      write_picture(options.pictures / ("air-" + case_name + "-" + circuit_name + ".pgm"), screen);
      std::string error;
      auto sink = host::AudioFileSink::open((options.pictures / ("air-" + case_name + ".wav")).string(),
                                            rate_hz, host::AudioFileSink::kFloat32, &error);
      if (sink) sink->write(samples);
      if (!sink || !sink->close(&error)) std::printf("(%s)\n", error.c_str());
    }
    case_name.clear();
    const Placement found = test_support::best_placement(trial.reference, screen, trial.expected, 8);
    return test_support::correlation(trial.reference, screen, found);
  };
  const auto row = [&](const std::string& name, auto&& figure) {
    std::printf("%-26s", name.c_str());
    for (const Circuit& c : kCircuits) {
      case_name = name;
      std::replace(case_name.begin(), case_name.end(), ' ', '_');
      std::printf(" %10.3f", figure(c.circuit));
    }
    std::printf("\n");
    std::fflush(stdout);
  };
  row("clean", [&](pc::ReceiveCircuit circuit) { return score(trial.clean, trial.rate_hz, circuit); });
  for (const double snr : {3.0, 0.0, -3.0}) {
    row(std::to_string(static_cast<int>(snr)) + " dB band noise", [&](pc::ReceiveCircuit circuit) {
      double sum = 0;
      for (int seed = 0; seed < options.seeds; ++seed) {
        std::vector<float> noisy = trial.clean;
        test_support::add_band_noise(noisy, trial.rate_hz, snr, kFirstNoiseSeed + seed);
        test_support::keep_below(noisy, kLargestNoisySample);
        sum += score(noisy, trial.rate_hz, circuit);
      }
      return sum / options.seeds;
    });
  }
  for (const double shift : {-100.0, 100.0}) {
    const auto mistuned = test_support::shifted(trial.clean, trial.rate_hz, shift);
    row("mistuned by " + std::string(shift > 0 ? "+" : "") + std::to_string(static_cast<int>(shift)) + " Hz",
        [&](pc::ReceiveCircuit circuit) { return score(mistuned, trial.rate_hz, circuit); });
  }
  const std::pair<const char*, test_support::Codec> codecs[] = {
      {"Ogg Vorbis, lowest", test_support::Codec::kVorbisLowest},
      {"GSM 06.10, 8000 Hz", test_support::Codec::kGsm}};
  for (const auto& [name, codec] : codecs) {
    int rate = 0;
    std::string error;
    const auto coded = test_support::through_codec(trial.clean, trial.rate_hz, codec, &rate, &error);
    if (coded.empty()) {
      std::printf("%-26s (%s)\n", name, error.c_str());
      continue;
    }
    row(name, [&](pc::ReceiveCircuit circuit) { return score(coded, rate, circuit); });
  }
}

// Audio-seconds per second through the box alone: every edge asked for as the UART asks.
void print_box_cost(const std::string& name, const std::vector<float>& samples, int rate_hz) {
  for (const Circuit& c : kCircuits) {
    std::vector<double> speeds;
    for (int run = 0; run < 7; ++run) {
      test_support::SampleVectorSource source(samples, rate_hz);
      pc::BoxReceiver box;
      box.set_circuit(c.circuit);
      box.attach(&source);
      const auto start = std::chrono::steady_clock::now();
      size_t edges = 0;
      pc::StationTime after = 0;
      while (true) {
        const pc::StationTime next = box.next_change_after(after, after + pc::milliseconds(5));
        if (next == pc::Uart::kNoChange || next > after + pc::milliseconds(5)) {
          if (box.ended()) break;
          after += pc::milliseconds(5);
          continue;
        }
        after = next;
        ++edges;
      }
      speeds.push_back(source.duration_seconds() / seconds_since(start));
      if (edges == 0) std::printf("(no edges)\n");
    }
    std::sort(speeds.begin(), speeds.end());
    std::printf("  %s, box alone, %-10s at %5d Hz: %6.0f audio-s/s (median of 7; %.0f..%.0f)\n", name.c_str(),
                c.name, rate_hz, speeds[3], speeds.front(), speeds.back());
  }
}

void print_decode_cost(const std::string& name, const std::vector<float>& samples, int rate_hz) {
  for (const Circuit& c : kCircuits) {
    std::vector<double> speeds;
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      test_support::receive_screen(samples, rate_hz, c.circuit);
      speeds.push_back(static_cast<double>(samples.size()) / rate_hz / seconds_since(start));
    }
    std::sort(speeds.begin(), speeds.end());
    std::printf("  %s, whole decode, %-10s at %5d Hz: %6.0f audio-s/s (median of 5; %.0f..%.0f)\n",
                name.c_str(), c.name, rate_hz, speeds[2], speeds.front(), speeds.back());
  }
}

// What a perfect reception of the test card scores under the same measure.
void print_ceiling(const GreyImage& sent) {
  const auto samples = test_support::station_transmission(host::test_card_picture_file(), kCeilingRateHz);
  const Placement expected{0, kPictureTop + 1, 236, kCardRows};
  const GreyImage screen =
      test_support::receive_screen(samples, kCeilingRateHz, pc::ReceiveCircuit::kComparator);
  const Placement found = test_support::best_placement(sent, screen, expected, 8);
  std::printf("%-11s %7.3f  (comparator, clean, sent at %d Hz)\n", "ceiling",
              test_support::correlation(sent, screen, found), kCeilingRateHz);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path recording = kRecording;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seeds" && i + 1 < argc) {
      options.seeds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--pictures" && i + 1 < argc) {
      options.pictures = argv[++i];
      std::filesystem::create_directories(options.pictures);
    } else if (arg == "--no-cost") {
      options.cost = false;
    } else if (arg == "--first-seed" && i + 1 < argc) {
      kFirstNoiseSeed = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else if (arg == "--air-only") {
      options.air_only = true;
      options.cost = false;
    } else {
      recording = arg;
    }
  }
  std::vector<Trial> trials;
  trials.push_back({"test card, the station's 8-second format",
                    test_support::station_transmission(host::test_card_picture_file(), kCardRateHz),
                    kCardRateHz, sent_card(), Placement{0, kPictureTop + 1, 236, kCardRows}, false});
  trials.push_back({"generated picture, 8-second format",
                    test_support::sstv_picture_signal(test_support::shaded_picture(), 11025), 11025,
                    test_support::grey_of_levels(test_support::shaded_picture()),
                    test_support::kShadedPicturePlacement, false});
  if (std::filesystem::exists(recording)) {
    int rate = 0;
    auto samples = test_support::read_audio(recording, &rate);
    // The picture area of the clean reception is the reference.
    const GreyImage clean = test_support::receive_screen(samples, rate, pc::ReceiveCircuit::kComparator);
    const Placement area{4, 18, 380, 110};
    trials.push_back({recording.filename().string(), samples, rate, area_of(clean, area), area, true});
  } else {
    std::printf("(no recording at %s: its table is left out)\n", recording.string().c_str());
  }
  if (options.seeds > 1)
    std::printf("noisy figures: the mean over %d noise seeds from %u\n", options.seeds, kFirstNoiseSeed);
  const char* const tags[] = {"card", "generated", "recording"};
  for (size_t t = 0; t < trials.size() && !options.air_only; ++t) {
    const auto own = print_table(trials[t], tags[t], options);
    if (t == 0) print_ceiling(trials[t].reference);
    if (!trials[t].reference_is_clean_decode) print_own_table(trials[t], own);
  }
  if (trials.back().reference_is_clean_decode) print_air_table(trials.back(), options);
  if (!options.cost) return 0;

  std::printf("\ncost\n");
  for (const Trial& trial : trials) {
    const std::string name = trial.name.substr(0, trial.name.find_first_of(",("));
    print_box_cost(name, trial.clean, trial.rate_hz);
    print_decode_cost(name, trial.clean, trial.rate_hz);
  }
  return 0;
}
