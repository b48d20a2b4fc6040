// Reading the operator's settings file: what a line means, and which lines are refused.
#include "host/cli/config_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ConfigFile, LinesGiveSettingsInTheirSections) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const host::ConfigFile file = host::parse_config_text(
      "# the station at home\n"
      "ptt = rigctld:localhost:4532\n"
      "\n"
      "  ; indented comment\n"
      "audio-in=device:USB Audio  \n"
      "autosave = ~/pictures\n"
      "disk = \"/srv/my pictures\"\n"
      "headless\t=\ttrue\r\n"
      "[encode]\n"
      "tx-level = -12\n",
      "k.conf");
  ASSERT_EQ(file.error, "");
  const std::vector<host::ConfigSetting> expected = {
      {2, "", "ptt", "rigctld:localhost:4532"},
      {5, "", "audio-in", "device:USB Audio"},
      {6, "", "autosave", home + "/pictures"},
      {7, "", "disk", "/srv/my pictures"},
      {8, "", "headless", "true"},
      {10, "encode", "tx-level", "-12"},
  };
  ASSERT_EQ(file.settings.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(file.settings[i].line, expected[i].line) << i;
    EXPECT_EQ(file.settings[i].section, expected[i].section) << i;
    EXPECT_EQ(file.settings[i].name, expected[i].name) << i;
    EXPECT_EQ(file.settings[i].value, expected[i].value) << i;
  }
}

TEST(ConfigFile, BadLineIsNamedWithItsNumberAndNothingIsTaken) {
  const std::pair<const char*, const char*> cases[] = {
      {"until = 3\nheadless\n", "k.conf:2: "},
      {"--until = 3\n", "k.conf:1: "},
      {"\n\nUntil = 3\n", "k.conf:3: "},
      {"[decode\n", "k.conf:1: "},
      {"[]\n", "k.conf:1: "},
      {"ptt = \"rigctld:x\n", "k.conf:1: "},
      {"= 5\n", "k.conf:1: "},
  };
  for (const auto& [text, place] : cases) {
    const host::ConfigFile file = host::parse_config_text(text, "k.conf");
    EXPECT_EQ(file.error.rfind(place, 0), 0u) << text << " gave " << file.error;
    EXPECT_GT(file.error.size(), std::string(place).size()) << "says what is wrong";
    EXPECT_TRUE(file.settings.empty()) << text;
  }
}

TEST(ConfigFile, DefaultPlaceFollowsTheDesktopConvention) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const std::string restore = saved_config ? saved_config : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(host::default_config_path(), std::filesystem::path("/cfg/korapix/korapix.conf"));
  ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
  const char* home = std::getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(host::default_config_path(), std::filesystem::path(home) / ".config/korapix/korapix.conf");
  }
  ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
}

}  // namespace
