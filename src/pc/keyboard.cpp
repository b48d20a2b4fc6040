#include "pc/keyboard.h"

#include <array>
#include <cctype>

#include "pc/pc.h"
#include "pc/video/renderer.h"

namespace pc {

namespace {

constexpr uint8_t kAsciiEnter = 0x0D;
constexpr uint8_t kAsciiEscape = 0x1B;
constexpr uint8_t kAsciiTab = 0x09;
constexpr uint8_t kAsciiBackspace = 0x08;
constexpr uint8_t kAsciiLineFeed = 0x0A;

// Scan codes (set 1, as INT 16h 00h returns them) of the keys with a name.
constexpr uint8_t kScanEscape = 0x01;
constexpr uint8_t kScanBackspace = 0x0E;
constexpr uint8_t kScanTab = 0x0F;
constexpr uint8_t kScanEnter = 0x1C;
constexpr uint8_t kScanSpace = 0x39;
constexpr uint8_t kScanF1 = 0x3B;
constexpr uint8_t kScanF10 = 0x44;
constexpr uint8_t kScanF11 = 0x85;
constexpr uint8_t kScanF12 = 0x86;
constexpr uint8_t kScanUp = 0x48;
constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;
constexpr uint8_t kScanDown = 0x50;
constexpr uint8_t kScanDigit1 = 0x02;  // the top row 1 .. 0 - = runs 0x02 .. 0x0D
constexpr uint8_t kScanEquals = 0x0D;

// The BIOS reports F1-F10 with Shift, Ctrl or Alt under codes of their own (0x54.., 0x5E..,
// 0x68..), F11 and F12 under 0x87.., 0x89.., 0x8B..; Alt with the top row 1 .. = gives 0x78 ...
constexpr uint8_t kShiftF1Offset = 0x19;
constexpr uint8_t kCtrlF1Offset = 0x23;
constexpr uint8_t kAltF1Offset = 0x2D;
constexpr uint8_t kShiftF11Offset = 2;
constexpr uint8_t kCtrlF11Offset = 4;
constexpr uint8_t kAltF11Offset = 6;
constexpr uint8_t kAltDigitOffset = 0x76;
constexpr uint8_t kControlCodeBase = 0x40;  // Ctrl+A gives 01h

// Every key of the main block that makes a character: scan code, unshifted, shifted.
constexpr std::array<KeyInfo, 48> kCharacterKeys{{
    {0x02, '1', '!'}, {0x03, '2', '@'},  {0x04, '3', '#'},       {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'},  {0x09, '8', '*'},       {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'},  {0x10, 'q', 'Q'},       {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'},  {0x15, 'y', 'Y'},       {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'},  {0x1A, '[', '{'},       {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'},  {0x21, 'f', 'F'},       {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'},  {0x26, 'l', 'L'},       {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'},       {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'},  {0x31, 'n', 'N'},       {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'},  {kScanSpace, ' ', ' '},
}};

constexpr KeyInfo kEnterKey{kScanEnter, kAsciiEnter, kAsciiEnter};
constexpr KeyInfo kEscapeKey{kScanEscape, kAsciiEscape, kAsciiEscape};
constexpr KeyInfo kTabKey{kScanTab, kAsciiTab, 0};  // Shift+Tab is the back-tab, character 0
constexpr KeyInfo kBackspaceKey{kScanBackspace, kAsciiBackspace, kAsciiBackspace};

struct NamedKey {
  std::string_view name;
  KeyInfo key;
};

constexpr std::array<NamedKey, 22> kNamedKeys{{
    {"enter", kEnterKey},
    {"esc", kEscapeKey},
    {"space", {kScanSpace, ' ', ' '}},
    {"tab", kTabKey},
    {"backspace", kBackspaceKey},
    {"f1", {kScanF1, 0, 0}},
    {"f2", {kScanF1 + 1, 0, 0}},
    {"f3", {kScanF1 + 2, 0, 0}},
    {"f4", {kScanF1 + 3, 0, 0}},
    {"f5", {kScanF1 + 4, 0, 0}},
    {"f6", {kScanF1 + 5, 0, 0}},
    {"f7", {kScanF1 + 6, 0, 0}},
    {"f8", {kScanF1 + 7, 0, 0}},
    {"f9", {kScanF1 + 8, 0, 0}},
    {"f10", {kScanF10, 0, 0}},
    {"f11", {kScanF11, 0, 0}},
    {"f12", {kScanF12, 0, 0}},
    {"left", {kScanLeft, 0, 0}},
    {"right", {kScanRight, 0, 0}},
    {"up", {kScanUp, 0, 0}},
    {"down", {kScanDown, 0, 0}},
    {"prtscr", kPrintScreenKey},
}};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool is_letter_key(const KeyInfo& key) { return key.character >= 'a' && key.character <= 'z'; }
bool is_f1_to_f10(uint8_t scan) { return scan >= kScanF1 && scan <= kScanF10; }
bool is_f11_or_f12(uint8_t scan) { return scan == kScanF11 || scan == kScanF12; }
bool is_print_screen(const KeyInfo& key) {
  return key.scan_code == kPrintScreenKey.scan_code && key.character == 0 && key.shifted_character == 0;
}

constexpr uint32_t kVectorBytes = 4;

// Text mode 03h: character cells of two bytes (character, attribute) at B800:0000.
constexpr uint16_t kTextSegment = 0xB800;
constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;

}  // namespace

std::optional<KeyInfo> key_for_character(char character) {
  const auto code = static_cast<uint8_t>(character);
  switch (code) {
    case kAsciiEnter:
      return kEnterKey;
    case kAsciiEscape:
      return kEscapeKey;
    case kAsciiTab:
      return kTabKey;
    case kAsciiBackspace:
      return kBackspaceKey;
    default:
      break;
  }
  for (const KeyInfo& key : kCharacterKeys) {
    if (is_letter_key(key) && std::tolower(code) == key.character) return key;
    if (key.character == code) return key;
    if (key.shifted_character == code) return KeyInfo{key.scan_code, code, code};
  }
  return std::nullopt;
}

std::optional<KeyInfo> key_named(std::string_view name) {
  for (const NamedKey& named : kNamedKeys) {
    if (same_ignoring_case(name, named.name)) return named.key;
  }
  if (name.size() == 1 && name[0] != kAsciiLineFeed) return key_for_character(name[0]);
  return std::nullopt;
}

void Keyboard::reset() {
  buffer_.clear();
  typed_ahead_.clear();
  alt_held_ = false;
  shift_held_ = false;
  ctrl_held_ = false;
  write_flag_byte(kNumLock);  // a BIOS leaves Num Lock on after its self-test
  const uint32_t vector = linear_address(0, VideoBios::kPrintScreenVector * kVectorBytes);
  pc_.write_linear(vector, static_cast<uint8_t>(kTextPrintScreenOffset));
  pc_.write_linear(vector + 1, static_cast<uint8_t>(kTextPrintScreenOffset >> 8));
  pc_.write_linear(vector + 2, static_cast<uint8_t>(kTextPrintScreenSegment));
  pc_.write_linear(vector + 3, static_cast<uint8_t>(kTextPrintScreenSegment >> 8));
}

uint8_t Keyboard::flag_byte() const {
  return pc_.read_linear(linear_address(kBiosDataSegment, kFlagByteOffset));
}

void Keyboard::write_flag_byte(uint8_t value) {
  pc_.write_linear(linear_address(kBiosDataSegment, kFlagByteOffset), value);
}

uint8_t Keyboard::held_bits() const {
  uint8_t bits = 0;
  if (shift_held_) bits |= kLeftShift;
  if (ctrl_held_) bits |= kCtrl;
  if (alt_held_) bits |= kAlt;
  return bits;
}

// The keyboard interrupt keeps the shift bits of the flag byte in step with the keys held.
void Keyboard::set_alt_held(bool held) {
  alt_held_ = held;
  const uint8_t others = flag_byte() & static_cast<uint8_t>(~kAlt);
  write_flag_byte(held ? static_cast<uint8_t>(others | kAlt) : others);
}

void Keyboard::set_shift_held(bool held) {
  shift_held_ = held;
  const uint8_t others = flag_byte() & static_cast<uint8_t>(~kLeftShift);
  write_flag_byte(held ? static_cast<uint8_t>(others | kLeftShift) : others);
}

void Keyboard::set_ctrl_held(bool held) {
  ctrl_held_ = held;
  const uint8_t others = flag_byte() & static_cast<uint8_t>(~kCtrl);
  write_flag_byte(held ? static_cast<uint8_t>(others | kCtrl) : others);
}

// As the keyboard interrupt of a real BIOS does, a key is translated with the flag byte as it
// stands when the key goes down: the shift, Ctrl and Alt bits that their keys set, and Caps Lock.
// A program that rewrites the byte (the station keeps it at Caps Lock and Num Lock in key mode)
// therefore decides how a key pressed afterwards arrives, whatever is still held.
void Keyboard::press(const KeyInfo& key) {
  if (is_print_screen(key)) {
    press_print_screen();
    return;
  }
  const uint8_t flags = flag_byte();
  const bool alt = (flags & kAlt) != 0;
  const bool ctrl = (flags & kCtrl) != 0;
  const bool shift = (flags & (kLeftShift | kRightShift)) != 0;
  const bool caps_lock = (flags & kCapsLock) != 0;
  uint8_t scan = key.scan_code;
  uint8_t character = 0;
  if (alt) {
    if (is_f1_to_f10(scan)) scan = static_cast<uint8_t>(scan + kAltF1Offset);
    if (is_f11_or_f12(scan)) scan = static_cast<uint8_t>(scan + kAltF11Offset);
    if (scan >= kScanDigit1 && scan <= kScanEquals) scan = static_cast<uint8_t>(scan + kAltDigitOffset);
  } else if (ctrl) {
    if (is_f1_to_f10(scan)) scan = static_cast<uint8_t>(scan + kCtrlF1Offset);
    if (is_f11_or_f12(scan)) scan = static_cast<uint8_t>(scan + kCtrlF11Offset);
    character =
        is_letter_key(key) ? static_cast<uint8_t>(key.shifted_character - kControlCodeBase) : key.character;
  } else {
    if (shift && is_f1_to_f10(scan)) scan = static_cast<uint8_t>(scan + kShiftF1Offset);
    if (shift && is_f11_or_f12(scan)) scan = static_cast<uint8_t>(scan + kShiftF11Offset);
    const bool shifted = is_letter_key(key) ? caps_lock != shift : shift;
    character = shifted ? key.shifted_character : key.character;
  }
  if (buffer_.size() >= kBufferKeys) return;  // the BIOS beeps and drops it
  buffer_.push_back(static_cast<uint16_t>(scan << 8 | character));
}

void Keyboard::type(const KeyInfo& key) {
  typed_ahead_.push_back(key);
  feed_typed_keys();
}

void Keyboard::clear_buffer() {
  buffer_.clear();
  feed_typed_keys();
}

void Keyboard::feed_typed_keys() {
  while (!typed_ahead_.empty() && buffer_.size() < kBufferKeys) {
    const KeyInfo key = typed_ahead_.front();
    typed_ahead_.pop_front();
    press(key);
  }
}

void Keyboard::press_print_screen() {
  // Out of paper, the print-screen routine gives up at once.
  if ((pc_.printer().status() & Printer::kPaperOut) != 0) return;
  const uint32_t vector = linear_address(0, VideoBios::kPrintScreenVector * kVectorBytes);
  const auto vector_word = [this](uint32_t address) {
    return static_cast<uint16_t>(pc_.read_linear(address) | pc_.read_linear(address + 1) << 8);
  };
  const FarPointer handler{vector_word(vector + 2), vector_word(vector)};
  if (handler == FarPointer{VideoBios::kGraphicsPrintScreenSegment, VideoBios::kGraphicsPrintScreenOffset}) {
    pc_.printer().print_page(render_screen(pc_));
  } else {
    print_text_screen();
  }
}

// The system BIOS routine copies the text screen to the printer, a line end before and after
// every row, with empty cells as blanks. In a graphics mode it finds no text to print.
void Keyboard::print_text_screen() {
  if (pc_.video_bios().mode() != VideoBios::kTextMode) return;
  Printer& printer = pc_.printer();
  printer.output(kAsciiEnter);
  printer.output(kAsciiLineFeed);
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      const auto offset = static_cast<uint16_t>(2 * (row * kTextColumns + column));
      const uint8_t character = pc_.read_linear(linear_address(kTextSegment, offset));
      printer.output(character == 0 ? ' ' : character);
    }
    printer.output(kAsciiEnter);
    printer.output(kAsciiLineFeed);
  }
}

uint16_t Keyboard::read_key() {
  pc_.clock().service_call();
  // The BIOS spins until the keyboard interrupt stores a key; host events run as time passes.
  while (buffer_.empty()) {
    pc_.clock().skip_quiet_passes(pc_.clock().cpu().service_call);  // only an event brings a key
    pc_.clock().service_call();
  }
  const uint16_t key = buffer_.front();
  buffer_.pop_front();
  feed_typed_keys();
  return key;
}

std::optional<uint16_t> Keyboard::key_available() {
  pc_.clock().service_call();
  if (buffer_.empty()) return std::nullopt;
  return buffer_.front();
}

uint8_t Keyboard::shift_flags() {
  pc_.clock().service_call();
  // The BIOS reads the flag byte. A modifier held down repeats, and each repeat sets its bit
  // again, so a program that polls here sees the keys held right now even after it rewrote the
  // byte (a key press, which the station's far more frequent rewrites precede, does not).
  const uint8_t held_mask = kRightShift | kLeftShift | kCtrl | kAlt;
  return static_cast<uint8_t>((flag_byte() & ~held_mask) | held_bits());
}

}  // namespace pc
