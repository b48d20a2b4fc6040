#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/pc.h"
#include "pc/scratch_directory.h"
#include "pc/video/renderer.h"

namespace pc {
namespace {

constexpr uint8_t kCapsAndNumLock = 0x60;  // what the station writes into the flag byte

class KeyboardTest : public ::testing::Test {
 protected:
  Keyboard& keyboard() { return pc_.keyboard(); }
  void write_flag_byte(uint8_t value) { pc_.write8(kBiosDataSegment, kBdaKeyboardFlags, value); }
  void press(std::string_view name) { keyboard().press(key_named(name).value()); }

  Pc pc_;
};

TEST(KeyNames, GiveTheBiosScanCodeAndCharacter) {
  struct Case {
    std::string_view name;
    uint8_t scan_code;
    uint8_t character;
  };
  const Case cases[] = {
      {"Enter", 0x1C, 0x0D},     {"esc", 0x01, 0x1B}, {"SPACE", 0x39, ' '}, {"Tab", 0x0F, 0x09},
      {"Backspace", 0x0E, 0x08}, {"F1", 0x3B, 0},     {"f9", 0x43, 0},      {"F10", 0x44, 0},
      {"F11", 0x85, 0},          {"F12", 0x86, 0},    {"Left", 0x4B, 0},    {"right", 0x4D, 0},
      {"Up", 0x48, 0},           {"Down", 0x50, 0},   {"a", 0x1E, 'a'},     {"A", 0x1E, 'a'},
      {"q", 0x10, 'q'},          {"M", 0x32, 'm'},    {"1", 0x02, '1'},     {"0", 0x0B, '0'},
      {"-", 0x0C, '-'},          {"+", 0x0D, '+'},    {"=", 0x0D, '='},     {"!", 0x02, '!'},
      {"/", 0x35, '/'},          {"\\", 0x2B, '\\'},  {":", 0x27, ':'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const std::optional<KeyInfo> key = key_named(c.name);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->scan_code, c.scan_code);
    EXPECT_EQ(key->character, c.character);
  }
}

TEST(KeyNames, UnknownNamesAreRefused) {
  for (std::string_view name : {"", "F13", "F0", "Enterr", "ctrl", "\x01", "\xE9"}) {
    EXPECT_FALSE(key_named(name).has_value()) << name;
  }
}

TEST_F(KeyboardTest, PowersOnWithNumLockAndAnEmptyBuffer) {
  EXPECT_EQ(pc_.read8(kBiosDataSegment, kBdaKeyboardFlags), Keyboard::kNumLock);
  EXPECT_EQ(keyboard().keys_waiting(), 0u);
  EXPECT_FALSE(keyboard().key_available().has_value());
}

TEST_F(KeyboardTest, CapsLockInTheFlagByteAndShiftDecideTheCaseOfLetters) {
  struct Case {
    uint8_t flag_byte;
    bool shift;
    std::string_view key;
    uint8_t expected;
  };
  const Case cases[] = {
      {Keyboard::kNumLock, false, "a", 'a'}, {Keyboard::kNumLock, true, "a", 'A'},
      {kCapsAndNumLock, false, "a", 'A'},    {kCapsAndNumLock, true, "a", 'a'},
      {kCapsAndNumLock, false, "Z", 'Z'},    {Keyboard::kNumLock, false, "Z", 'z'},
      {kCapsAndNumLock, false, "1", '1'},    {kCapsAndNumLock, true, "1", '!'},
      {Keyboard::kNumLock, true, "=", '+'},  {kCapsAndNumLock, false, "+", '+'},
      {kCapsAndNumLock, true, "/", '?'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.shift ? " with shift" : ""));
    write_flag_byte(c.flag_byte);
    keyboard().set_shift_held(c.shift);
    press(c.key);
    const uint16_t word = keyboard().read_key();
    EXPECT_EQ(word & 0xFF, c.expected);
    EXPECT_EQ(word >> 8, key_named(c.key)->scan_code);
  }
}

// The BIOS sets a modifier's bit when its key goes down; the station's rewrite of the byte
// clears it, and a key pressed afterwards is translated as if the modifier were not held. A
// modifier that goes down after the rewrite counts again.
TEST_F(KeyboardTest, KeysFollowTheFlagByteAsTheStationLeftIt) {
  struct Case {
    std::string_view held;  // Shift, Alt or Ctrl
    bool down_after_rewrite;
    std::string_view key;
    uint16_t expected;
  };
  const Case cases[] = {
      {"Shift", false, "r", 0x1300 | 'R'}, {"Shift", false, "1", 0x0200 | '1'},
      {"Shift", false, "F9", 0x4300},      {"Shift", false, "/", 0x3500 | '/'},
      {"Alt", false, "t", 0x1400 | 'T'},   {"Ctrl", false, "c", 0x2E00 | 'C'},
      {"Shift", true, "r", 0x1300 | 'r'},  {"Shift", true, "1", 0x0200 | '!'},
      {"Shift", true, "F9", 0x5C00},       {"Alt", true, "t", 0x1400},
      {"Ctrl", true, "c", 0x2E03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + (c.down_after_rewrite ? " down after" : " down before") +
                 " the rewrite, " + std::string(c.key));
    const auto hold = [&](bool held) {
      if (c.held == "Shift") keyboard().set_shift_held(held);
      if (c.held == "Alt") keyboard().set_alt_held(held);
      if (c.held == "Ctrl") keyboard().set_ctrl_held(held);
    };
    write_flag_byte(Keyboard::kNumLock);
    if (!c.down_after_rewrite) hold(true);
    write_flag_byte(kCapsAndNumLock);
    if (c.down_after_rewrite) hold(true);
    press(c.key);
    hold(false);
    EXPECT_EQ(keyboard().read_key(), c.expected);
  }
}

TEST_F(KeyboardTest, TypedKeysWaitForRoomAndArriveWhole) {
  write_flag_byte(kCapsAndNumLock);
  const std::string text = "SUB\\DEEP\\..\\PIC.PIC+ABCDEFGHIJ";
  for (const char c : text) keyboard().type(key_for_character(c).value());
  EXPECT_EQ(keyboard().keys_waiting(), Keyboard::kBufferKeys);
  EXPECT_EQ(keyboard().keys_to_type(), text.size() - Keyboard::kBufferKeys);
  press("Enter");  // a press while the buffer is full is dropped, as on the PC
  std::string received;
  received += static_cast<char>(keyboard().read_key() & 0xFF);
  // Emptying the buffer (DOS does before buffered input) loses what was in it; the rest follows.
  keyboard().clear_buffer();
  while (keyboard().keys_waiting() > 0) received += static_cast<char>(keyboard().read_key() & 0xFF);
  EXPECT_EQ(received, text.substr(0, 1) + text.substr(Keyboard::kBufferKeys + 1));
  EXPECT_EQ(keyboard().keys_to_type(), 0u);

  for (const char c : text) keyboard().type(key_for_character(c).value());
  received.clear();
  while (keyboard().keys_waiting() > 0) received += static_cast<char>(keyboard().read_key() & 0xFF);
  EXPECT_EQ(received, text);
}

TEST_F(KeyboardTest, AltHeldIsSeenEvenAfterTheStationRewritesTheFlagByte) {
  keyboard().set_alt_held(true);
  write_flag_byte(kCapsAndNumLock);
  EXPECT_EQ(keyboard().shift_flags(), kCapsAndNumLock | Keyboard::kAlt);
  keyboard().set_alt_held(false);
  EXPECT_EQ(keyboard().shift_flags(), kCapsAndNumLock);
}

TEST_F(KeyboardTest, ShiftFlagsReportWhatIsHeldNotWhatTheByteClaims) {
  write_flag_byte(kCapsAndNumLock | Keyboard::kAlt | Keyboard::kRightShift);
  EXPECT_EQ(keyboard().shift_flags(), kCapsAndNumLock);
  keyboard().set_shift_held(true);
  keyboard().set_ctrl_held(true);
  EXPECT_EQ(keyboard().shift_flags(), kCapsAndNumLock | Keyboard::kLeftShift | Keyboard::kCtrl);
}

TEST_F(KeyboardTest, ModifiersGiveTheBiosCodesOfTheirCombinations) {
  struct Case {
    bool alt, shift, ctrl;
    std::string_view key;
    uint16_t expected;
  };
  const Case cases[] = {
      {true, false, false, "a", 0x1E00},   {true, false, false, "F9", 0x7000},
      {true, false, false, "1", 0x7800},   {false, true, false, "F1", 0x5400},
      {false, true, false, "F12", 0x8800}, {false, false, true, "c", 0x2E03},
      {false, false, true, "F10", 0x6700}, {false, false, false, "Left", 0x4B00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    keyboard().set_alt_held(c.alt);
    keyboard().set_shift_held(c.shift);
    keyboard().set_ctrl_held(c.ctrl);
    press(c.key);
    EXPECT_EQ(keyboard().read_key(), c.expected);
  }
}

TEST_F(KeyboardTest, TheBufferHoldsFifteenKeysAndDropsTheRest) {
  const std::string typed = "ABCDEFGHIJKLMNOPQ";
  for (const char c : typed) keyboard().press(key_for_character(c).value());
  EXPECT_EQ(keyboard().keys_waiting(), Keyboard::kBufferKeys);
  std::string received;
  while (keyboard().keys_waiting() > 0) received += static_cast<char>(keyboard().read_key() & 0xFF);
  EXPECT_EQ(received, "abcdefghijklmno");
}

TEST_F(KeyboardTest, KeyAvailableLeavesTheKeyForReadKey) {
  press("Enter");
  EXPECT_EQ(keyboard().key_available(), std::optional<uint16_t>(0x1C0D));
  EXPECT_EQ(keyboard().key_available(), std::optional<uint16_t>(0x1C0D));
  EXPECT_EQ(keyboard().read_key(), 0x1C0D);
  EXPECT_FALSE(keyboard().key_available().has_value());
}

TEST_F(KeyboardTest, ReadKeyWaitsInStationTimeUntilTheKeyArrives) {
  const StationTime arrival = milliseconds(40);
  pc_.clock().at(arrival, [this] { press("F9"); });
  EXPECT_EQ(keyboard().read_key(), 0x4300);
  EXPECT_GE(pc_.clock().now(), arrival);
  EXPECT_LT(pc_.clock().now(), arrival + 2 * pc_.clock().cpu().service_call);
}

TEST_F(KeyboardTest, ReadKeyGivesWayToPowerOff) {
  pc_.clock().set_power_off_at(milliseconds(10));
  EXPECT_THROW(keyboard().read_key(), PowerOff);
}

class PrintScreenTest : public KeyboardTest {
 protected:
  testing::ScratchDirectory scratch_;
  std::filesystem::path printout_ = scratch_.path() / "lpt1.txt";
};

TEST_F(PrintScreenTest, TheTextRoutinePrintsTheTextScreen) {
  ASSERT_TRUE(pc_.printer().attach(printout_));
  pc_.dos().write_string("HELLO$");
  keyboard().press(key_named("PrtScr").value());
  pc_.printer().flush();
  const std::string printed = testing::read_file(printout_);
  ASSERT_EQ(printed.size(), 2u + 25u * 82u);
  EXPECT_EQ(printed.substr(0, 2), "\r\n");
  EXPECT_EQ(printed.substr(2, 82), "HELLO" + std::string(75, ' ') + "\r\n");
  EXPECT_EQ(keyboard().keys_waiting(), 0u);
}

TEST_F(PrintScreenTest, TheGraphicsRoutineHandsTheScreenToThePageSink) {
  ASSERT_TRUE(pc_.printer().attach(printout_));
  int pages = 0;
  int page_width = 0;
  pc_.printer().set_page_sink([&](const RgbImage& page) {
    ++pages;
    page_width = page.width;
  });
  pc_.video_bios().set_mode(VideoBios::kVga640x480Mode);
  pc_.video_bios().select_alternate_print_screen();
  keyboard().press_print_screen();
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(page_width, 640);
  pc_.printer().flush();
  EXPECT_EQ(testing::read_file(printout_), "");
}

TEST_F(PrintScreenTest, NothingIsPrintedWithoutPaper) {
  int pages = 0;
  pc_.printer().set_page_sink([&](const RgbImage&) { ++pages; });
  keyboard().press_print_screen();
  pc_.video_bios().select_alternate_print_screen();
  keyboard().press_print_screen();
  EXPECT_EQ(pages, 0);
}

}  // namespace
}  // namespace pc
