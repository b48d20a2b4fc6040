#include <malloc.h>

#include "host/options.h"

int main(int argc, char** argv) {
  // Large blocks from the heap, and the heap kept: what a run's set-up frees (the picture read,
  // the screen packed) is then the memory the PC and the transmit threads take, not fresh pages
  // that the kernel must clear and map one by one (microseconds each on a virtual machine).
  constexpr int kLargestHeapBlock = 32 << 20;  // glibc's most
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
  return host::run_command_line(argc, argv);
}
