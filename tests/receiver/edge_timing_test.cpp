// Edge timing and sync detection driven by CTS edges at chosen station times, measured with
// the PC's real timer channel 0.
#include <gtest/gtest.h>

#include <optional>

#include "receiver/line_timing.h"
#include "receiver/receiver_fixture.h"
#include "timing/timer_services.h"

namespace station {
namespace {

// Puts edges into an EdgePeer at computed station times, lets the receive steps wait for them,
// then checks the counts, half-periods and next steps that result. A gap can be measured only
// after reference_edge_wait has stored its count in last_edge_count, so that call comes before
// measuring_edge_wait. The boundary search builds a fresh PC for each attempt, while the other
// tests share the fixture's state and clock within one test. The tone tests call new_line first
// and then run chains of steps, so that sync evidence builds up over many half-periods.
constexpr double kSyncHalfPeriodClocks = 497.16;  // 1200 Hz
// A half-period of h clocks is a tone of kTimerInputHz / (2 * h). 300 lies in the range of 32 to
// 431 that the boundary table takes as video, and 497.16 in its sync range of 432 to 672.
constexpr double kVideoHalfPeriodClocks = 300.0;  // about 1989 Hz

struct Measurement {
  // The count falls by two per timer clock, so halving the difference gives the gap in clocks.
  uint16_t raw_half_period;  // half the difference of the two counts the engine read
  ReceiveStep next;
  // What the engine left in the state: the new measurement, or the previous value when the edge
  // was rejected or never came.
  uint16_t half_period;
};

// One reference edge and one edge `gap_clocks` later, on a fresh PC whose clock stands
// `phase` past a round time, so that the timer's phase against the bus reads varies.
Measurement measure_once(pc::StationTime phase, double gap_clocks, uint16_t previous_half_period) {
  pc::Pc machine;
  Station st(machine);
  EdgePeer peer;
  machine.com1().attach(&peer);
  st.state.fast_cpu = 1;
  st.state.half_period = previous_half_period;
  machine.clock().advance(pc::microseconds(20) + phase);
  // The edge lies ahead of the clock, so that reference_edge_wait sees the line change while it is
  // polling.
  const pc::StationTime reference_edge = machine.clock().now() + pc::microseconds(5) + 500;
  peer.add_edge(reference_edge);
  peer.add_edge(reference_edge + time_of_clocks(gap_clocks));
  reference_edge_wait(st);
  // Saved now because measuring_edge_wait overwrites last_edge_count when it measures an edge.
  const uint16_t reference_count = st.state.last_edge_count;
  const ReceiveStep next = measuring_edge_wait(st);
  // A glitch also moves last_edge_count, so a gap of 31 shows here as 31 although half_period
  // keeps its old value. With no edge measured the difference is 0.
  const auto raw = static_cast<uint16_t>(count_difference(reference_count, st.state.last_edge_count) >> 1);
  return {raw, next, st.state.half_period};
}

// Searches edge placements until the engine measures exactly `raw_half_period`.
std::optional<Measurement> measure_exactly(uint16_t raw_half_period, uint16_t previous_half_period) {
  // The count read depends on where the edge falls between two polls, so a chosen value cannot be
  // set directly. 19 phases times 13 shifts give up to 247 placements, and the first that fits is
  // returned.
  for (pc::StationTime phase = 0; phase < 1000; phase += 53) {
    for (double shift = -3.0; shift <= 3.0; shift += 0.5) {
      const Measurement m = measure_once(phase, raw_half_period + shift, previous_half_period);
      if (m.raw_half_period == raw_half_period) return m;
    }
  }
  // An empty result lets the caller tell an unreachable count from a wrong classification.
  return std::nullopt;
}

// A value above 672 is replaced by the previous half-period, and that one then decides the step:
// 673 after 500 goes to SyncStep, 673 after 300 to VideoStep.
TEST(MeasuringEdgeWait, ClassifiesHalfPeriodsAtTheBoundaries) {
  const struct {
    uint16_t raw;
    uint16_t previous;
    ReceiveStep next;
    uint16_t half_period;
  } cases[] = {
      {31, 300, ReceiveStep::VideoStep, 300},  // glitch dropped; the wait then times out
      {32, 300, ReceiveStep::VideoStep, 32},   {431, 300, ReceiveStep::VideoStep, 431},
      {432, 300, ReceiveStep::SyncStep, 432},  {672, 300, ReceiveStep::SyncStep, 672},
      {673, 500, ReceiveStep::SyncStep, 500},  // too long: the previous value, a sync value
      {673, 300, ReceiveStep::VideoStep, 300},
  };
  for (const auto& c : cases) {
    const auto m = measure_exactly(c.raw, c.previous);
    // Stops the test before m is dereferenced without a value.
    ASSERT_TRUE(m.has_value()) << "no edge placement gives " << c.raw;
    EXPECT_EQ(m->next, c.next) << "half-period " << c.raw;
    EXPECT_EQ(m->half_period, c.half_period) << "half-period " << c.raw;
  }
}

TEST_F(ReceiverTest, NoEdgeTimesOutAfterTheWholeBudgetWithThePreviousHalfPeriod) {
  st.state.half_period = 321;
  reference_edge_wait(st);
  // No edge has been added, so this is the count the first wait left behind, and a time-out must
  // not replace it.
  const uint16_t reference = st.state.last_edge_count;
  const pc::StationTime start = now();
  EXPECT_EQ(measuring_edge_wait(st), ReceiveStep::VideoStep);
  // The equality is exact, so even one further port access after the last read would fail it.
  EXPECT_EQ(now() - start, 4096 * port_access());  // the MSR write and 4095 reads
  EXPECT_EQ(st.state.half_period, 321);
  EXPECT_EQ(st.state.last_edge_count, reference);
}

TEST_F(ReceiverTest, EdgeFirstSeenOnTheLastReadIsATimeOut) {
  // Both reads run on one PC, so each round sets half_period again and takes its own reference
  // edge.
  for (const int read : {4094, 4095}) {
    st.state.half_period = 300;
    peer.add_edge(now() + pc::microseconds(5) + 500);
    reference_edge_wait(st);
    const uint16_t reference = st.state.last_edge_count;
    const pc::StationTime status_write = now() + port_access();
    // Places the edge halfway between two reads. For read 4094 that is 4093.5 accesses after the
    // status write, so read 4093 still sees the old level and read 4094 the new one.
    peer.add_edge(status_write + (read - 1) * port_access() + port_access() / 2);
    // The step is the same for both reads, since a gap this long is over 672 clocks and falls back
    // to 300. Only last_edge_count tells a measured edge from a time-out.
    EXPECT_EQ(measuring_edge_wait(st), ReceiveStep::VideoStep) << "read " << read;
    if (read == 4095) {
      EXPECT_EQ(st.state.last_edge_count, reference) << "seen on the 4095th read: no measurement";
    } else {
      EXPECT_NE(st.state.last_edge_count, reference) << "seen on read 4094: measured";
    }
    machine.clock().advance(pc::milliseconds(10));
  }
}

TEST_F(ReceiverTest, GlitchBecomesTheReferenceAndLeavesOnlyTheRestOfTheBudget) {
  st.state.half_period = 350;
  peer.add_edge(now() + pc::microseconds(5) + 500);
  reference_edge_wait(st);
  const pc::StationTime status_write = now() + port_access();
  // 20.5 microseconds are about 24 timer clocks, which keeps the gap below the 32 clocks where a
  // valid half-period begins.
  const pc::StationTime glitch = status_write + pc::microseconds(20) + 500;
  peer.add_edge(glitch);
  // Within 4095 reads of the glitch, but past the budget the wait started with.
  peer.add_edge(status_write + 4095 * port_access() + pc::microseconds(10));
  EXPECT_EQ(measuring_edge_wait(st), ReceiveStep::VideoStep);
  EXPECT_EQ(st.state.half_period, 350) << "the late edge must not be measured";

  machine.clock().advance(pc::milliseconds(10));
  peer.add_edge(now() + pc::microseconds(5) + 500);
  reference_edge_wait(st);
  const pc::StationTime second_glitch = now() + pc::microseconds(20) + 500;
  peer.add_edge(second_glitch);
  peer.add_edge(second_glitch + time_of_clocks(400));
  EXPECT_EQ(measuring_edge_wait(st), ReceiveStep::VideoStep);
  // Measured from the first reference edge the result would be at least 24 clocks larger, well
  // outside the tolerance of 2.
  EXPECT_NEAR(st.state.half_period, 400, 2) << "measured from the glitch edge";
}

TEST_F(ReceiverTest, FourthMeasuredSyncHalfPeriodRecognisesTheLineSync) {
  new_line(st);
  // Read after new_line, which itself moves on to the next row.
  const uint16_t row = st.state.rx_row;
  pc::StationTime t = now() + pc::microseconds(10);
  // add_tone returns the time where the next edge is due, so the three tones join without a gap.
  t = peer.add_tone(t, kVideoHalfPeriodClocks, 120);  // 30 ms: line_pos passes sync_x
  t = peer.add_tone(t, kSyncHalfPeriodClocks, 40);
  peer.add_tone(t, kVideoHalfPeriodClocks, 40);

  struct Check {
    int measured;
    uint8_t line_sync_count;
    uint8_t sync_state;
  };
  std::vector<Check> checks;
  int measured_sync = 0;
  std::optional<uint8_t> state_after_first_video;
  ReceiveStep step = ReceiveStep::ReferenceEdgeWait;
  // The limit on the trace ends the loop if the steps never reach ReceiveCommandLoop.
  while (step != ReceiveStep::ReceiveCommandLoop && trace.size() < 10000) {
    // The step is recorded before it runs, so the last entry is the step that led to
    // ReceiveCommandLoop.
    trace.push_back(step);
    const ReceiveStep next = run_receive_step(st, step);
    // Counted at SyncStep, which comes before LineSyncCheck, so the first check already sees 1.
    if (step == ReceiveStep::SyncStep) ++measured_sync;
    if (step == ReceiveStep::LineSyncCheck) {
      checks.push_back({measured_sync, st.state.line_sync_count, st.state.sync_state});
    }
    // Keeps only the state after the first video step that follows a sync, where 1 has just become
    // 2.
    if (step == ReceiveStep::VideoStep && measured_sync > 0 && !state_after_first_video) {
      state_after_first_video = st.state.sync_state;
    }
    step = next;
  }
  // The loop below indexes checks 0 to 3 without testing the size.
  ASSERT_GE(checks.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(checks[k].measured, k + 1);
    // Each check adds 2, giving 2, 4, 6 and 8, and sync_state changes only with the fourth.
    EXPECT_EQ(checks[k].line_sync_count, 2 * (k + 1));
    EXPECT_EQ(checks[k].sync_state, k == 3 ? 1 : 0) << "after measured sync half-period " << k + 1;
  }
  ASSERT_TRUE(state_after_first_video.has_value());
  EXPECT_EQ(*state_after_first_video, 2);
  const std::vector<ReceiveStep> ending{ReceiveStep::VideoStep,   ReceiveStep::SyncEvidenceDecay,
                                        ReceiveStep::VideoSample, ReceiveStep::MeasuringEdgeWait,
                                        ReceiveStep::VideoStep,   ReceiveStep::NewLine};
  // Without this many entries the iterator below would point before the start of the trace.
  ASSERT_GE(trace.size(), ending.size());
  EXPECT_TRUE(std::equal(ending.begin(), ending.end(), trace.end() - static_cast<long>(ending.size())))
      << "the first video half-period is plotted, the second starts the line";
  EXPECT_EQ(st.state.rx_row, row + 1);
  EXPECT_EQ(st.state.sync_state, 0);
  EXPECT_EQ(st.state.line_sync_count, 0);
  EXPECT_EQ(st.state.line_start_count, 0xFFFF);
}

TEST_F(ReceiverTest, SyncToneBeforeSyncColumnStartsNoLine) {
  new_line(st);
  const uint16_t row = st.state.rx_row;
  pc::StationTime t = now() + pc::microseconds(10);
  t = peer.add_tone(t, kSyncHalfPeriodClocks, 100);  // 42 ms of 1200 Hz at line_pos 0
  // The video edges after the tone would start a new line if the tone had left a pending sync.
  t = peer.add_tone(t, kVideoHalfPeriodClocks, 20);
  receive_until(t + pc::milliseconds(1));
  // Shows that the tone was really measured as sync, so the missing line is due to the position
  // alone.
  EXPECT_TRUE(trace_contains(ReceiveStep::SyncStep));
  EXPECT_FALSE(trace_contains(ReceiveStep::NewLine));
  EXPECT_EQ(st.state.line_sync_count, 0);
  EXPECT_EQ(st.state.sync_state, 0);
  EXPECT_EQ(st.state.rx_row, row);
}

TEST_F(ReceiverTest, SteadyVideoToneNeverStartsALine) {
  new_line(st);
  const uint16_t row = st.state.rx_row;
  // 400 clocks is below the sync range, and 500 half-periods last about 168 ms.
  const pc::StationTime end = peer.add_tone(now() + pc::microseconds(10), 400, 500);
  receive_until(end);
  EXPECT_FALSE(trace_contains(ReceiveStep::SyncStep));
  EXPECT_EQ(st.state.sync_state, 0);
  EXPECT_EQ(st.state.rx_row, row);
}

TEST_F(ReceiverTest, FaxTakesSyncRangeHalfPeriodsAsBlackVideo) {
  auto& s = st.state;
  s.fax_mode = 1;
  s.pit_divisor = s.fax_divisor;
  s.h_scale_percent = 55;
  // The timer must already run with the FAX divisor, because new_line in FAX mode only reads the
  // running count and does not restart channel 0.
  s.line_start_count = start_timer(st);
  new_line(st);
  // A level other than 0, so that the 0 expected at the end can come only from a plotted sample.
  s.pen_level = 9;
  const pc::StationTime end = peer.add_tone(now() + pc::microseconds(10), 500, 60);
  receive_until(end);
  EXPECT_TRUE(trace_contains(ReceiveStep::VideoSample));
  EXPECT_FALSE(trace_contains(ReceiveStep::SyncStep));
  EXPECT_NEAR(s.half_period, 500, 1);
  EXPECT_EQ(s.pen_level, 0);
  EXPECT_EQ(s.sync_state, 0);
  EXPECT_EQ(s.line_sync_count, 0);
  EXPECT_EQ(s.frame_sync_count, 0);
}

TEST_F(ReceiverTest, TimeOutsPlotThePreviousLevelAlongTheLine) {
  auto& s = st.state;
  new_line(st);
  s.half_period = 300;  // level 8
  // Equal to the level of half-period 300, so smoothing cannot change what is drawn.
  s.pen_level = 8;
  uint16_t last_x = 0;
  for (int sample = 0; sample < 5; ++sample) {
    // No edges are added, so both waits run out, and the time they take is what moves the column.
    EXPECT_EQ(reference_edge_wait(st), ReceiveStep::MeasuringEdgeWait);
    EXPECT_EQ(measuring_edge_wait(st), ReceiveStep::VideoStep);
    EXPECT_EQ(video_step(st), ReceiveStep::SyncEvidenceDecay);
    EXPECT_EQ(sync_evidence_decay(st), ReceiveStep::VideoSample);
    EXPECT_EQ(video_sample(st), ReceiveStep::MeasuringEdgeWait);
    const uint16_t x = receive_column(s);
    EXPECT_GT(x, last_x) << "the position moves on with time";
    EXPECT_EQ(machine.vga().pixel(x, s.rx_row, s.bytes_per_row), 8);
    last_x = x;
  }
  EXPECT_EQ(s.half_period, 300);
}

}  // namespace
}  // namespace station
