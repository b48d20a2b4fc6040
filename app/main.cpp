#include <malloc.h>

#include "host/cli/options.h"
#include "host/live/error_dialog.h"
#include "host/live/live_program.h"

namespace {
// Memory freed stays with the process up to this much, not handed back to the system and
// faulted in again block by block: a decode's last milliseconds went to handing back the
// receivers' buffers. A long run's peak is its steady need, so nothing grows without bound.
constexpr int kFreeMemoryKeptBytes = 256 << 20;
// Blocks up to this size come from the heap, where freeing them keeps them (the largest the
// allocator takes; larger ones are mapped and unmapped on their own).
constexpr int kHeapBlockBytes = 32 << 20;
}  // namespace

int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, kFreeMemoryKeptBytes);
  mallopt(M_MMAP_THRESHOLD, kHeapBlockBytes);
  // From the menu every run goes to the live program, which can show a refusal in a box.
  if (host::error_dialog_wanted()) return host::exec_live_program(argv, true);
  return host::run_command_line(argc, argv);
}
