#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <string_view>

#include "host/png_image.h"
#include "host/session.h"

namespace host {

namespace {

constexpr int kInitialWidth = 960;
constexpr int kInitialHeight = 720;
constexpr int kAspectWidth = 4;
constexpr int kAspectHeight = 3;
constexpr int kEventWaitMs = 8;  // well under a frame at 30 frames a second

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

SDL_Rect picture_rect(int width, int height) {
  SDL_Rect rect{0, 0, width, height};
  if (width * kAspectHeight > height * kAspectWidth) {
    rect.w = height * kAspectWidth / kAspectHeight;
    rect.x = (width - rect.w) / 2;
  } else {
    rect.h = width * kAspectHeight / kAspectWidth;
    rect.y = (height - rect.h) / 2;
  }
  return rect;
}

std::optional<std::string> key_name_of(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return std::string(1, static_cast<char>(key));
  if (key >= SDLK_0 && key <= SDLK_9) return std::string(1, static_cast<char>(key));
  if (key >= SDLK_F1 && key <= SDLK_F12) return "F" + std::to_string(key - SDLK_F1 + 1);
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

void draw_pointer(pc::RgbImage& image, int x, int y) {
  for (size_t row = 0; row < kArrow.size(); ++row) {
    for (size_t column = 0; column < kArrow[row].size(); ++column) {
      const char cell = kArrow[row][column];
      const int px = x + static_cast<int>(column);
      const int py = y + static_cast<int>(row);
      if (cell == ' ' || px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
      const uint8_t level = cell == 'X' ? 0 : 255;
      uint8_t* pixel = image.at(px, py);
      pixel[0] = pixel[1] = pixel[2] = level;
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
  uint16_t buttons = 0;

  ~Sdl() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void present() {
    if (frame.image.width == 0) return;
    if (!texture || texture_width != frame.image.width || texture_height != frame.image.height) {
      if (texture) SDL_DestroyTexture(texture);
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                  frame.image.width, frame.image.height);
      texture_width = frame.image.width;
      texture_height = frame.image.height;
    }
    pc::RgbImage shown = frame.image;
    if (frame.pointer_visible) draw_pointer(shown, frame.pointer_x, frame.pointer_y);
    SDL_UpdateTexture(texture, nullptr, shown.pixels.data(), shown.width * 3);
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    const SDL_Rect rect = picture_rect(width, height);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, &rect);
    SDL_RenderPresent(renderer);
  }

  // Window coordinates to screen pixels of the current mode.
  std::pair<int, int> screen_point(int window_x, int window_y) const {
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    const SDL_Rect rect = picture_rect(width, height);
    const int w = std::max(frame.image.width, 1);
    const int h = std::max(frame.image.height, 1);
    const int x = rect.w > 0 ? (window_x - rect.x) * w / rect.w : 0;
    const int y = rect.h > 0 ? (window_y - rect.y) * h / rect.h : 0;
    return {std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)};
  }

  void save_screen(const std::filesystem::path& directory) const {
    const auto file = next_free_png(directory, "korapix");
    std::string error;
    if (file.empty() || !write_png(file, frame.image, &error)) {
      std::cerr << "korapix: cannot save the screen: " << (file.empty() ? "no free name" : error) << '\n';
      return;
    }
    std::cerr << "korapix: saved the screen as " << file.string() << '\n';
  }
};

Window::Window(std::unique_ptr<Sdl> sdl) : sdl_(std::move(sdl)) {}
Window::~Window() = default;

std::unique_ptr<Window> Window::open(const std::string& title, std::string* error) {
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
  sdl->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kInitialWidth,
                                 kInitialHeight, SDL_WINDOW_RESIZABLE);
  if (sdl->window) sdl->renderer = SDL_CreateRenderer(sdl->window, -1, 0);
  if (!sdl->renderer) {
    *error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_ShowCursor(SDL_DISABLE);  // the mouse driver's pointer is drawn instead
  return std::unique_ptr<Window>(new Window(std::move(sdl)));
}

void Window::run(const FrameExchange& frames, InputQueue& input, const std::function<bool()>& finished,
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
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          sdl.present();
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
  while (!finished()) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, kEventWaitMs)) {
      handle(event);
      while (SDL_PollEvent(&event)) handle(event);
    }
    if (frames.take_if_newer(sdl.frame)) sdl.present();
  }
}

}  // namespace host
