#pragma once
// The korapix program run as a user runs it, from a shell in a directory of the test's.
#include <filesystem>
#include <string>

namespace test_support {

struct Outcome {
  int exit_code;
  std::string output;
};

enum class Captured { OutputAndErrors, OutputOnly };

// `arguments` as typed after `korapix` on a shell's command line; `before` goes in front of the
// program (variables for it, or a command piping into it).
Outcome run_korapix(const std::string& arguments, const std::filesystem::path& directory,
                    Captured captured = Captured::OutputAndErrors, const std::string& before = "");

}  // namespace test_support
