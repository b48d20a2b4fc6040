#pragma once
// The one picture recorder: follows the receiver through the station watcher, copies each row
// out of video memory once the station has finished drawing it, and hands every finished
// picture to its sinks (decode's files, --autosave). The station program knows nothing of it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/picture/png_image.h"
#include "host/picture/station_watcher.h"
#include "pc/station_time.h"

namespace pc {
class Pc;
}

namespace host {

// A picture as the station drew it: one pixel per received row and per column from the left
// of the receive window to the right-most column the line timing reached, in grey.
// A picture from a receiver of the air's standard modes beside the station is at its mode's own
// size: `air` is set, and a colour one comes in `colour` (with its grey in `image`).
struct ReceivedPicture {
  bool fax = false;
  std::string mode;                    // SSTV8, SSTV16, SSTV32 (or SSTVn), FAX120, FAX90; MartinM1 ...
  pc::StationTime first_row_time = 0;  // when the station began drawing its first row
  pc::StationTime last_row_end = 0;    // and when its last row ended, by the line timing
  int frame_rows = 0;                  // rows of a whole frame; SSTV pictures are scaled to 4:3 by it
  GreyImage image;
  bool air = false;
  std::optional<pc::RgbImage> colour;
};

enum class PictureAspect {
  FourThree,  // SSTV pictures at 4:3, rows interpolated; FAX one pixel per row and column
  Screen,     // the screen's own pixels
};

// The picture as it is written to a file.
GreyImage picture_at_aspect(const ReceivedPicture& picture, PictureAspect aspect);

// Writes the picture as it is written to a file: a colour PNG for a colour picture from the
// air, else 8-bit grey at `aspect`.
bool write_picture_png(const std::filesystem::path& file, const ReceivedPicture& picture,
                       PictureAspect aspect, std::string* error, const std::string& label = {});
class OutputFile;
// The same into an output file the caller commits (or not).
bool encode_picture_png(OutputFile& file, const ReceivedPicture& picture, PictureAspect aspect,
                        std::string* error);

// The levels a received picture's black and white are: those the station's receiver gives the
// black tone (1500 Hz) and the white tone (2300 Hz) at its grey step and display. At the VGA
// default the white tone is level 12, not the display's highest level 15, which only tones
// above it reach.
struct PictureGreyScale {
  uint8_t black_level = 0;
  uint8_t white_level = 15;
};
PictureGreyScale picture_grey_scale(const station::StationState& state);

// A level as grey for a picture: the black level and below 0, the white level and above 255,
// linear between.
uint8_t picture_grey_of_level(uint8_t level, PictureGreyScale scale);

class PictureRecorder : public StationListener {
 public:
  using Sink = std::function<void(const ReceivedPicture&)>;

  // `minimum_rows`: pictures with fewer rows are dropped; without it, SSTV pictures need half
  // of their frame and FAX pictures one row.
  PictureRecorder(const pc::Pc& machine, std::optional<int> minimum_rows);

  void add_sink(Sink sink) { sinks_.push_back(std::move(sink)); }
  // The picture coming in, with the rows finished so far; nothing between pictures.
  std::optional<ReceivedPicture> in_progress() const;
  // When the picture coming in began (its first_row_time), without copying it.
  std::optional<pc::StationTime> in_progress_since() const;
  // The end of the run: the picture coming in is finished as it stands.
  void finish(pc::StationTime now);
  // The end of a run that failed: the picture coming in is dropped, not kept cut short.
  void abandon() { picture_.reset(); }

  void looked(pc::StationTime now, const station::StationState& state) override;
  void standard_changed(pc::StationTime now, const station::StationState& state) override;
  void key_mode_changed(pc::StationTime now, const station::StationState& state) override;
  void new_line(pc::StationTime now, const station::StationState& state, uint16_t finished_row) override;
  void bottom_row_again(pc::StationTime now, const station::StationState& state) override;
  void frame_reset(pc::StationTime now, const station::StationState& state, uint16_t left_row) override;
  void display_changed(pc::StationTime now, uint8_t mode) override;

 private:
  struct Picture {
    bool fax = false;
    uint8_t fax_line_ticks = 0;
    PictureGreyScale grey_scale;
    uint16_t left = 0;
    uint16_t x_max = 0;
    std::vector<int> line_ends;               // the column the line timing reached on each line
    std::vector<pc::StationTime> line_times;  // when each line ended
    pc::StationTime first_row_time = 0;       // when the station began drawing the first row
    bool opened_at_frame_start = false;       // else the first row's line began before the station saw it
    pc::StationTime line_started = 0;         // start of the row being drawn now
    pc::StationTime first_line_end = -1;
    int lines_ended = 0;
    int frame_rows = 0;
    std::vector<std::vector<uint8_t>> rows;  // whole screen rows, as the adapter holds them
  };

  void open(pc::StationTime now, const station::StationState& state, bool at_frame_start);
  void add_row(uint16_t row, pc::StationTime now, const station::StationState& state);
  // Ends the picture; the row being drawn belongs to it when the station has drawn it long enough.
  void close(pc::StationTime now, bool with_row_being_drawn);
  pc::StationTime line_time() const;
  // The first row is where the station sat waiting for the first line sync, not a line.
  bool first_row_is_waiting(const Picture& picture) const;
  ReceivedPicture finished(const Picture& picture) const;

  const pc::Pc& machine_;
  std::optional<int> minimum_rows_;
  std::vector<Sink> sinks_;
  std::optional<Picture> picture_;
  // An SSTV frame reset: the row it sends the station to is drawn on the last line's timing, so
  // the picture begins with the next one.
  bool frame_starting_ = false;
  uint16_t drawing_row_ = 0;
  pc::StationTime row_began_ = -1;  // when rx_row last changed
  uint16_t line_pos_ = 0;           // at the last look: how far the line timing had come
  uint16_t h_scale_percent_ = 90;
  std::vector<uint8_t> bottom_row_;  // FAX on the bottom row: the row as it was at the last look
};

}  // namespace host
