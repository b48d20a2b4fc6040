#include "host/live/window.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "host/picture/png_image.h"
#include "host/run/session.h"
#include "host/shutdown.h"

namespace host {

namespace {

constexpr int kInitialWidth = 960;
constexpr int kInitialHeight = 720;
constexpr auto kStripPeriod = std::chrono::milliseconds(100);
constexpr int kInitialWidthWithStrip = 800;  // the screen 800 x 600, the strip 800 x 120
constexpr int kInitialWidthWithPanel = 800 + AirPanel::kWidth;
constexpr auto kPanelPeriod = std::chrono::milliseconds(250);
constexpr int kEventWaitMs = 40;  // new frames wake the loop themselves; this notices the end

// The pointer as the mouse driver draws it: 'X' outline, '.' fill, screen pixels of the mode.
constexpr std::array<std::string_view, 16> kArrow{{
    "X",
    "XX",
    "X.X",
    "X..X",
    "X...X",
    "X....X",
    "X.....X",
    "X......X",
    "X.......X",
    "X........X",
    "X.....XXXXX",
    "X..X..X",
    "X.X X..X",
    "XX  X..X",
    "X    X..X",
    "      XX",
}};

SDL_Rect sdl_rect(const PixelRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

// True when the renderer draws with OpenGL that Mesa runs on the processor (no graphics card
// behind the display: a virtual frame buffer, a remote desktop). Mesa's rasteriser then spends
// a dozen threads on every frame; SDL's own software renderer does the same for a fraction.
bool draws_with_software_gl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
  const std::string_view name = info.name;
  if (name != "opengl" && name != "opengles2") return false;
  using GetString = const unsigned char* (*)(unsigned int);
  void* address = SDL_GL_GetProcAddress("glGetString");
  if (!address) return false;
  GetString get_string = nullptr;
  std::memcpy(&get_string, &address, sizeof get_string);
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* text = get_string(kGlRenderer);
  if (!text) return false;
  const std::string_view gl_renderer(reinterpret_cast<const char*>(text));
  for (const std::string_view software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
    if (gl_renderer.find(software) != std::string_view::npos) return true;
  }
  return false;
}

// Xlib calls this when a connection to the X server breaks, from inside the call that found it
// broken, with the display's lock given back. The run is ended from here, through the shutdown
// path (the transmitter released at once, the station powered off, its run finished, then the
// process ends): the handler never returns, so that the Xlib call it interrupted never goes on
// (Xlib, told to go on, gives the display's lock back a second time on the way out of that call).
// The window library's other connection, for its wake-ups on the waker's thread, ends the same.
extern "C" int on_display_lost(void*) { host::shutdown::display_lost_for_good(); }

// Pushes the window's wake-up event for the station, from a thread of its own.
class FrameWaker {
 public:
  explicit FrameWaker(Uint32 event_type) : event_type_(event_type) {
    if (event_type_ != static_cast<Uint32>(-1)) thread_ = std::thread([this] { run(); });
  }
  ~FrameWaker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  FrameWaker(const FrameWaker&) = delete;
  FrameWaker& operator=(const FrameWaker&) = delete;

  void wake() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    woken_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      woken_.wait(lock, [this] { return pending_ || stopping_; });
      if (stopping_) return;
      pending_ = false;
      lock.unlock();
      // Nothing more goes to a display that is gone: the window's thread, which still runs to the
      // end of the run, is the only one that may have met its loss inside Xlib.
      if (!shutdown::display_was_lost()) {
        SDL_Event woken{};
        woken.type = event_type_;
        SDL_PushEvent(&woken);
      }
      lock.lock();
    }
  }

  Uint32 event_type_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

template <typename Function>
Function xlib_function(void* xlib, const char* name) {
  void* address = ::dlsym(xlib, name);
  Function function = nullptr;
  if (address) std::memcpy(&function, &address, sizeof function);
  return function;
}

// The window library loads Xlib on its own; where it has (an X display), the handler is set
// through it. On other displays there is nothing to do.
void catch_display_loss() {
  void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!xlib) return;
  using IoErrorHandler = int (*)(void*);
  const auto set_handler = xlib_function<IoErrorHandler (*)(IoErrorHandler)>(xlib, "XSetIOErrorHandler");
  if (set_handler) set_handler(on_display_lost);
}

std::optional<std::string> key_name_of(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return std::string(1, static_cast<char>(key));
  if (key >= SDLK_0 && key <= SDLK_9) return std::string(1, static_cast<char>(key));
  if (key >= SDLK_F1 && key <= SDLK_F12) {
    std::string name = "F";
    name += std::to_string(key - SDLK_F1 + 1);
    return name;
  }
  switch (key) {
    case SDLK_KP_0:
      return "0";
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      return "-";
    case SDLK_EQUALS:
      return "=";
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
      return "+";
    case SDLK_COMMA:
      return ",";
    case SDLK_PERIOD:
      return ".";
    case SDLK_SLASH:
      return "/";
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return "Enter";
    case SDLK_ESCAPE:
      return "Esc";
    case SDLK_SPACE:
      return "Space";
    case SDLK_TAB:
      return "Tab";
    case SDLK_BACKSPACE:
      return "Backspace";
    case SDLK_LEFT:
      return "Left";
    case SDLK_RIGHT:
      return "Right";
    case SDLK_UP:
      return "Up";
    case SDLK_DOWN:
      return "Down";
    case SDLK_PRINTSCREEN:
      return "PrtScr";
    default:
      return std::nullopt;
  }
}

// The rows of the pointer's arrow at `pointer`, none when it is hidden.
pc::RowBand pointer_rows(const PointerState& pointer) {
  if (!pointer.visible) return {};
  return {pointer.y, pointer.y + static_cast<int>(kArrow.size())};
}

// Rows `rows` of the screen with the pointer over it, as 32-bit pixels 0x00RRGGBB (the format
// displays and SDL's renderers take without converting); `out` is the first of them and rows
// are `pitch` bytes apart.
void copy_with_pointer(const ScreenFrame& frame, pc::RowBand rows, uint8_t* out, int pitch) {
  const pc::RgbImage& image = frame.image;
  const auto row_at = [&](int y) {
    return reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y - rows.top) * pitch);
  };
  for (int y = rows.top; y < rows.bottom; ++y) {
    uint32_t* row = row_at(y);
    const uint8_t* in = image.at(0, y);
    for (int x = 0; x < image.width; ++x, in += 3) {
      row[x] = static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2];
    }
  }
  if (!frame.pointer.visible) return;
  for (size_t line = 0; line < kArrow.size(); ++line) {
    for (size_t column = 0; column < kArrow[line].size(); ++column) {
      const char cell = kArrow[line][column];
      const int px = frame.pointer.x + static_cast<int>(column);
      const int py = frame.pointer.y + static_cast<int>(line);
      if (cell == ' ' || px < 0 || px >= image.width || py < rows.top || py >= rows.bottom) continue;
      row_at(py)[px] = cell == 'X' ? 0x000000 : 0xFFFFFF;
    }
  }
}

}  // namespace

struct Window::Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_width = 0;
  int texture_height = 0;
  ScreenFrame frame;
  PointerState pointer_drawn;  // where the texture shows the pointer
  uint16_t buttons = 0;
  TuningExchange* tuning = nullptr;
  bool strip_shown = true;
  TuningStrip strip;
  SDL_Texture* strip_texture = nullptr;
  std::vector<uint32_t> strip_pixels = std::vector<uint32_t>(TuningStrip::kWidth * TuningStrip::kHeight);

  std::function<bool(AirPanelView&)> panel_source;
  AirPanelView panel_view;
  AirPanel panel;
  SDL_Texture* panel_texture = nullptr;
  std::vector<uint32_t> panel_pixels = std::vector<uint32_t>(AirPanel::kWidth * AirPanel::kHeight);

  bool strip_on() const { return tuning && strip_shown; }
  WindowLayout layout(int width, int height) const {
    return lay_out_window(width, height, strip_on(), panel_source != nullptr);
  }

  ~Sdl() {
    if (panel_texture) SDL_DestroyTexture(panel_texture);
    if (strip_texture) SDL_DestroyTexture(strip_texture);
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Brings the texture up to `frame` where its rows `changed` or the pointer moved, and shows it.
  void present(pc::RowBand changed) {
    if (frame.image.width == 0) return;
    if (!texture || texture_width != frame.image.width || texture_height != frame.image.height) {
      if (texture) SDL_DestroyTexture(texture);
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  frame.image.width, frame.image.height);
      texture_width = frame.image.width;
      texture_height = frame.image.height;
      changed = {0, frame.image.height};
    }
    if (!texture) return;
    update_rows(changed);
    if (!(frame.pointer == pointer_drawn)) {
      update_rows(pointer_rows(pointer_drawn));  // where it was
      update_rows(pointer_rows(frame.pointer));
      pointer_drawn = frame.pointer;
    }
    show();
  }

  void update_rows(pc::RowBand rows) {
    rows.top = std::max(rows.top, 0);
    rows.bottom = std::min(rows.bottom, frame.image.height);
    if (rows.empty()) return;
    void* pixels = nullptr;
    int pitch = 0;
    const SDL_Rect band{0, rows.top, frame.image.width, rows.bottom - rows.top};
    if (SDL_LockTexture(texture, &band, &pixels, &pitch) != 0) return;
    copy_with_pointer(frame, rows, static_cast<uint8_t*>(pixels), pitch);
    SDL_UnlockTexture(texture);
  }

  // Brings the strip's texture up to the strip.
  void update_strip() {
    if (!strip_texture) {
      strip_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                        TuningStrip::kWidth, TuningStrip::kHeight);
      if (!strip_texture) return;
    }
    strip.draw(strip_pixels);
    SDL_UpdateTexture(strip_texture, nullptr, strip_pixels.data(), TuningStrip::kWidth * 4);
  }

  // Brings the panel's texture up to the view.
  void update_panel() {
    if (!panel_texture) {
      panel_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                        AirPanel::kWidth, AirPanel::kHeight);
      if (!panel_texture) return;
    }
    panel.draw(panel_view, panel_pixels);
    SDL_UpdateTexture(panel_texture, nullptr, panel_pixels.data(), AirPanel::kWidth * 4);
  }

  void show() {
    if (!texture) return;
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    const WindowLayout shown = layout(width, height);
    const SDL_Rect rect = sdl_rect(shown.screen);
    // The black bars beside or above and below the picture, the strip and the panel, and under
    // the panel beside the strip; together they cover the window.
    const int bottom = shown.strip.y + shown.strip.height;
    const int top = rect.y;
    const int right = rect.x + rect.w + shown.panel.width;
    const SDL_Rect bars[] = {{0, 0, rect.x, height},
                             {right, 0, width - right, height},
                             {0, 0, width, top},
                             {0, bottom, width, height - bottom},
                             {shown.panel.x, shown.panel.y + shown.panel.height, shown.panel.width,
                              bottom - shown.panel.y - shown.panel.height}};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    for (const SDL_Rect& bar : bars) {
      if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(renderer, &bar);
    }
    SDL_RenderCopy(renderer, texture, nullptr, &rect);
    if (strip_on() && strip_texture) {
      const SDL_Rect strip_rect = sdl_rect(shown.strip);
      SDL_RenderCopy(renderer, strip_texture, nullptr, &strip_rect);
    }
    if (panel_source) {
      const SDL_Rect panel_rect = sdl_rect(shown.panel);
      if (panel_texture) {
        SDL_RenderCopy(renderer, panel_texture, nullptr, &panel_rect);
      } else {
        SDL_RenderFillRect(renderer, &panel_rect);
      }
    }
    SDL_RenderPresent(renderer);
  }

  // Window coordinates to screen pixels of the current mode.
  std::pair<int, int> screen_point(int window_x, int window_y) const {
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    const SDL_Rect rect = sdl_rect(layout(width, height).screen);
    const int w = std::max(frame.image.width, 1);
    const int h = std::max(frame.image.height, 1);
    const int x = rect.w > 0 ? (window_x - rect.x) * w / rect.w : 0;
    const int y = rect.h > 0 ? (window_y - rect.y) * h / rect.h : 0;
    return {std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)};
  }

  void save_screen(const std::filesystem::path& directory) const {
    std::string error;
    const auto file = write_png_under_free_name(directory, "korapix", frame.image, &error);
    if (!file) {
      std::cerr << "korapix: cannot save the screen: " << error << '\n';
      return;
    }
    std::cerr << "korapix: saved the screen as " << file->string() << '\n';
  }
};

Window::Window(std::unique_ptr<Sdl> sdl) : sdl_(std::move(sdl)) {}
Window::~Window() = default;

void Window::show_tuning(TuningExchange* tuning) { sdl_->tuning = tuning; }

void Window::show_air_panel(std::function<bool(AirPanelView&)> source) {
  sdl_->panel_source = std::move(source);
  sdl_->update_panel();
}

std::unique_ptr<Window> Window::open(const std::string& title, std::string* error, bool room_for_strip,
                                     bool room_for_panel) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = std::string("no display: ") + SDL_GetError();
    return nullptr;
  }
  auto sdl = std::make_unique<Sdl>();
  // SDL falls back on drivers that show nothing to anyone; that is no display for a station.
  const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver == "offscreen" || driver == "dummy" || driver == "evdev") {
    *error = "no display (DISPLAY is not set)";
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  sdl->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 room_for_panel   ? kInitialWidthWithPanel
                                 : room_for_strip ? kInitialWidthWithStrip
                                                  : kInitialWidth,
                                 kInitialHeight, SDL_WINDOW_RESIZABLE);
  if (sdl->window) sdl->renderer = SDL_CreateRenderer(sdl->window, -1, 0);
  // A renderer the operator chose (SDL_RENDER_DRIVER) is kept as it is.
  if (sdl->renderer && !SDL_GetHint(SDL_HINT_RENDER_DRIVER) && draws_with_software_gl(sdl->renderer)) {
    SDL_DestroyRenderer(sdl->renderer);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // or the window's surface goes through GL again
    sdl->renderer = SDL_CreateRenderer(sdl->window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!sdl->renderer) {
    *error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_ShowCursor(SDL_DISABLE);  // the mouse driver's pointer is drawn instead
  if (driver == "x11") catch_display_loss();
  return std::unique_ptr<Window>(new Window(std::move(sdl)));
}

void Window::run(FrameExchange& frames, InputQueue& input, const std::function<bool()>& finished,
                 const std::filesystem::path& picture_directory) {
  Sdl& sdl = *sdl_;
  const auto event_of = [](ScriptAction action) {
    ScriptEvent event{};
    event.action = action;
    return event;
  };
  const auto handle = [&](const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        input.push(event_of(ScriptAction::Off));
        shutdown::ask_to_stop();  // the station's thread may be held by a pipe that takes nothing
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          sdl.show();
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const bool down = event.type == SDL_KEYDOWN;
        const SDL_Keycode key = event.key.keysym.sym;
        if (key == SDLK_LALT || key == SDLK_RALT) {
          if (event.key.repeat == 0) input.push(event_of(down ? ScriptAction::AltDown : ScriptAction::AltUp));
        } else if (key == SDLK_LSHIFT || key == SDLK_RSHIFT) {
          if (event.key.repeat == 0)
            input.push(event_of(down ? ScriptAction::ShiftDown : ScriptAction::ShiftUp));
        } else if (down && key == SDLK_s && (event.key.keysym.mod & KMOD_CTRL) != 0) {
          sdl.save_screen(picture_directory);  // the window's own key, never the station's
        } else if (down && key == SDLK_t && (event.key.keysym.mod & KMOD_CTRL) != 0) {
          sdl.strip_shown = !sdl.strip_shown;  // the window's own key too
          if (sdl.strip_on()) sdl.update_strip();
          sdl.show();
        } else if (down) {
          if (const auto name = key_name_of(key)) {
            ScriptEvent pressed = event_of(ScriptAction::Key);
            pressed.text = *name;
            input.push(pressed);
          }
        }
        break;
      }
      case SDL_MOUSEMOTION: {
        ScriptEvent moved = event_of(ScriptAction::Mouse);
        std::tie(moved.x, moved.y) = sdl.screen_point(event.motion.x, event.motion.y);
        input.push(moved);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        uint16_t bit = 0;
        if (event.button.button == SDL_BUTTON_LEFT) bit = 1;
        if (event.button.button == SDL_BUTTON_RIGHT) bit = 2;
        if (bit == 0) break;
        sdl.buttons = event.type == SDL_MOUSEBUTTONDOWN ? static_cast<uint16_t>(sdl.buttons | bit)
                                                        : static_cast<uint16_t>(sdl.buttons & ~bit);
        ScriptEvent pressed = event_of(sdl.buttons != 0 ? ScriptAction::Press : ScriptAction::Release);
        pressed.buttons = sdl.buttons;
        input.push(pressed);
        break;
      }
      default:
        break;
    }
  };
  // A new frame wakes the loop at once instead of at the next timeout. The wake-up goes through
  // a thread of its own: it reaches the X server, and the station's thread must never be the
  // one caught inside the window library when the display goes away.
  const Uint32 frame_arrived = SDL_RegisterEvents(1);
  FrameWaker waker(frame_arrived);
  if (frame_arrived != static_cast<Uint32>(-1)) frames.set_waker([&waker] { waker.wake(); });
  bool strip_pending = false;
  std::chrono::steady_clock::time_point strip_drawn_at{};
  std::chrono::steady_clock::time_point panel_looked_at{};
  while (!finished()) {
    if (shutdown::display_was_lost()) {
      // The window library's calls would only meet the dead connection again, each taking and
      // giving back Xlib's lock of it from this thread while the run ends on others: none is
      // made, and the loop only waits for the end.
      std::this_thread::sleep_for(std::chrono::milliseconds(kEventWaitMs));
      continue;
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, kEventWaitMs)) {
      handle(event);
      while (SDL_PollEvent(&event)) handle(event);
    }
    pc::RowBand changed;
    const bool new_frame = frames.take_if_newer(sdl.frame, &changed);
    // The strip follows the audio while hidden too, so that it is current when shown again; it
    // is redrawn a few times a second, its lines taken together.
    if (sdl.tuning && sdl.strip.follow(*sdl.tuning)) strip_pending = true;
    const auto now = std::chrono::steady_clock::now();
    const bool strip_due = strip_pending && sdl.strip_on() && now - strip_drawn_at >= kStripPeriod;
    if (strip_due) {
      sdl.update_strip();
      strip_drawn_at = now;
      strip_pending = false;
    }
    // The panel takes the receivers' pictures a few times a second, when they changed.
    bool panel_due = false;
    if (sdl.panel_source && now - panel_looked_at >= kPanelPeriod) {
      panel_looked_at = now;
      if (sdl.panel_source(sdl.panel_view)) {
        sdl.update_panel();
        panel_due = true;
      }
    }
    if (new_frame) {
      sdl.present(changed);
    } else if (strip_due || panel_due) {
      sdl.show();
    }
  }
  frames.set_waker(nullptr);
}

void show_error_dialog(const std::string& text, int exit_code) {
  const std::string message =
      text.empty() ? "korapix ended with exit code " + std::to_string(exit_code) : text;
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "KORAPIX: the station stopped", message.c_str(),
                               nullptr) != 0) {
    std::cerr << "korapix: no message box could be shown (" << SDL_GetError() << ")\n";
  }
}

}  // namespace host
