#pragma once
// The station's window (SDL video): the screen scaled to 4:3 as a monitor showed every mode,
// the mouse pointer over it, and the operator's keys and mouse turned into script events.
// The one place that knows SDL's video and input API. Runs on the main thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/live_exchange.h"

namespace host {

class Window {
 public:
  // Null with the reason in `error` when there is no display.
  static std::unique_ptr<Window> open(const std::string& title, std::string* error);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Shows frames and passes input until `finished` answers true. Closing the window sends an
  // `off` event. Ctrl+S saves the screen (without the pointer) as a PNG in `picture_directory`.
  void run(FrameExchange& frames, InputQueue& input, const std::function<bool()>& finished,
           const std::filesystem::path& picture_directory);

 private:
  struct Sdl;
  explicit Window(std::unique_ptr<Sdl> sdl);
  std::unique_ptr<Sdl> sdl_;
};

}  // namespace host
