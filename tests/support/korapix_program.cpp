/*
 * Runs the korapix binary through a shell, collects what it prints until the pipe closes, and
 * returns that text with the exit code.
 */
#include "support/korapix_program.h"

#include <sys/wait.h>

#include <cstdio>

namespace test_support {

Outcome run_korapix(const std::string& arguments, const std::filesystem::path& directory, Captured captured,
                    const std::string& before) {
  // The && keeps the program from running in the wrong directory if cd fails. Both paths stand in
  // single quotes, so they must not contain one.
  const std::string command = "cd '" + directory.string() + "' && " + before + " '" +
                              std::string(KORAPIX_BINARY) + "' " + arguments +
                              (captured == Captured::OutputAndErrors ? " 2>&1" : " 2>/dev/null");
  Outcome outcome{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, count);
  const int status = ::pclose(pipe);
  // -1 stands for a shell that did not exit normally, and also for a pipe that could not be
  // opened.
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace test_support
