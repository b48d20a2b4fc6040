/*
 * Runs a receiver on its own thread and passes the edges it finds to the caller of take_block
 * through a lock-free ring of 64-bit words. A block travels as its edges, then a mark word and two
 * sample counts. Each side keeps a private word count, shares it through an atomic and sleeps on
 * the other's when the ring is full or empty.
 */
#include "pc/receive_pipeline.h"

#include <limits>

#include "pc/box_receiver.h"

namespace pc {

ReceivePipeline::ReceivePipeline(AudioSource& source, ReceiveCircuit circuit)
    : reader_(std::make_unique<BoxReceiver>()), ring_(new int64_t[kCapacity]) {
  reader_->set_circuit(circuit);
  reader_->attach_in_place(&source);
  // Started last: the thread uses the receiver without a lock, so it must be set up first.
  thread_ = std::thread([this] { read_ahead(); });
}

ReceivePipeline::~ReceivePipeline() {
  // Replaces the count, so a thread asleep on a full ring wakes and ends. take_block must not be
  // running, as its own store would overwrite this.
  consumed_.store(kStopped, std::memory_order_release);
  consumed_.notify_one();
  thread_.join();
}

bool ReceivePipeline::wait_for_room() {
  publish();  // the station's side may be waiting for what is written so far
  uint64_t consumed = consumed_.load(std::memory_order_acquire);
  while (consumed == known_consumed_) {
    consumed_.wait(consumed, std::memory_order_acquire);
    consumed = consumed_.load(std::memory_order_acquire);
  }
  if (consumed == kStopped) return false;
  known_consumed_ = consumed;
  return true;
}

inline bool ReceivePipeline::push(int64_t word) {
  // Only the index is masked, so the difference of the counts is the fill; kCapacity must be a
  // power of two.
  if (local_produced_ - known_consumed_ == kCapacity && !wait_for_room()) return false;
  ring_[local_produced_ & (kCapacity - 1)] = word;
  ++local_produced_;
  return true;
}

void ReceivePipeline::read_ahead() {
  try {
    while (true) {
      const bool more = reader_->read_block();
      // Nothing else asks this receiver for edges: each block's are handed on and forgotten.
      bool stopped = false;
      reader_->edges_.drain([&](StationTime edge) { stopped = stopped || !push(edge); });
      if (stopped) return;
      if (!push_mark(more ? kBlock : kEnd, reader_->processed_samples_, reader_->bad_samples_)) return;
      publish();
      if (!more || consumed_.load(std::memory_order_relaxed) == kStopped) return;
    }
  } catch (...) {
    // Stored before the mark is published, so the release and acquire on produced_ make it visible
    // to take_block.
    error_ = std::current_exception();
    if (push_mark(kError, 0, 0)) publish();
  }
}

bool ReceivePipeline::push_mark(Kind kind, int64_t processed_samples, int64_t bad_samples) {
  return push(kMark + kind) && push(processed_samples) && push(bad_samples);
}

void ReceivePipeline::publish() {
  produced_.store(local_produced_, std::memory_order_release);
  produced_.notify_one();
}

// Giving back room in mid-block lets a block longer than the ring through; otherwise both sides
// would sleep.
void ReceivePipeline::wait_for_words() {
  consumed_.store(local_consumed_, std::memory_order_release);  // room for a waiting reader
  consumed_.notify_one();
  uint64_t produced = produced_.load(std::memory_order_acquire);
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
    // Braces evaluate left to right, so the counts come out in the order push_mark wrote them.
    const Progress progress{pop(), pop(), word == kMark + kEnd};
    if (word == kMark + kError) {
      local_consumed_ -= kMarkWords;  // asked again, the answer is the same
      std::rethrow_exception(error_);
    }
    consumed_.store(local_consumed_, std::memory_order_release);
    consumed_.notify_one();
    return progress;
  }
}

}  // namespace pc
