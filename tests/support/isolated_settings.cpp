// The programs the tests start never read the operator's own settings file: before any test
// runs, the settings directory is one of the tests' own, empty.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct IsolatedSettings {
  IsolatedSettings() {
    const auto directory =
        std::filesystem::temp_directory_path() / ("korapix-test-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    ::setenv("XDG_CONFIG_HOME", directory.c_str(), 1);
  }
  ~IsolatedSettings() {
    std::error_code error;
    std::filesystem::remove_all(std::getenv("XDG_CONFIG_HOME"), error);
  }
};

const IsolatedSettings g_isolated_settings;

}  // namespace
