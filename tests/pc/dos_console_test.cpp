// DOS character services: string output (09h), printer output (05h), buffered input (0Ah)
// and exit (4Ch).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/pc.h"
#include "pc/scratch_directory.h"

namespace pc {
namespace {

constexpr uint8_t kInputMaximum = 80;
constexpr uint16_t kTextSegment = 0xB800;

class DosConsoleTest : public ::testing::Test {
 protected:
  Dos& dos() { return pc_.dos(); }

  // Keys the operator presses one after the other once the input has started.
  void type_later(const std::vector<std::string>& key_names) {
    StationTime when = pc_.clock().now();
    for (const std::string& name : key_names) {
      when += milliseconds(50);
      const KeyInfo key = key_named(name).value();
      pc_.clock().at(when, [this, key] { pc_.keyboard().press(key); });
    }
  }
  std::string typed_text() const { return std::string(input_.begin() + 2, input_.begin() + 2 + input_[1]); }
  std::string text_row(int row, int columns) {
    std::string text;
    for (int column = 0; column < columns; ++column) {
      text += static_cast<char>(pc_.read8(kTextSegment, static_cast<uint16_t>(2 * (row * 80 + column))));
    }
    return text;
  }

  Pc pc_;
  std::array<uint8_t, 2 + kInputMaximum> input_{kInputMaximum};
};

TEST_F(DosConsoleTest, StringOutputStopsAtTheDollarAndTellsTheObserver) {
  std::vector<std::pair<int, std::string>> seen;
  pc_.observer().string_output = [&](CursorPosition cursor, std::string_view text) {
    seen.emplace_back(cursor.row * 100 + cursor.column, std::string(text));
  };
  const std::string with_end = "AB$CD";
  dos().write_string(std::span(reinterpret_cast<const uint8_t*>(with_end.data()), with_end.size()));
  dos().write_string(std::string_view("XY"));  // no '$': all of it
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<int, std::string>{0, "AB"}));
  EXPECT_EQ(seen[1], (std::pair<int, std::string>{2, "XY"}));
  EXPECT_EQ(text_row(0, 5), "ABXY ");
}

TEST_F(DosConsoleTest, TabsAdvanceToTheNextStopOfEightColumns) {
  dos().write_string("A\tB$");
  EXPECT_EQ(text_row(0, 10), "A       B ");
  EXPECT_EQ(pc_.video_bios().cursor().column, 9);
}

TEST_F(DosConsoleTest, PrinterOutputReachesTheAttachedFile) {
  testing::ScratchDirectory scratch;
  ASSERT_TRUE(pc_.printer().attach(scratch.path() / "lpt1.txt"));
  for (const char c : std::string("OK\r\n")) dos().printer_output(static_cast<uint8_t>(c));
  pc_.printer().flush();
  EXPECT_EQ(testing::read_file(scratch.path() / "lpt1.txt"), "OK\r\n");
}

TEST_F(DosConsoleTest, ExitEndsTheProgramWithItsCode) {
  try {
    dos().exit(3);
    FAIL() << "exit returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 3);
  }
}

TEST_F(DosConsoleTest, BufferedInputDiscardsEarlierKeysAndEditsWithBackspace) {
  pc_.write8(kBiosDataSegment, kBdaKeyboardFlags, 0x60);  // Caps Lock on, as the station leaves it
  pc_.keyboard().press(key_named("X").value());           // typed before the prompt: discarded
  type_later({"a", "b", "Backspace", "c", "F1", "Left", ".", "p", "i", "c", "Enter"});
  dos().flush_and_buffered_input(input_);
  EXPECT_EQ(input_[0], kInputMaximum);
  EXPECT_EQ(typed_text(), "AC.PIC");
  EXPECT_EQ(input_[2 + input_[1]], '\r');
  EXPECT_EQ(text_row(0, 8), "AC.PIC  ");  // the echo, with the rubbed-out B blanked
  EXPECT_EQ(pc_.video_bios().cursor().column, 0);
}

TEST_F(DosConsoleTest, BufferedInputTakesAtMostOneCharacterLessThanTheMaximum) {
  std::vector<std::string> keys(90, "7");
  keys.push_back("Backspace");
  keys.push_back("8");
  keys.push_back("Enter");
  type_later(keys);
  dos().flush_and_buffered_input(input_);
  ASSERT_EQ(input_[1], kInputMaximum - 1);
  EXPECT_EQ(typed_text(), std::string(kInputMaximum - 2, '7') + "8");
  EXPECT_EQ(input_[2 + kInputMaximum - 1], '\r');
}

TEST_F(DosConsoleTest, BufferedInputWithOnlyEnterIsEmpty) {
  type_later({"Backspace", "Enter"});
  dos().flush_and_buffered_input(input_);
  EXPECT_EQ(input_[1], 0);
  EXPECT_EQ(input_[2], '\r');
}

TEST_F(DosConsoleTest, BufferedInputNeverWritesPastASmallBuffer) {
  std::array<uint8_t, 6> small{kInputMaximum, 0, 0, 0, 0, 0};
  type_later({"1", "2", "3", "4", "5", "6", "Enter"});
  dos().flush_and_buffered_input(std::span(small).first(5));
  EXPECT_EQ(small[1], 2);
  EXPECT_EQ(small[4], '\r');
  EXPECT_EQ(small[5], 0);
}

}  // namespace
}  // namespace pc
