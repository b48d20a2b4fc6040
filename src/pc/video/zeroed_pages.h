#pragma once
// A block of adapter memory that starts as zeros without being written: pages of its own from
// the host, each of which the host provides only when the PC first writes it (a text station
// never touches most of the VGA planes or the Hercules card, and an unwritten page costs
// nothing to make or to give back).
#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <type_traits>

namespace pc {

template <typename Block>
class ZeroedPages {
  static_assert(std::is_trivially_copyable_v<Block> && std::is_trivially_default_constructible_v<Block>,
                "the pages hold the block's bytes as they are, all zero at first");

 public:
  ZeroedPages() {
    void* pages = ::mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    block_ = static_cast<Block*>(pages);  // an array of bytes: the mapping's zeros are its value
  }
  ~ZeroedPages() {
    if (block_) ::munmap(block_, sizeof(Block));
  }
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;

  Block& operator*() { return *block_; }
  const Block& operator*() const { return *block_; }
  Block* operator->() { return block_; }
  const Block* operator->() const { return block_; }

 private:
  Block* block_ = nullptr;
};

}  // namespace pc
