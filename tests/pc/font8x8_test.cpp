#include "pc/video/font8x8.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const uint8_t* glyph(int character) { return &pc::kFont8x8[static_cast<size_t>(character) * 8]; }

// Text read back off the screen, and operators reading it, need every printable character to
// look different from every other. The PC's symbols 01h to 1Fh (faces, card suits, arrows, note
// signs...) are drawn too, so that font writing of Backspace, Tab and the like shows a symbol.
TEST(Font8x8, SymbolsAndPrintableGlyphsAreDrawnAndDistinct) {
  for (int a = 1; a < 128; ++a) {
    if (a == ' ') continue;
    EXPECT_NE(std::memcmp(glyph(a), "\0\0\0\0\0\0\0\0", 8), 0) << "character " << a << " is blank";
    for (int b = a + 1; b < 128; ++b) {
      if (b == ' ') continue;
      EXPECT_NE(std::memcmp(glyph(a), glyph(b), 8), 0) << "characters " << a << " and " << b;
    }
  }
}

// Capitals and digits stand on the same rows: their top row is drawn and the bottom row is the
// gap to the next text line.
TEST(Font8x8, CapitalsAndDigitsFillTheirCell) {
  for (const char* set : {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789"}) {
    for (const char* c = set; *c; ++c) {
      EXPECT_NE(glyph(*c)[0], 0) << *c;
      EXPECT_NE(glyph(*c)[6], 0) << *c;
      EXPECT_EQ(glyph(*c)[7], 0) << *c;
    }
  }
  EXPECT_EQ(std::memcmp(glyph(' '), "\0\0\0\0\0\0\0\0", 8), 0);
}

}  // namespace
