// `cmake --install` into a staging directory gives a desktop what it needs: the program, its
// manual page, the menu entry and the icon, at the freedesktop.org places.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/picture/png_image.h"
#include "support/station_fixture.h"

namespace {

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The manual page names the operator's guide at `guide`, where the install under `root` put it,
// and holds no placeholder of its template.
testing::AssertionResult manual_names_its_guide(const std::filesystem::path& manual, const std::string& guide,
                                                const std::filesystem::path& root) {
  std::ifstream file(manual);
  std::stringstream text;
  text << file.rdbuf();
  if (text.str().find("The operator's guide: " + guide + "\n") == std::string::npos)
    return testing::AssertionFailure() << manual << " does not name " << guide;
  if (text.str().find('@') != std::string::npos)
    return testing::AssertionFailure() << manual << " holds an @";
  if (!std::filesystem::is_regular_file(root / std::filesystem::path(guide).relative_path()))
    return testing::AssertionFailure() << guide << " was not installed";
  return testing::AssertionSuccess();
}

TEST(DesktopInstall, InstallGivesTheProgramManualMenuEntryAndIcon) {
  test_support::TemporaryDirectory staging;
  const std::string command = "DESTDIR='" + staging.path().string() + "' '" + KORAPIX_CMAKE +
                              "' --install '" + KORAPIX_BUILD_DIR + "' --prefix /usr >'" +
                              (staging.path() / "log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(staging.path() / "log").rdbuf();
  const auto usr = staging.path() / "usr";
  const auto binary = usr / "bin" / "korapix";
  ASSERT_TRUE(std::filesystem::is_regular_file(binary));
  EXPECT_NE(std::filesystem::status(binary).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
  EXPECT_TRUE(std::filesystem::is_regular_file(usr / "share/man/man1/korapix.1"));
  EXPECT_TRUE(manual_names_its_guide(usr / "share/man/man1/korapix.1",
                                     "/usr/share/doc/korapix/operator-guide.md", staging.path()));
  EXPECT_TRUE(std::filesystem::is_regular_file(usr / "share/icons/hicolor/scalable/apps/korapix.svg"));
  for (const int size : {48, 128}) {
    const auto icon = usr / "share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) /
                      "apps/korapix.png";
    std::string error;
    const auto image = host::read_png(icon, &error);
    ASSERT_TRUE(image) << icon << ": " << error;
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->height, size);
  }
  const auto entry = usr / "share/applications/korapix.desktop";
  std::ifstream file(entry);
  std::stringstream text;
  text << file.rdbuf();
  for (const char* line : {"[Desktop Entry]\n", "Type=Application\n",
                           "Exec=env KORAPIX_ERROR_DIALOG=1 korapix\n", "Icon=korapix\n", "Terminal=false\n"})
    EXPECT_NE(text.str().find(line), std::string::npos) << line;
  // The prefix is the one given when installing, not the one the build was configured with (one
  // test, as two installs at once would share the build tree's install manifest).
  test_support::TemporaryDirectory other;
  const std::string elsewhere = "DESTDIR='" + other.path().string() + "' '" + KORAPIX_CMAKE +
                                "' --install '" + KORAPIX_BUILD_DIR + "' --prefix /opt/radio >'" +
                                (other.path() / "log").string() + "' 2>&1";
  ASSERT_EQ(std::system(elsewhere.c_str()), 0) << std::ifstream(other.path() / "log").rdbuf();
  EXPECT_TRUE(manual_names_its_guide(other.path() / "opt/radio/share/man/man1/korapix.1",
                                     "/opt/radio/share/doc/korapix/operator-guide.md", other.path()));
  if (!installed("desktop-file-validate"))
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is needed";
  EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
}

}  // namespace
