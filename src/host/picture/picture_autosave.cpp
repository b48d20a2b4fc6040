#include "host/picture/picture_autosave.h"

#include <ctime>
#include <system_error>

#include "host/output_file.h"
#include "host/picture/png_image.h"

namespace host {

namespace {
constexpr const char* kLatestName = "latest.png";
constexpr const char* kInProgressName = "inprogress.png";
constexpr int kMostNumberedNames = 9999;
constexpr const char* kOption = "--autosave";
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

std::string PictureAutosave::stem_of(const ReceivedPicture& picture) const {
  const auto when = station_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                         std::chrono::nanoseconds(picture.first_row_time));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%SZ", &utc);
  return std::string(stamp) + "-" + picture.mode;
}

std::filesystem::path PictureAutosave::numbered_name(const std::string& stem, int number) const {
  return directory_ / (number <= 1 ? stem + ".png" : stem + "-" + std::to_string(number) + ".png");
}

std::optional<std::filesystem::path> PictureAutosave::save(const ReceivedPicture& picture,
                                                           std::string* error) {
  const std::string stem = stem_of(picture);
  auto file = OutputFile::create(numbered_name(stem, 1), kOption, error);
  if (!file || !encode_picture_png(*file, picture, aspect_, error)) return std::nullopt;
  // The name is taken only where none stands: another station saving the same mode into this
  // directory in the same second takes the next number.
  const auto name =
      file->commit_as_new([&](int n) { return numbered_name(stem, n + 1); }, kMostNumberedNames, error);
  // latest.png is replaced whole, never half written.
  if (!name || !write_picture_png(directory_ / kLatestName, picture, aspect_, error, kOption))
    return std::nullopt;
  clear_in_progress();
  return name;
}

void PictureAutosave::clear_in_progress() {
  std::error_code ignored;
  std::filesystem::remove(directory_ / kInProgressName, ignored);
}

bool PictureAutosave::save_in_progress(const ReceivedPicture& picture, std::string* error) {
  return write_picture_png(directory_ / kInProgressName, picture, aspect_, error, kOption);
}

}  // namespace host
