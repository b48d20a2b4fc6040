#include "pc/box/receive_pipeline.h"

#include <algorithm>

#include "pc/box/box_receiver.h"

namespace pc {

ReceivePipeline::ReceivePipeline(AudioSource& source, ReceiveCircuit circuit)
    : reader_(std::make_unique<BoxReceiver>()) {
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
  words_.stop_writing_side();
  thread_.join();
  stop_reading_file();
}

void ReceivePipeline::stop_reading_file() {
  blocks_.stop_writing_side();
  file_thread_.join();
}

// The file's thread is far quicker than the circuit's and is mostly waiting for room: it asks to
// be woken only once a quarter of the ring is free, so that the circuit's thread seldom has to
// wake it, and still has three quarters to filter while this thread waits to be run again.
void ReceivePipeline::read_file(AudioSource& source) {
  while (true) {
    if (blocks_.room() == 0 && !blocks_.wait_for_room(kSampleBlocks / 4)) return;
    SampleBlock& block = blocks_[blocks_.written()];
    size_t count = kReadFailed;
    try {
      count = std::min(source.read(std::span<float>(block.samples)), kBlockSamples);
      block.bad = BoxReceiver::clean(std::span<float>(block.samples.data(), count));
    } catch (...) {
      read_error_ = std::current_exception();
    }
    block.count = count;
    blocks_.advance();
    blocks_.publish();
    if (count == 0 || count == kReadFailed || blocks_.stopped_by_taking_side()) return;
  }
}

ReceivePipeline::SampleBlock& ReceivePipeline::next_samples() {
  blocks_.wait_for_slots();  // the file's thread never stops the ring: it ends with a block
  return blocks_[blocks_.taken()];
}

void ReceivePipeline::done_with_samples() {
  blocks_.take();
  blocks_.hand_back();
}

bool ReceivePipeline::wait_for_room() {
  words_.publish(true);  // the station's side may be waiting for what is written so far
  return words_.wait_for_room();
}

inline bool ReceivePipeline::push(int64_t word) {
  if (words_.room() == 0 && !wait_for_room()) return false;
  words_[words_.written()] = word;
  words_.advance();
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
      words_.publish(!more);
      if (!more || words_.stopped_by_taking_side()) return;
    }
  } catch (...) {
    error_ = std::current_exception();
    if (push_mark(kError, 0, 0)) words_.publish(true);
  }
}

bool ReceivePipeline::push_mark(Kind kind, int64_t processed_samples, int64_t bad_samples) {
  return push(kMark + kind) && push(processed_samples) && push(bad_samples);
}

// The station's side, when it has to wait, asks to be woken once a quarter of the ring is
// written (or at the end): it is far quicker than the circuit's side, and so is woken a few times
// a second rather than at every block.
void ReceivePipeline::wait_for_words() {
  words_.hand_back();                    // room for a waiting reader
  words_.wait_for_slots(kCapacity / 4);  // the circuit's thread never stops the ring: it ends with a mark
}

inline int64_t ReceivePipeline::pop() {
  if (words_.ready() == 0) wait_for_words();
  const int64_t word = words_[words_.taken()];
  words_.take();
  return word;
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
      words_.put_back(kMarkWords);  // asked again, the answer is the same
      std::rethrow_exception(error_);
    }
    words_.hand_back();
    return progress;
  }
}

}  // namespace pc
