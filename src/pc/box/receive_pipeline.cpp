#include "pc/box/receive_pipeline.h"

#include <algorithm>

#include "pc/box/box_receiver.h"

namespace pc {

namespace {
// A count the other thread sleeps on only while it says so in `wanted`. Both sides store before
// they load, sequentially consistent: either the sleeper sees the new count or the writer sees
// the flag and wakes it, and a count no one waits for costs no system call.
void publish_count(std::atomic<uint64_t>& count, uint64_t value, const std::atomic<bool>& wanted) {
  count.store(value, std::memory_order_seq_cst);
  if (wanted.load(std::memory_order_seq_cst)) count.notify_one();
}

// The count once it is no longer `seen`, sleeping for it with `wanted` set.
uint64_t count_past(const std::atomic<uint64_t>& count, uint64_t seen, std::atomic<bool>& wanted) {
  uint64_t now = count.load(std::memory_order_acquire);
  if (now != seen) return now;
  wanted.store(true, std::memory_order_seq_cst);
  now = count.load(std::memory_order_seq_cst);
  while (now == seen) {
    count.wait(now, std::memory_order_acquire);
    now = count.load(std::memory_order_acquire);
  }
  wanted.store(false, std::memory_order_relaxed);
  return now;
}
}  // namespace

ReceivePipeline::ReceivePipeline(AudioSource& source, ReceiveCircuit circuit)
    : reader_(std::make_unique<BoxReceiver>()),
      ring_(new int64_t[kCapacity]),
      sample_blocks_(new SampleBlock[kSampleBlocks]) {
  static_assert(kBlockSamples == BoxReceiver::kBlockSamples);
  reader_->set_circuit(circuit);
  reader_->attach_in_place(&source);  // which it never reads itself: its blocks come from the ring
  file_thread_ = std::thread([this, &source] { read_file(source); });
  try {
    thread_ = std::thread([this] { read_ahead(); });
  } catch (...) {
    stop_reading_file();
    throw;
  }
}

// The circuit's thread first: it may be waiting for the file's, which always gets on (a file
// never waits on the outside world) or stops at its end; then the file's.
ReceivePipeline::~ReceivePipeline() {
  consumed_.store(kStopped, std::memory_order_release);
  consumed_.notify_one();
  thread_.join();
  stop_reading_file();
}

void ReceivePipeline::stop_reading_file() {
  blocks_emptied_.store(kStopped, std::memory_order_release);
  blocks_emptied_.notify_one();
  file_thread_.join();
}

// The file's thread is far quicker than the circuit's and is mostly waiting for room: it asks to
// be woken only once a quarter of the ring is free, so that the circuit's thread seldom has to
// wake it, and still has three quarters to filter while this thread waits to be run again.
// Each side stores its count before it reads the other's, so that of the circuit's thread
// missing the request and this thread missing the count, one cannot happen without the other.
bool ReceivePipeline::wait_for_free_blocks() {
  const uint64_t wanted = local_filled_ - kSampleBlocks + kSampleBlocks / 4;
  blocks_wanted_.store(wanted, std::memory_order_seq_cst);
  uint64_t emptied = blocks_emptied_.load(std::memory_order_seq_cst);
  while (emptied < wanted) {  // kStopped is more than any count
    blocks_emptied_.wait(emptied, std::memory_order_acquire);
    emptied = blocks_emptied_.load(std::memory_order_acquire);
  }
  if (emptied == kStopped) return false;
  known_emptied_ = emptied;
  return true;
}

void ReceivePipeline::read_file(AudioSource& source) {
  while (true) {
    if (local_filled_ - known_emptied_ == kSampleBlocks && !wait_for_free_blocks()) return;
    SampleBlock& block = sample_blocks_[local_filled_ & (kSampleBlocks - 1)];
    size_t count = kReadFailed;
    try {
      count = std::min(source.read(std::span<float>(block.samples)), kBlockSamples);
      block.bad = BoxReceiver::clean(std::span<float>(block.samples.data(), count));
    } catch (...) {
      read_error_ = std::current_exception();
    }
    block.count = count;
    publish_count(blocks_filled_, ++local_filled_, samples_wanted_);
    if (count == 0 || count == kReadFailed || blocks_emptied_.load(std::memory_order_relaxed) == kStopped)
      return;
  }
}

ReceivePipeline::SampleBlock& ReceivePipeline::next_samples() {
  if (local_emptied_ == known_filled_)
    known_filled_ = count_past(blocks_filled_, local_emptied_, samples_wanted_);
  return sample_blocks_[local_emptied_ & (kSampleBlocks - 1)];
}

void ReceivePipeline::done_with_samples() {
  blocks_emptied_.store(++local_emptied_, std::memory_order_seq_cst);
  if (local_emptied_ == blocks_wanted_.load(std::memory_order_seq_cst)) blocks_emptied_.notify_one();
}

bool ReceivePipeline::wait_for_room() {
  publish(true);  // the station's side may be waiting for what is written so far
  const uint64_t consumed = count_past(consumed_, known_consumed_, room_wanted_);
  if (consumed == kStopped) return false;
  known_consumed_ = consumed;
  return true;
}

inline bool ReceivePipeline::push(int64_t word) {
  if (local_produced_ - known_consumed_ == kCapacity && !wait_for_room()) return false;
  ring_[local_produced_ & (kCapacity - 1)] = word;
  ++local_produced_;
  return true;
}

void ReceivePipeline::read_ahead() {
  try {
    while (true) {
      SampleBlock& block = next_samples();
      if (block.count == kReadFailed) std::rethrow_exception(read_error_);
      const bool more =
          reader_->receive_block(std::span<float>(block.samples.data(), block.count), block.bad);
      done_with_samples();
      // Nothing else asks this receiver for edges: each block's are handed on and forgotten.
      bool stopped = false;
      reader_->edges_.drain([&](StationTime edge) { stopped = stopped || !push(edge); });
      if (stopped) return;
      if (!push_mark(more ? kBlock : kEnd, reader_->processed_samples_, reader_->bad_samples_)) return;
      publish(!more);
      if (!more || consumed_.load(std::memory_order_relaxed) == kStopped) return;
    }
  } catch (...) {
    error_ = std::current_exception();
    if (push_mark(kError, 0, 0)) publish(true);
  }
}

bool ReceivePipeline::push_mark(Kind kind, int64_t processed_samples, int64_t bad_samples) {
  return push(kMark + kind) && push(processed_samples) && push(bad_samples);
}

// The station's side, when it has to wait, asks to be woken once a quarter of the ring is
// written (or at the end): it is far quicker than this side, and so is woken a few times a
// second rather than at every block. As for the file's blocks, each side stores its count
// before it reads the other's.
void ReceivePipeline::publish(bool wake) {
  const uint64_t before = produced_.load(std::memory_order_relaxed);  // this thread's own store
  produced_.store(local_produced_, std::memory_order_seq_cst);
  const uint64_t wanted = words_wanted_.load(std::memory_order_seq_cst);
  if (wake || (before < wanted && local_produced_ >= wanted)) produced_.notify_one();
}

void ReceivePipeline::hand_back_room() { publish_count(consumed_, local_consumed_, room_wanted_); }

void ReceivePipeline::wait_for_words() {
  hand_back_room();  // room for a waiting reader
  words_wanted_.store(local_consumed_ + kCapacity / 4, std::memory_order_seq_cst);
  uint64_t produced = produced_.load(std::memory_order_seq_cst);
  while (produced == local_consumed_) {
    produced_.wait(produced, std::memory_order_acquire);
    produced = produced_.load(std::memory_order_acquire);
  }
  known_produced_ = produced;
}

inline int64_t ReceivePipeline::pop() {
  if (local_consumed_ == known_produced_) wait_for_words();
  return ring_[local_consumed_++ & (kCapacity - 1)];
}

ReceivePipeline::Progress ReceivePipeline::take_block(ReceiveEdges& edges) {
  while (true) {
    const int64_t word = pop();
    if (word > kMark + kError) {
      edges.add(word);
      continue;
    }
    const Progress progress{pop(), pop(), word == kMark + kEnd};
    if (word == kMark + kError) {
      local_consumed_ -= kMarkWords;  // asked again, the answer is the same
      std::rethrow_exception(error_);
    }
    hand_back_room();
    return progress;
  }
}

}  // namespace pc
