#pragma once
// The interface box's receive side for a file, run ahead of the station on threads of its own.
// One thread reads the file a block at a time, as the station's receiver would, into a ring of
// blocks; on a second, another BoxReceiver filters each block and hands its edges through a ring,
// followed by a mark saying how far the block reached. The station's thread takes one block's
// worth whenever its own receiver would have read one, so edges, end of audio and bad-sample
// counts are those of reading in place: a file's edges depend only on its samples, never on when
// the station asks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "pc/box/audio.h"
#include "pc/box/receive_circuit.h"
#include "pc/box/receive_edges.h"
#include "pc/box/single_producer_ring.h"
#include "pc/station_time.h"

namespace pc {

class BoxReceiver;

class ReceivePipeline {
 public:
  ReceivePipeline(AudioSource& source, ReceiveCircuit circuit);
  // Stops the reading thread and waits for it.
  ~ReceivePipeline();
  ReceivePipeline(const ReceivePipeline&) = delete;
  ReceivePipeline& operator=(const ReceivePipeline&) = delete;

  // What the station's receiver knows after it has read one more block.
  struct Progress {
    int64_t processed_samples = 0;
    int64_t bad_samples = 0;
    bool ended = false;
  };
  // Moves the next block's edges into `edges`, waiting for the thread if it has not got there;
  // rethrows what reading the file threw.
  Progress take_block(ReceiveEdges& edges);

 private:
  // The ring holds words: an edge's station time, or a mark of kMark + Kind followed by the
  // samples processed and the bad samples so far. Edges take one word each, so that the two
  // threads hand each other as few cache lines as they can.
  enum Kind : int64_t { kBlock = 1, kEnd = 2, kError = 3 };
  static constexpr int64_t kMark = INT64_MIN;  // far earlier than any edge
  static constexpr uint64_t kMarkWords = 3;
  static constexpr uint64_t kCapacity = uint64_t{1} << 13;  // words, a power of two: 1-2 s of edges

  // The blocks of samples between the file's thread and the circuit's: a block of
  // kReadFailed samples stands for the read that threw.
  static constexpr size_t kBlockSamples = 4096;  // as the box reads a file in place
  static constexpr uint64_t kSampleBlocks = 32;  // a power of two: 2.7 s at 48000 Hz
  static constexpr size_t kReadFailed = SIZE_MAX;
  struct SampleBlock {
    std::array<float, kBlockSamples> samples;  // cleaned on the file's thread too
    size_t count;
    int64_t bad;  // samples that were not numbers
  };

  // The file's thread.
  void read_file(AudioSource& source);
  // The circuit's thread.
  void read_ahead();
  SampleBlock& next_samples();
  void done_with_samples();
  void stop_reading_file();
  // The circuit's thread's side of the edges; false once the station's side has stopped it (waiting for room
  // out of line, so that handing on an edge is a few instructions).
  bool push(int64_t word);
  [[gnu::noinline]] bool wait_for_room();
  bool push_mark(Kind kind, int64_t processed_samples, int64_t bad_samples);
  // The station's thread's side: the next word, waiting for the reader only when all written so
  // far is taken (out of line, so that taking a word is a few instructions).
  int64_t pop();
  [[gnu::noinline]] void wait_for_words();

  std::unique_ptr<BoxReceiver> reader_;
  std::exception_ptr error_;
  SingleProducerRing<int64_t, kCapacity> words_{RingSlots::kWrittenFirst};
  std::thread thread_;

  std::exception_ptr read_error_;
  SingleProducerRing<SampleBlock, kSampleBlocks> blocks_{RingSlots::kWrittenFirst};
  std::thread file_thread_;
};

}  // namespace pc
