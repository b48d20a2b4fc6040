#include "host/picture/picture_autosave.h"

#include <ctime>
#include <system_error>

namespace host {

namespace {
constexpr const char* kLatestName = "latest.png";
constexpr const char* kInProgressName = "inprogress.png";
constexpr int kMostNumberedNames = 9999;
}  // namespace

PictureAutosave::PictureAutosave(std::filesystem::path directory,
                                 std::chrono::system_clock::time_point station_start, PictureAspect aspect)
    : directory_(std::move(directory)), station_start_(station_start), aspect_(aspect) {}

std::string PictureAutosave::prepare() const {
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  if (!std::filesystem::is_directory(directory_, error))
    return "--autosave " + directory_.string() + ": not a directory";
  return {};
}

std::filesystem::path PictureAutosave::free_name(const ReceivedPicture& picture) const {
  const auto when = station_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                         std::chrono::nanoseconds(picture.first_row_time));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%SZ", &utc);
  const std::string stem = std::string(stamp) + "-" + picture.mode;
  std::error_code error;
  auto candidate = directory_ / (stem + ".png");
  for (int number = 2; std::filesystem::exists(candidate, error) && number <= kMostNumberedNames; ++number) {
    candidate = directory_ / (stem + "-" + std::to_string(number) + ".png");
  }
  return candidate;
}

std::optional<std::filesystem::path> PictureAutosave::save(const ReceivedPicture& picture,
                                                           std::string* error) {
  const auto name = free_name(picture);
  std::error_code taken;
  if (std::filesystem::exists(name, taken)) {
    *error = "--autosave " + directory_.string() + ": no free name for " + name.filename().string();
    return std::nullopt;
  }
  // write_grey_png writes beside the target and renames, so latest.png is never half written.
  if (!write_picture_png(name, picture, aspect_, error) ||
      !write_picture_png(directory_ / kLatestName, picture, aspect_, error)) {
    return std::nullopt;
  }
  clear_in_progress();
  return name;
}

void PictureAutosave::clear_in_progress() {
  std::error_code ignored;
  std::filesystem::remove(directory_ / kInProgressName, ignored);
}

bool PictureAutosave::save_in_progress(const ReceivedPicture& picture, std::string* error) {
  return write_picture_png(directory_ / kInProgressName, picture, aspect_, error);
}

}  // namespace host
