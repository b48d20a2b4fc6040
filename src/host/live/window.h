#pragma once
// The station's window (SDL video): the screen scaled to 4:3 as a monitor showed every mode,
// the mouse pointer over it, and the operator's keys and mouse turned into script events.
// The one place that knows SDL's video and input API. Runs on the main thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/live/air_panel.h"
#include "host/live/live_exchange.h"
#include "host/live/tuning_strip.h"

namespace host {

class Window {
 public:
  // Null with the reason in `error` when there is no display. With `room_for_strip` the window
  // starts with room for the tuning strip under a screen of the usual size, with
  // `room_for_panel` for the air's panel beside it.
  static std::unique_ptr<Window> open(const std::string& title, std::string* error,
                                      bool room_for_strip = false, bool room_for_panel = false);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Host keys of the window, never passed to the station.
  static constexpr const char* kHostKeys = "Ctrl+T tuning strip, Ctrl+S screenshot";

  // The tuning strip under the screen follows `tuning` (shown from the start, Ctrl+T hides and
  // shows it); without it the window shows the screen alone.
  void show_tuning(TuningExchange* tuning);
  // The air's panel beside the screen follows `source`, asked a few times a second; it fills
  // the view and answers true when what the receivers heard has changed since it last did.
  void show_air_panel(std::function<bool(AirPanelView&)> source);
  // Shows frames and passes input until `finished` answers true. Closing the window sends an
  // `off` event. Ctrl+S saves the screen (without the pointer) as a PNG in `picture_directory`.
  void run(FrameExchange& frames, InputQueue& input, const std::function<bool()>& finished,
           const std::filesystem::path& picture_directory);

 private:
  struct Sdl;
  explicit Window(std::unique_ptr<Sdl> sdl);
  std::unique_ptr<Sdl> sdl_;
};

// An error box with `text` (or, when it is empty, the exit code) and an OK button; returns when
// the operator closes it, at once where no display can show it.
void show_error_dialog(const std::string& text, int exit_code);

}  // namespace host
