#pragma once
// The video BIOS (INT 10h, and INT 6Dh for read pixel) as the station uses it: mode set and get,
// palette and DAC, cursor, alternate print-screen, write and read pixel, and the teletype output
// that DOS string output uses, also in graphics modes.
#include <cstdint>

namespace pc {

class Pc;

// Which adapter drives the monitor after the last mode set.
enum class ActiveDisplay { Vga, Cga, Hercules };

struct CursorPosition {
  uint8_t row;
  uint8_t column;
};

class VideoBios {
 public:
  static constexpr uint8_t kTextMode = 0x03;
  static constexpr uint8_t kCgaGraphicsMode = 0x05;     // 320x200, 4 levels
  static constexpr uint8_t kMonochromeTextMode = 0x07;  // what get-mode reports on the Hercules display
  static constexpr uint8_t kEga320x200Mode = 0x0D;
  static constexpr uint8_t kEga640x200Mode = 0x0E;
  static constexpr uint8_t kEga640x350Mode = 0x10;
  static constexpr uint8_t kVga640x480Mode = 0x12;
  static constexpr uint8_t kHerculesMode = 0x40;   // the station's own number, not a BIOS mode
  static constexpr uint8_t kKeepMemoryBit = 0x80;  // mode-set AL bit 7: video memory not cleared
  static constexpr uint8_t kXorPixelBit = 0x80;    // write-pixel AL bit 7: XOR with the old colour
  static constexpr uint8_t kTextAttribute = 0x07;  // light grey on black
  // Where interrupt 5 points after the alternate print-screen call: the BIOS's graphics
  // print-screen routine in ROM.
  static constexpr uint16_t kPrintScreenVector = 5;
  static constexpr uint16_t kGraphicsPrintScreenSegment = 0xF000;
  static constexpr uint16_t kGraphicsPrintScreenOffset = 0xF100;

  explicit VideoBios(Pc& pc) : pc_(pc) {}
  void reset();  // power-on: text mode 03h, cleared, cursor at 0,0

  // Each call below is one BIOS service call and costs station time.
  void set_mode(uint8_t mode);                                                      // 00h, AL = mode
  uint8_t get_mode();                                                               // 0Fh, returns AL
  void set_cursor(uint8_t row, uint8_t column);                                     // 02h, BH = 0
  CursorPosition read_cursor();                                                     // 03h, BH = 0
  void write_pixel(uint16_t x, uint16_t y, uint8_t colour);                         // 0Ch, BH = 0
  uint8_t read_pixel(uint16_t x, uint16_t y);                                       // 0Dh through INT 6Dh
  void set_palette_register(uint8_t index, uint8_t value);                          // 10h/00h
  void set_dac_register(uint16_t index, uint8_t red, uint8_t green, uint8_t blue);  // 10h/10h
  void select_alternate_print_screen();                                             // 12h, BL = 20h
  void function_43h();  // AX = 4300h, no effect relied on

  // Teletype output of one character at the cursor (CR, LF, BEL, backspace, scrolling);
  // DOS string output calls it for every character. No service cost of its own.
  void teletype(uint8_t character);

  uint8_t mode() const { return mode_; }
  ActiveDisplay active_display() const { return active_; }
  CursorPosition cursor() const { return cursor_; }
  bool alternate_print_screen() const { return alternate_print_screen_; }
  // Text geometry of the current mode.
  int text_columns() const;
  int text_rows() const;
  // Height in scan lines of a character cell in the current mode (16, 14 or 8).
  int cell_height() const;
  // Pixel geometry of the current graphics mode (0 in text modes).
  int width() const;
  int height() const;

 private:
  // Where teletype output and pixels go after the last mode set.
  enum class Surface { ColourText, MonochromeText, Planar, CgaGraphics, HerculesGraphics };
  Surface surface() const;
  void draw_cell(int row, int column, uint8_t character);
  void scroll_up();
  void next_line();
  void clear_text(bool monochrome);
  void store_cursor();
  void store_bios_data(uint16_t offset, uint8_t value);

  Pc& pc_;
  uint8_t mode_ = kTextMode;
  ActiveDisplay active_ = ActiveDisplay::Cga;
  CursorPosition cursor_{0, 0};
  bool alternate_print_screen_ = false;
};

}  // namespace pc
