#include "air/sstv/sstv_modes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using air::sstv::Channel;
using air::sstv::ColourSystem;

// The line periods as published, written out here apart from the segments that add up to them.
struct Published {
  const char* name;
  int vis;
  double line_ms;
  int width, height;
};

constexpr Published kPublished[] = {
    {"robot8bw", 2, 67.0, 160, 120},       {"robot12bw", 6, 100.0, 160, 120},
    {"robot24bw", 10, 100.0, 320, 240},    {"robot36bw", 14, 150.0, 320, 240},
    {"robot12", 0, 100.0, 160, 120},       {"robot24", 4, 200.0, 160, 120},
    {"robot36", 8, 150.0, 320, 240},       {"robot72", 12, 300.0, 320, 240},
    {"martin1", 44, 446.446, 320, 256},    {"martin2", 40, 226.798, 320, 256},
    {"martin3", 36, 446.446, 320, 128},    {"martin4", 32, 226.798, 320, 128},
    {"scottie1", 60, 428.22, 320, 256},    {"scottie2", 56, 277.692, 320, 256},
    {"scottie3", 52, 428.22, 320, 128},    {"scottie4", 48, 277.692, 320, 128},
    {"scottiedx", 76, 1050.3, 320, 256},   {"pd50", 93, 388.16, 320, 256},
    {"pd90", 99, 703.04, 320, 256},        {"pd120", 95, 508.48, 640, 496},
    {"pd160", 98, 804.416, 512, 400},      {"pd180", 96, 754.24, 640, 496},
    {"pd240", 97, 1000.0, 640, 496},       {"pd290", 94, 937.28, 800, 616},
    {"sc2-60", 59, 240.3846, 320, 256},    {"sc2-120", 63, 475.5225, 320, 256},
    {"sc2-180", 55, 711.0225, 320, 256},   {"pasokon3", 113, 409.375, 640, 496},
    {"pasokon5", 114, 614.0625, 640, 496}, {"pasokon7", 115, 818.75, 640, 496},
};

TEST(SstvModes, EveryModeHasItsPublishedLineAndCode) {
  ASSERT_EQ(air::sstv::all_modes().size(), std::size(kPublished));
  for (const Published& published : kPublished) {
    const air::sstv::Mode* mode = air::sstv::find_mode(published.name);
    ASSERT_NE(mode, nullptr) << published.name;
    EXPECT_EQ(mode->name, published.name);
    EXPECT_EQ(mode->vis, published.vis) << published.name;
    EXPECT_NEAR(mode->even_line.duration_ms(), published.line_ms, 1e-6) << published.name;
    EXPECT_NEAR(mode->odd_line.duration_ms(), published.line_ms, 1e-6) << published.name;
    EXPECT_EQ(mode->width, published.width) << published.name;
    EXPECT_EQ(mode->height, published.height) << published.name;
    EXPECT_EQ(air::sstv::mode_for_vis(published.vis), mode);
  }
}

TEST(SstvModes, NamesCodesAndLabelsAreDistinctAndLabelsHaveNoSpaces) {
  std::set<std::string> names;
  std::set<int> codes;
  for (const auto& mode : air::sstv::all_modes()) {
    EXPECT_TRUE(names.insert(std::string(mode.name)).second) << mode.name;
    EXPECT_TRUE(names.insert(std::string(mode.short_name)).second || mode.short_name == mode.name)
        << mode.short_name;
    EXPECT_TRUE(codes.insert(mode.vis).second) << mode.label;
    EXPECT_EQ(std::string(mode.label).find(' '), std::string::npos) << mode.label;
    EXPECT_GE(mode.line(0).sync_offset_ms(), 0) << mode.label;
    EXPECT_FALSE(mode.source.empty()) << mode.label;
  }
}

TEST(SstvModes, LookupTakesNamesShortFormsLabelsAndTitles) {
  const struct {
    const char* typed;
    const char* label;
  } cases[] = {{"martin1", "MartinM1"}, {"M1", "MartinM1"},           {"Martin M1", "MartinM1"},
               {"s1", "ScottieS1"},     {"r36", "Robot36"},           {"pd120", "PD120"},
               {"PD 120", "PD120"},     {"robot8bw", "Robot8BW"},     {"Robot 8 B/W", "Robot8BW"},
               {"sdx", "ScottieDX"},    {"sc2-180", "WraaseSC2-180"}, {"p7", "PasokonP7"}};
  for (const auto& c : cases) {
    const auto* mode = air::sstv::find_mode(c.typed);
    ASSERT_NE(mode, nullptr) << c.typed;
    EXPECT_EQ(mode->label, c.label) << c.typed;
  }
  for (const char* unknown : {"", "martin9", "robot", "m"}) EXPECT_EQ(air::sstv::find_mode(unknown), nullptr);
  EXPECT_EQ(air::sstv::mode_for_vis(1), nullptr);
}

TEST(SstvModes, LayoutsPlaceSyncAndScansAsEachFamilySendsThem) {
  const auto& scottie = *air::sstv::find_mode("scottie1");
  // Scottie's sync sits between blue and red, after a gap, green, a gap and blue.
  EXPECT_NEAR(scottie.even_line.sync_offset_ms(), 1.5 + 138.24 + 1.5 + 138.24, 1e-9);
  EXPECT_LT(scottie.even_line.scan_start_ms(Channel::kBlue), scottie.even_line.sync_offset_ms());
  EXPECT_GT(scottie.even_line.scan_start_ms(Channel::kRed), scottie.even_line.sync_offset_ms());
  EXPECT_NEAR(scottie.lead_in.duration_ms(), 9.0, 1e-9);
  const auto& robot36 = *air::sstv::find_mode("robot36");
  EXPECT_EQ(robot36.colour, ColourSystem::kYcrcbAlternate);
  EXPECT_GT(robot36.even_line.scan_ms(Channel::kRedDifference), 0);
  EXPECT_EQ(robot36.even_line.scan_ms(Channel::kBlueDifference), 0);
  EXPECT_GT(robot36.odd_line.scan_ms(Channel::kBlueDifference), 0);
  const auto& pd120 = *air::sstv::find_mode("pd120");
  EXPECT_EQ(pd120.lines(), 248);
  EXPECT_EQ(pd120.rows_per_line(), 2);
  EXPECT_NEAR(pd120.picture_ms(), 248 * 508.48, 1e-6);
  EXPECT_NEAR(air::sstv::vis::kHeaderMs, 910, 1e-9);
}

TEST(SstvModes, ParityMakesTheOnesEven) {
  EXPECT_EQ(air::sstv::vis_parity(44), 1);  // 0101100: three ones
  EXPECT_EQ(air::sstv::vis_parity(60), 0);  // 0111100: four
  EXPECT_EQ(air::sstv::vis_parity(8), 1);
  EXPECT_EQ(air::sstv::vis_parity(0), 0);
}

}  // namespace
