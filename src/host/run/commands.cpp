#include "host/run/commands.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "host/audio/audio_file.h"
#include "host/audio/fourier_transform.h"
#include "host/picture/picture_convert.h"
#include "host/picture/picture_input.h"
#include "host/picture/png_image.h"
#include "host/picture/test_card.h"
#include "host/run/air_receivers.h"
#include "host/run/air_transmission.h"
#include "host/shutdown.h"

namespace host {

namespace {

constexpr double kDecodeTailSeconds = 0.5;   // receiving goes on this long after the recording
constexpr double kEncodeTailSeconds = 0.5;   // the WAV goes on this long after the transmitter
constexpr double kEncodeLeadSeconds = 0.5;   // and starts this long before it is keyed
constexpr double kEncodeLimitSeconds = 900;  // longer than the slowest FAX picture
constexpr int kPictureTop = 16;              // the first row below the status line
constexpr const char* kEncodeFileName = "ENCODE.PIC";
constexpr unsigned kBusyThreadsOfADecode = 2;

struct FrameSize {
  int width;
  int height;
  char key;  // the format window's key
};

// The station's SSTV formats: pixels a line and lines a frame.
std::optional<FrameSize> sstv_format(int seconds) {
  switch (seconds) {
    case 8:
      return FrameSize{240, 128, '8'};
    case 16:
      return FrameSize{480, 128, '6'};
    case 32:
      return FrameSize{480, 256, '2'};
    default:
      return std::nullopt;
  }
}

// A line on stderr in one write: the stream writes each piece straight through, and a line in
// pieces costs a system call each and may be split by another process's output.
void say(const std::string& line) { std::cerr << "korapix: " + line + '\n'; }

int fail(const std::string& message) {
  say(message);
  return 2;
}

constexpr int kInterrupted = -1;  // run_batch gives the exit code and the line

// A batch command under the shutdown path: a signal interrupts it, nothing it was writing is
// put in place, and it ends as shells expect of a command a signal stopped (130, 143 ...).
template <typename Body>
int run_batch(const char* command, Body body) {
  shutdown::SignalGuard signals;
  shutdown::BatchScope batch;
  const int status = body();
  if (const int signal = shutdown::signal_received(); signal != 0) {
    std::cerr << "korapix: " << command << " interrupted by " << shutdown::signal_name(signal) << '\n';
    return shutdown::interrupted_exit_code();
  }
  return status;
}

// The picture of `input` fitted into the window; a four-plane file is fitted from its planes
// as they are, without the whole picture's levels.
std::optional<LevelPicture> read_fitted_picture(const std::filesystem::path& input, const FrameSize& window,
                                                PictureFit fit, std::string* error) {
  const std::optional<PictureInputKind> kind = picture_input_kind(input, error);
  if (!kind) return std::nullopt;
  if (*kind == PictureInputKind::StationFile) {
    const auto bytes = read_whole_file(input, error);
    if (!bytes) return std::nullopt;
    if (const auto geometry = geometry_of_file_size(bytes->size()))
      return fit_picture_file(*bytes, *geometry, window.width, window.height, fit);
    const auto picture = levels_of_picture_file(*bytes, error);
    if (!picture) return std::nullopt;
    return fit_levels(*picture, window.width, window.height, fit);
  }
  const std::optional<pc::RgbImage> image = read_picture_image(input, *kind, error);
  if (!image) return std::nullopt;
  return fit_levels(quantise_image(*image), window.width, window.height, fit);
}

// A new directory PREFIXxxxxxx that only this user can enter, made so that no directory already
// there (another user's, or a link planted under a name foreseen) is ever taken for it.
std::filesystem::path make_private_directory(const std::filesystem::path& prefix, std::error_code* code) {
  if (*code) return {};
  std::string name = prefix.string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    *code = std::error_code(errno, std::generic_category());
    return {};
  }
  return name;
}

// An encode's large blocks from the heap, and the heap kept: what its set-up frees (the picture
// read, the screen packed) is then the memory the PC and the transmit threads take, not fresh
// pages the kernel must clear and map one by one (microseconds each on a virtual machine). One
// heap for all threads: the transmit threads' few blocks, made once, come from it too instead
// of heaps of their own.
void keep_large_blocks_on_the_heap() {
  constexpr int kLargestHeapBlock = 4 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, kLargestHeapBlock);
  mallopt(M_ARENA_MAX, 1);
}

struct DirectoryRemoval {
  std::filesystem::path directory;
  ~DirectoryRemoval() {
    std::error_code code;
    std::filesystem::remove_all(directory, code);
  }
};

}  // namespace

namespace {

// What one recording gave: the stdout lines of its pictures, or the error.
struct DecodedRecording {
  bool done = false;
  int pictures = 0;
  std::vector<std::string> lines;
  std::string error;
  std::string note;         // said on stderr when nothing went wrong
  int64_t bad_samples = 0;  // samples that were not numbers, heard as silence
};

// STEM of the pictures of `input`: beside the input, in -d DIR, or -o's name without .png.
std::filesystem::path picture_stem(const DecodeOptions& options, const std::filesystem::path& input) {
  if (!options.output.empty()) {
    const auto& output = options.output;
    const bool png = output.extension() == ".png" || output.extension() == ".PNG";
    return png ? output.parent_path() / output.stem() : output;
  }
  // A recording from standard input has no name of its own to give its pictures.
  const std::filesystem::path name = input == AudioFileSource::kStandardInput ? "stdin" : input.stem();
  if (!options.directory.empty()) return options.directory / name;
  return input.parent_path() / name;
}

std::filesystem::path numbered_picture(const std::filesystem::path& stem, int number) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "-%03d.png", number);
  auto file = stem;
  file += suffix;
  return file;
}

DecodedRecording decode_recording(const DecodeOptions& options, const std::filesystem::path& input,
                                  bool show_progress) {
  DecodedRecording decoded;
  SessionOptions session = options.session;
  session.tail = "1/V/+00";
  session.audio_in = input;
  session.audio_in_start_seconds = options.start_seconds;
  if (!options.screen.empty()) session.screenshot = options.screen;
  session.off_after_audio_seconds = kDecodeTailSeconds;
  session.audio_in_label = "";  // the input names itself
  session.screenshot_label = "--screen";
  session.minimum_picture_rows = options.minimum_rows;
  session.picture_aspect = options.aspect;
  // With --fax the receiver beside the station writes the FAX pictures: the station's receiver
  // puts two of its lines in a row and times rows by its clock, so its own rows are not kept.
  if (session.air_receivers.empty())
    session.air_receivers = air_receivers({options.sstv, options.wefax, options.fax, session.air_clock_ppm});
  session.progress = session.progress && show_progress;
  // Enter ends the help screen; 1 and 2 choose FAX at 90 or 120 lines per minute.
  std::string script = "0 key Enter";
  if (options.fax == "120") script += "; 0 key 2";
  if (options.fax == "90") script += "; 0 key 1";
  if (!session.script.empty()) script += "\n" + session.script;
  session.script = script;

  const std::filesystem::path stem = picture_stem(options, input);
  std::string write_error;
  SessionRun run(session);
  run.add_picture_sink([&](const ReceivedPicture& picture) {
    if (!options.fax.empty() && !picture.air) return;
    const auto file = numbered_picture(stem, decoded.pictures + 1);
    std::string error;
    if (!write_picture_png(file, picture, options.aspect, &error)) {
      if (write_error.empty()) write_error = error;
      return;
    }
    run.picture_written(file, picture);
    ++decoded.pictures;
    decoded.lines.push_back(file.string() + " " + picture.mode + " " + std::to_string(picture.image.height) +
                            " rows");
  });
  const SessionResult result = run.execute();
  decoded.bad_samples = result.bad_receive_samples;
  if (!result.error.empty()) {
    decoded.error = result.error;
  } else if (!write_error.empty()) {
    decoded.error = write_error;
  } else if (decoded.pictures == 0) {
    decoded.note = input.string() + ": no picture received";
  }
  return decoded;
}

std::string check_decode_options(const DecodeOptions& options) {
  if (options.inputs.empty()) return "decode: name at least one recording";
  if (options.inputs.size() > 1 && !options.output.empty())
    return "-o names the pictures of one recording only; use -d DIR";
  if (options.inputs.size() > 1 && !options.screen.empty())
    return "--screen takes the screen of one recording only";
  // Each recording's run would write the one file over the others'.
  const SessionOptions& session = options.session;
  if (options.inputs.size() > 1 && (session.text_log || session.events || session.dump_state)) {
    return "--text-log, --events and --dump-state take one recording only";
  }
  if (!options.output.empty() && !options.directory.empty()) return "-o and -d: use one of them";
  std::error_code status;
  if (!options.output.empty() && std::filesystem::is_directory(options.output, status)) {
    return "-o " + options.output.string() + ": is a directory; -d DIR writes the pictures into one";
  }
  if (options.minimum_rows && *options.minimum_rows < 1) return "--min-rows must be 1 or more";
  if (!options.directory.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.directory, error);
    if (error) return "-d " + options.directory.string() + ": cannot be made: " + error.message();
    if (!std::filesystem::is_directory(options.directory, error))
      return "-d " + options.directory.string() + ": not a directory";
  }
  // Two recordings with one stem would write over each other's pictures.
  std::vector<std::filesystem::path> stems;
  for (const auto& input : options.inputs) {
    const auto stem =
        std::filesystem::weakly_canonical(std::filesystem::absolute(picture_stem(options, input)));
    for (size_t i = 0; i < stems.size(); ++i) {
      if (stems[i] == stem) {
        return options.inputs[i].string() + " and " + input.string() + " would both write " +
               numbered_picture(picture_stem(options, input), 1).string() +
               "...; decode them into different -d folders";
      }
    }
    stems.push_back(stem);
    const auto folder = picture_stem(options, input).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error))
      return folder.string() + ": no such directory";
  }
  return {};
}

}  // namespace

int default_decode_jobs() {
  // A decode runs three threads: the station's, the box's filtering and the file's reading. The
  // first two are busy (a decode takes 1.5 to 1.7 cores at one job), the reader mostly waits for
  // room, so one job for every two cores keeps each core busy without one thread pushing
  // another off it: one job a core, 45 threads on 15 cores, was slower than 8 jobs.
  // The cores this process may run on (taskset, a container's share), not all the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const unsigned cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                             ? static_cast<unsigned>(CPU_COUNT(&allowed))
                             : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(std::max(1u, cores / kBusyThreadsOfADecode));
}

namespace {

int decode_recordings(const DecodeOptions& options) {
  if (const std::string error = check_decode_options(options); !error.empty()) return fail(error);
  AudioFileSource::load_library_ahead(options.inputs);  // while the PCs are built
  load_png_library_ahead();                             // for the pictures at the end
  if (options.session.events) {
    if (const std::string missing = spectrum_library_missing(); !missing.empty())
      return fail("--events: " + missing);
  }
  const size_t count = options.inputs.size();
  const size_t workers =
      std::min(count, static_cast<size_t>(options.jobs > 0 ? options.jobs : default_decode_jobs()));

  // Each worker takes the next recording; the results are told in the order of the inputs, as
  // soon as all before them are done.
  std::vector<DecodedRecording> decoded(count);
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      DecodedRecording result;
      if (power_off_signalled()) {
        result.error = options.inputs[i].string() + ": not decoded: interrupted";
      } else {
        result = decode_recording(options, options.inputs[i], count == 1);
      }
      std::lock_guard lock(mutex);
      decoded[i] = std::move(result);
      decoded[i].done = true;
      finished.notify_all();
    }
  };
  std::vector<std::thread> threads;
  if (workers <= 1) {
    work();
  } else {
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  }

  int pictures = 0;
  bool failed = false;
  for (size_t i = 0; i < count; ++i) {
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return decoded[i].done; });
    const DecodedRecording& result = decoded[i];
    for (const std::string& line : result.lines) std::cout << line << '\n';
    std::cout.flush();
    if (shutdown::signal_received() != 0) {
      failed = true;  // run_batch says so
    } else if (!result.error.empty()) {
      std::cerr << "korapix: " << result.error << '\n';
      failed = true;
    } else if (!result.note.empty()) {
      std::cerr << "korapix: " << result.note << '\n';
    }
    if (result.bad_samples > 0) {
      std::cerr << "korapix: " << options.inputs[i].string() << ": " << result.bad_samples
                << " samples that were not numbers heard as silence\n";
    }
    pictures += result.pictures;
  }
  for (std::thread& thread : threads) thread.join();
  if (failed) return 2;
  return pictures > 0 ? 0 : 1;
}

// The picture in a standard SSTV mode: silence, the transmission, silence, as for the station.
int encode_in_standard_mode(const EncodeOptions& options) {
  const char* mode = options.wefax.empty() ? "--sstv" : "--wefax";
  if (!options.fax.empty() || options.format_seconds != 0)
    return fail(std::string(mode) + " names the whole transmission: leave out --fax and --format");
  if (!options.sstv.empty() && !options.wefax.empty()) return fail("--sstv and --wefax: use one of them");
  const SessionOptions& session = options.session;
  AirTransmitRequest request;
  request.input = options.input;
  request.sstv = options.sstv;
  request.wefax = options.wefax;
  request.fit = options.fit;
  request.sample_rate_hz = session.sample_rate_hz;
  request.level_dbfs = session.tx_level_dbfs;
  std::string error;
  const std::optional<AirTransmission> transmission = make_air_transmission(request, &error);
  if (!transmission) return fail(error);
  const std::filesystem::path output =
      options.output.empty() ? std::filesystem::path(options.input.stem().string() + ".wav") : options.output;
  auto sink = AudioFileSink::open(output.string(), session.sample_rate_hz, options.bits, &error,
                                  options.output.empty() ? "" : options.output_label);
  if (!sink) return fail(error);
  sink->write_silence(static_cast<int64_t>(kEncodeLeadSeconds * session.sample_rate_hz));
  sink->write(transmission->samples);
  sink->write_silence(static_cast<int64_t>(kEncodeTailSeconds * session.sample_rate_hz));
  if (shutdown::signal_received() != 0) return kInterrupted;
  if (!sink->close(&error)) return fail(error);
  std::ostringstream seconds;
  seconds << transmission->seconds();
  say("encoded " + options.input.string() + " as " + transmission->title + " into " + output.string() + " (" +
      seconds.str() + " s)");
  return 0;
}

int encode_picture(const EncodeOptions& options) {
  if (!options.sstv.empty() || !options.wefax.empty()) return encode_in_standard_mode(options);
  keep_large_blocks_on_the_heap();
  const bool fax = !options.fax.empty();
  std::optional<FrameSize> size;
  if (options.format_seconds != 0) {
    size = sstv_format(options.format_seconds);
    if (!size) return fail("--format must be 8, 16 or 32");
  } else {
    size = fax ? FrameSize{640, 480 - kPictureTop, '8'} : *sstv_format(8);
  }
  std::string error;
  std::optional<LevelPicture> fitted = read_fitted_picture(options.input, *size, options.fit, &error);
  if (!fitted) return fail(error);

  // The picture goes to a drive of its own, where the station's load finds it: a screen with the
  // picture at the top left of the window.
  std::error_code code;
  const auto drive =
      make_private_directory(std::filesystem::temp_directory_path(code) / "korapix-encode-", &code);
  if (drive.empty()) return fail("cannot make a working directory: " + code.message());
  const DirectoryRemoval drive_removal{drive};  // however the encode ends
  if (!write_whole_file(drive / kEncodeFileName, pack_planes_at(*fitted, kPicture640x480, kPictureTop),
                        &error))
    return fail(error);
  fitted.reset();

  SessionOptions session = options.session;
  session.tail = "1/V/+00";
  session.disk = drive;
  session.audio_out =
      options.output.empty() ? std::filesystem::path(options.input.stem().string() + ".wav") : options.output;
  session.audio_out_bits = options.bits;
  session.audio_out_label = options.output.empty() ? "" : options.output_label;
  session.off_after_transmit_seconds = kEncodeTailSeconds;
  session.audio_out_lead_seconds = kEncodeLeadSeconds;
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
  if (shutdown::signal_received() != 0) return kInterrupted;
  if (!result.error.empty()) return fail(result.error);
  // The length of what was written, not the station time the run took.
  std::ostringstream seconds;
  seconds.precision(2);
  seconds << std::fixed << result.audio_out_seconds;
  say("encoded " + options.input.string() + " as " +
      (fax ? "FAX " + options.fax
           : "SSTV " + std::to_string(options.format_seconds ? options.format_seconds : 8) + " s") +
      " into " + session.audio_out->string() + " (" + seconds.str() + " s)");
  return 0;
}

int convert_files(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& mode,
                  PictureFit fit) {
  std::optional<PictureGeometry> required;
  if (!mode.empty()) {
    required = geometry_named(mode);
    if (!required)
      return fail("--mode " + mode + ": use 640x480, 640x350, 640x200, 320x200 or 12, 10, 0E, 0D");
  }
  std::string error;
  if (!convert_picture(in, out, required, &error, fit)) return fail(error);
  return 0;
}

int make_demo(const std::filesystem::path& directory) {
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
  encode.output_label = "";  // the demo's own names
  if (const int status = encode_picture(encode); status != 0) return status;
  DecodeOptions decode;
  decode.inputs = {encode.output};
  decode.screen = directory / "demo.png";
  if (const int status = decode_recordings(decode); status != 0) return status;
  std::cout << "korapix demo: test card " << card.string() << " sent as SSTV 32 s into "
            << encode.output.string() << " and received back into " << decode.screen.string() << '\n';
  return 0;
}

}  // namespace

int run_decode(const DecodeOptions& options) {
  return run_batch("decode", [&] { return decode_recordings(options); });
}

int run_encode(const EncodeOptions& options) {
  return run_batch("encode", [&] { return encode_picture(options); });
}

int run_convert(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& mode,
                PictureFit fit) {
  return run_batch("convert", [&] { return convert_files(in, out, mode, fit); });
}

int run_demo(const std::filesystem::path& directory) {
  return run_batch("demo", [&] { return make_demo(directory); });
}

}  // namespace host
