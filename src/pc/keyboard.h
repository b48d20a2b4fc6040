#pragma once
// Keyboard and keyboard BIOS (INT 16h): the type-ahead buffer, functions 00h, 01h and 02h, and
// the shift-flag byte at 0040:0017, which is real memory that the station writes. The host
// presses keys, types text and holds Alt and Shift.
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace pc {

class Pc;

// A key as the PC keyboard gives it: its scan code and the characters it makes.
struct KeyInfo {
  uint8_t scan_code;
  uint8_t character;          // unshifted; 0 for an extended key
  uint8_t shifted_character;  // with Shift
};

// The print-screen key; Keyboard::press hands it to the print-screen service.
constexpr KeyInfo kPrintScreenKey{0x37, 0, 0};

// Names of the script and the window: a single printable character, or Enter, Esc, Space, Tab,
// Backspace, F1-F12, Left, Right, Up, Down, PrtScr (case-insensitive names).
// A letter names its key whatever its case: Caps Lock and Shift decide the case that arrives.
// A character that needs Shift on its key (such as '+' on the '=' key) names that key as
// pressed with Shift, so it arrives as that character with the key's scan code.
std::optional<KeyInfo> key_named(std::string_view name);
std::optional<KeyInfo> key_for_character(char character);

class Keyboard {
 public:
  static constexpr uint16_t kFlagByteOffset = 0x0017;  // in segment 0040
  static constexpr uint8_t kRightShift = 0x01;
  static constexpr uint8_t kLeftShift = 0x02;
  static constexpr uint8_t kCtrl = 0x04;
  static constexpr uint8_t kAlt = 0x08;
  static constexpr uint8_t kCapsLock = 0x40;
  static constexpr uint8_t kNumLock = 0x20;
  static constexpr size_t kBufferKeys = 15;  // the BIOS buffer holds 15 keys
  // Where interrupt 5 points at power-on: the system BIOS's text print-screen routine.
  static constexpr uint16_t kTextPrintScreenSegment = 0xF000;
  static constexpr uint16_t kTextPrintScreenOffset = 0xFF54;

  explicit Keyboard(Pc& pc) : pc_(pc) {}
  void reset();

  // Host side. A key press goes into the buffer as the BIOS would store it, translated with the
  // flag byte as it stands at that moment: Caps Lock and Shift applied to letters, Shift to the
  // other characters, Alt giving character 0 with the scan code, Ctrl turning letters into
  // control codes. Holding a modifier sets its bit once, when it goes down; a program that
  // rewrites the byte clears it for the keys that follow. A full buffer drops the key.
  void press(const KeyInfo& key);
  // A typist's keys: each is pressed when the buffer has room for it, in order, so a text of any
  // length arrives whole however slowly the program takes the keys. A press() while typed keys
  // still wait would overtake them; the host queues its keys here until they are all in.
  void type(const KeyInfo& key);
  size_t keys_to_type() const { return typed_ahead_.size(); }
  void set_alt_held(bool held);
  void set_shift_held(bool held);
  void set_ctrl_held(bool held);
  // The print-screen key: runs the routine interrupt 5 points at rather than entering the
  // buffer. The video BIOS's graphics routine prints the rendered screen as a page; the
  // system BIOS's routine prints the 80 x 25 characters of text mode 03h and finds nothing to
  // print in a graphics mode. Out of paper, nothing is printed.
  void press_print_screen();

  // BIOS, one service call each. read_key waits for a key if none is waiting.
  uint16_t read_key();                      // 00h: AH = scan code, AL = character
  std::optional<uint16_t> key_available();  // 01h: the waiting key, left in the buffer
  uint8_t shift_flags();                    // 02h: AL

  // DOS empties the type-ahead buffer before buffered input (0Ch); keys still to be typed
  // follow into the emptied buffer.
  void clear_buffer();

  size_t keys_waiting() const { return buffer_.size(); }
  uint8_t flag_byte() const;

 private:
  uint8_t held_bits() const;
  void write_flag_byte(uint8_t value);
  void print_text_screen();
  void feed_typed_keys();

  Pc& pc_;
  std::deque<uint16_t> buffer_;
  std::deque<KeyInfo> typed_ahead_;
  bool alt_held_ = false;
  bool shift_held_ = false;
  bool ctrl_held_ = false;
};

}  // namespace pc
