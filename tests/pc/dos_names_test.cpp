#include "pc/dos/dos_names.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

TEST(DosNames, ValidNamesComeBackInUpperCase) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"korapix.000", "KORAPIX.000"},
      {"A", "A"},
      {"abcdefgh.ijk", "ABCDEFGH.IJK"},
      {"pic.d", "PIC.D"},
      {"X-1_{~}.$$$", "X-1_{~}.$$$"},
      {"NUL1.TXT", "NUL1.TXT"},
      {"COM5", "COM5"},
      {"LPT4.X", "LPT4.X"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(dos_name_of(name), std::optional<std::string>(expected)) << name;
  }
}

TEST(DosNames, EverythingElseIsNoName) {
  const std::string_view cases[] = {
      "",      ".",        "..",      ".hidden",  "abcdefghi",   "name.abcd",
      "a.b.c", "name.",    "a b",     "a/b",      "a\\b",        "C:A",
      "a*",    "a?",       "a\tb",    "a\x01",    "caf\xC3\xA9", "a+b",
      "a,b",   "a;b",      "a=b",     "a[b]",     "a|b",         "a<b",
      "a\"b",  "CON",      "con.txt", "Nul",      "PRN.X",       "AUX",
      "COM1",  "com4.dat", "LPT1",    "lpt3.prn", "CLOCK$",      std::string_view("A\0B", 3),
  };
  for (const std::string_view name : cases) EXPECT_FALSE(dos_name_of(name).has_value()) << name;
}

TEST(DosPatterns, MatchFieldByFieldAsDosDoes) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "KORAPIX.000", true},
      {"*.*", "NOEXT", true},
      {"*", "NOEXT", true},
      {"*", "KORAPIX.000", false},
      {"*.", "NOEXT", true},
      {"*.", "A.B", false},
      {"K*.0?1", "KORAPIX.001", true},
      {"K*.0?1", "KORAPIX.000", false},
      {"korapix.*", "KORAPIX.000", true},
      {"?IC.DAT", "PIC.DAT", true},
      {"P?.DAT", "PIC.DAT", false},
      {"PIC?.DAT", "PIC.DAT", true},
      {"A*B", "AXB", true},
      {"A*B", "A", true},
      {"A*B", "A.B", false},
      {"*.D*", "PIC.DAT", true},
      {"*.D", "PIC.DAT", false},
      {"PIC.DAT", "PIC.DAT", true},
      {"pic.dat", "PIC.DAT", true},
      {"????????.???", "KORAPIX.000", true},
      {"?", "AB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.name));
    const std::optional<DosPattern> pattern = DosPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->matches(c.name), c.matches);
  }
}

TEST(DosPatterns, MalformedPatternsAreRefused) {
  for (const std::string_view pattern : {"", ".*", "a.b.c", "abcdefghi.*", "*.abcd", "a/b", "a b", "a\x01"}) {
    EXPECT_FALSE(DosPattern::parse(pattern).has_value()) << pattern;
  }
}

}  // namespace
}  // namespace pc
