// The session's pictures: the station's from the picture recorder and the air's receivers', the
// one kept where both heard a transmission, each written or handed to its sinks.
#include <cstdio>

#include "host/output_file.h"
#include "host/picture/picture_autosave.h"
#include "host/picture/png_image.h"
#include "host/run/session.h"  // SessionRun's picture steps; the rest are in session.cpp

namespace host {

namespace {
constexpr pc::StationTime kInProgressPicturePeriod = pc::seconds(5);
}  // namespace

std::string SessionRun::attach_picture_recorder() {
  if (options_.autosave) {
    autosave_ = std::make_unique<PictureAutosave>(*options_.autosave, std::chrono::system_clock::now(),
                                                  options_.picture_aspect);
    if (std::string error = autosave_->prepare(); !error.empty()) return error;
    picture_sinks_.push_back([this](const ReceivedPicture& picture) {
      std::string error;
      const auto name = autosave_->save(picture, &error);
      if (!name) {
        run_error_ = error;
        return;
      }
      picture_written(*name, picture);
      ++autosaved_pictures_;
    });
  }
  if (picture_sinks_.empty()) return {};
  if (air_) {
    recorder_.add_sink([this](const ReceivedPicture& picture) {
      held_pictures_.push_back({picture, machine_.clock().now()});
    });
  } else {
    for (auto& sink : picture_sinks_) recorder_.add_sink(sink);
  }
  watcher_.add_listener(&recorder_);
  return {};
}

void SessionRun::picture_written(const std::filesystem::path& file, const ReceivedPicture& picture) {
  event_log_.picture(machine_.clock().now(), file.string(), picture.mode, picture.image.height);
}

namespace {

ReceivedPicture received_from_air(air::AirPicture&& picture) {
  ReceivedPicture received;
  received.mode = std::move(picture.label);
  received.first_row_time = pc::seconds(picture.start_s);
  received.last_row_end = pc::seconds(picture.end_s);
  received.air = true;
  const size_t count = static_cast<size_t>(picture.width) * picture.height;
  received.image = {picture.width, picture.height, {}};
  if (picture.channels == 3) {
    received.image.grey.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* rgb = &picture.pixels[i * 3];
      received.image.grey[i] =
          static_cast<uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000);
    }
    received.colour = pc::RgbImage{picture.width, picture.height, std::move(picture.pixels)};
  } else {
    received.image.grey = std::move(picture.pixels);
  }
  return received;
}

// A station picture is kept back until the air's receivers have heard this far past its end:
// long enough for a VIS, or the run of syncs that tells a transmission joined late.
constexpr double kAirHearingMarginSeconds = 10.0;
constexpr pc::StationTime kAirPicturePeriod = pc::milliseconds(100);
constexpr pc::StationTime kStationPictureOpening = pc::seconds(1);

}  // namespace

void SessionRun::schedule_air_pictures() {
  if (!air_ || picture_sinks_.empty()) return;
  machine_.clock().every(machine_.clock().now() + kAirPicturePeriod, kAirPicturePeriod,
                         [this] { hand_on_pictures(false); });
}

void SessionRun::hand_on_pictures(bool all) {
  if (!air_ || picture_sinks_.empty()) return;
  const double heard_s = air_->heard_until_s();
  for (air::AirPicture& picture : air_->take_pictures())
    ready_pictures_.push_back(received_from_air(std::move(picture)));
  std::erase_if(held_pictures_, [&](StationPicture& held) {
    const double ended_s = pc::to_seconds(held.ended);
    if (!all && heard_s < ended_s + kAirHearingMarginSeconds) return false;
    if (!air_->overlaps_transmission(
            pc::to_seconds(held.picture.first_row_time),
            pc::to_seconds(std::max(held.picture.first_row_time, held.picture.last_row_end))))
      ready_pictures_.push_back(std::move(held.picture));
    return true;
  });
  // In the order they began; none before a station picture still held back.
  std::stable_sort(
      ready_pictures_.begin(), ready_pictures_.end(),
      [](const ReceivedPicture& a, const ReceivedPicture& b) { return a.first_row_time < b.first_row_time; });
  // The station may still finish a picture that began before now (less the rows it draws
  // before the recorder opens it), or the one coming in.
  if (ready_pictures_.empty()) return;
  pc::StationTime first_open = std::numeric_limits<pc::StationTime>::max();
  if (!all) {
    first_open = machine_.clock().now() - kStationPictureOpening;
    if (const auto coming = recorder_.in_progress_since()) first_open = std::min(first_open, *coming);
  }
  for (const StationPicture& held : held_pictures_)
    first_open = std::min(first_open, held.picture.first_row_time);
  size_t handed = 0;
  for (; handed < ready_pictures_.size() && ready_pictures_[handed].first_row_time < first_open; ++handed)
    for (const auto& sink : picture_sinks_) sink(ready_pictures_[handed]);
  ready_pictures_.erase(ready_pictures_.begin(),
                        ready_pictures_.begin() + static_cast<std::ptrdiff_t>(handed));
}

// --autosave shows the picture coming in as DIR/inprogress.png, rewritten every few seconds.
void SessionRun::schedule_in_progress_pictures() {
  if (!autosave_) return;
  machine_.clock().at(machine_.clock().now() + kInProgressPicturePeriod, [this] {
    if (const auto picture = recorder_.in_progress()) {
      std::string error;
      if (!autosave_->save_in_progress(*picture, &error)) run_error_ = error;
    } else {
      autosave_->clear_in_progress();
    }
    schedule_in_progress_pictures();
  });
}

std::optional<std::filesystem::path> write_png_under_free_name(const std::filesystem::path& directory,
                                                               const std::string& name,
                                                               const pc::RgbImage& image,
                                                               std::string* error) {
  constexpr int kMostNumbers = 9999;
  const auto numbered = [&](int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%04d.png", number);
    return directory / (name + suffix);
  };
  auto file = OutputFile::create(numbered(1), "", error);
  if (!file || !encode_png(*file, image, error)) return std::nullopt;
  // Taken only where no file stands: another station saving into the directory gets the next.
  return file->commit_as_new([&](int n) { return numbered(n + 1); }, kMostNumbers, error);
}

}  // namespace host
