#pragma once
// --autosave DIR: each received picture as DIR/YYYYMMDD-HHMMSSZ-MODE.png (UTC of its first row),
// DIR/latest.png for the last one and DIR/inprogress.png while one comes in.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "host/picture/picture_recorder.h"

namespace host {

class PictureAutosave {
 public:
  // `station_start`: the wall clock when station time was 0.
  PictureAutosave(std::filesystem::path directory, std::chrono::system_clock::time_point station_start,
                  PictureAspect aspect);
  // Makes the directory if it is missing; an error line when it cannot be used.
  std::string prepare() const;
  // Writes the picture under a free name and as latest.png; returns the name, or nothing and
  // the reason in `error`.
  std::optional<std::filesystem::path> save(const ReceivedPicture& picture, std::string* error);
  bool save_in_progress(const ReceivedPicture& picture, std::string* error);
  // No picture is coming in (one too short to keep has ended): inprogress.png goes.
  void clear_in_progress();

  // "YYYYMMDD-HHMMSSZ-MODE" of the picture: it is saved as DIR/STEM.png, or with -2, -3 ... when
  // that is taken.
  std::string stem_of(const ReceivedPicture& picture) const;

 private:
  std::filesystem::path numbered_name(const std::string& stem, int number) const;

  std::filesystem::path directory_;
  std::chrono::system_clock::time_point station_start_;
  PictureAspect aspect_;
};

}  // namespace host
