#pragma once
// The live station (window, sound card) is a program of its own, korapix-live, so that batch
// runs never load the window and sound libraries: korapix hands a live run over to it, with the
// same arguments, in the same process.

namespace host {

inline constexpr const char* kLiveProgramName = "korapix-live";

// Replaces this process with the live program, found beside this one (a build tree) or in the
// installed libexec folder; returns only when that fails, or when the run `needs_display` and
// there is none, with exit code 3 and one line on stderr.
int exec_live_program(char** argv, bool needs_display);

}  // namespace host
