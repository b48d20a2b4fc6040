#include "pc/printer.h"

#include <gtest/gtest.h>

#include "pc/pc.h"
#include "pc/scratch_directory.h"
#include "pc/video/renderer.h"

namespace pc {
namespace {

TEST(Printer, WithoutAFileItIsOutOfPaperAndNotSelected) {
  Printer printer;
  EXPECT_FALSE(printer.attached());
  EXPECT_NE(printer.status() & Printer::kPaperOut, 0);
  EXPECT_EQ(printer.status() & Printer::kSelected, 0);
  printer.output('x');  // goes nowhere, harms nothing
}

TEST(Printer, AnAttachedFileTakesEveryByte) {
  testing::ScratchDirectory scratch;
  const auto file = scratch.write_file("lpt1.txt", "old contents");
  Printer printer;
  ASSERT_TRUE(printer.attach(file));
  EXPECT_EQ(printer.status(), Printer::kNotBusy | Printer::kSelected);
  for (const uint8_t byte : {uint8_t{'A'}, uint8_t{0}, uint8_t{0xFF}, uint8_t{'\n'}}) printer.output(byte);
  printer.flush();
  EXPECT_EQ(testing::read_file(file), std::string("A\0\xFF\n", 4));
}

TEST(Printer, WhatIsBufferedReachesTheFileWhenThePrinterGoes) {
  testing::ScratchDirectory scratch;
  const auto file = scratch.path() / "lpt1.txt";
  {
    Printer printer;
    ASSERT_TRUE(printer.attach(file));
    printer.output('Z');
  }
  EXPECT_EQ(testing::read_file(file), "Z");
}

TEST(Printer, AFileThatCannotBeOpenedLeavesThePrinterOutOfPaper) {
  testing::ScratchDirectory scratch;
  Printer printer;
  EXPECT_FALSE(printer.attach(scratch.path() / "missing" / "lpt1.txt"));
  EXPECT_NE(printer.status() & Printer::kPaperOut, 0);
}

TEST(Printer, PagesGoToTheSink) {
  Printer printer;
  printer.print_page(RgbImage{});  // no sink: dropped
  int width = 0;
  printer.set_page_sink([&](const RgbImage& page) { width = page.width; });
  printer.print_page(RgbImage{.width = 640, .height = 480, .pixels = {}});
  EXPECT_EQ(width, 640);
}

TEST(PrinterBios, StatusOfLpt1AndNoOtherPrinter) {
  testing::ScratchDirectory scratch;
  Pc pc;
  EXPECT_NE(pc.printer_status(0) & Printer::kPaperOut, 0);
  ASSERT_TRUE(pc.printer().attach(scratch.path() / "lpt1.txt"));
  EXPECT_EQ(pc.printer_status(0) & Printer::kPaperOut, 0);
  EXPECT_NE(pc.printer_status(1) & Printer::kPaperOut, 0);
}

}  // namespace
}  // namespace pc
