#pragma once
// The interface box's receive side for a file, run ahead of the station on threads of its own.
// One thread reads the file a block at a time, as the station's receiver would, into a ring of
// blocks; on a second, another BoxReceiver filters each block and hands its edges through a ring,
// followed by a mark saying how far the block reached. The station's thread takes one block's
// worth whenever its own receiver would have read one, so edges, end of audio and bad-sample
// counts are those of reading in place: a file's edges depend only on its samples, never on when
// the station asks.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "pc/box/audio.h"
#include "pc/box/receive_circuit.h"
#include "pc/box/receive_edges.h"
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
  static constexpr uint64_t kStopped = UINT64_MAX;  // in consumed_ or blocks_emptied_: that thread must stop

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
  bool wait_for_free_blocks();  // false once stopped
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
  void publish(bool wake);  // wake: whether or not the station's side asked for so much
  // The station's thread's side: the next word, waiting for the reader only when all written so
  // far is taken (out of line, so that taking a word is a few instructions).
  int64_t pop();
  [[gnu::noinline]] void wait_for_words();
  // The words taken so far handed back as room, waking the circuit's thread if it waits for it.
  void hand_back_room();

  std::unique_ptr<BoxReceiver> reader_;
  std::unique_ptr<int64_t[]> ring_;  // written before it is read: left uninitialised
  std::exception_ptr error_;
  // Each index on a cache line of its own, so that the two threads do not share one.
  alignas(64) std::atomic<uint64_t> produced_{0};
  alignas(64) std::atomic<uint64_t> consumed_{0};
  std::atomic<uint64_t> words_wanted_{0};  // the produced count a waiting station's side asks for
  // Set while the circuit's thread waits for room: only then is a hand-back told to it. Every
  // wait of the process shares one queue of the library's (their counters sit on lines of their
  // own, which its table files under one entry), so a notification with no one waiting for it
  // still costs a system call and wakes whoever waits for anything else.
  std::atomic<bool> room_wanted_{false};
  alignas(64) uint64_t local_produced_ = 0;  // the circuit's thread's own
  uint64_t known_consumed_ = 0;
  alignas(64) uint64_t local_consumed_ = 0;  // the station's thread's own
  uint64_t known_produced_ = 0;
  std::thread thread_;

  std::unique_ptr<SampleBlock[]> sample_blocks_;  // written before they are read
  std::exception_ptr read_error_;
  alignas(64) std::atomic<uint64_t> blocks_filled_{0};
  std::atomic<bool> samples_wanted_{false};              // set while the circuit's thread waits for a block
  std::atomic<uint64_t> blocks_wanted_{0};               // the emptied count the file's thread waits for
  alignas(64) std::atomic<uint64_t> blocks_emptied_{0};  // kStopped: the file's thread must stop
  alignas(64) uint64_t local_filled_ = 0;                // the file's thread's own
  uint64_t known_emptied_ = 0;
  alignas(64) uint64_t local_emptied_ = 0;  // the circuit's thread's own
  uint64_t known_filled_ = 0;
  std::thread file_thread_;
};

}  // namespace pc
