#include "pc/uart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "support/uart_seam.h"

namespace pc {
namespace {

constexpr uint16_t kBase = 0x3F8;
constexpr uint16_t kThr = kBase + Uart::kTransmitHolding;
constexpr uint16_t kDlm = kBase + Uart::kInterruptEnable;
constexpr uint16_t kLcr = kBase + Uart::kLineControl;
constexpr uint16_t kMcr = kBase + Uart::kModemControl;
constexpr uint16_t kLsr = kBase + Uart::kLineStatus;
constexpr uint16_t kMsr = kBase + Uart::kModemStatus;
constexpr uint8_t kDeltas = Uart::kDeltaCts | Uart::kDeltaDsr;
constexpr uint16_t kStationBudget = 0xFFF;
constexpr StationTime kReadNs = kFastCpu.port_access;

// The far end of the cable: a fixed list of CTS change times, and a record of what the UART sent.
class ScriptedPeer : public UartPeer {
 public:
  std::vector<StationTime> changes;  // sorted
  std::vector<std::pair<StationTime, bool>> transmit_line;
  std::vector<std::pair<StationTime, uint8_t>> modem_control;
  StationTime known_horizon = std::numeric_limits<StationTime>::max();  // a sound card's capture

  StationTime known_until() override { return known_horizon; }
  StationTime next_line_change_after(StationTime after, StationTime) override {
    const auto next = std::upper_bound(changes.begin(), changes.end(), after);
    return next == changes.end() ? Uart::kNoChange : *next;
  }
  // How many line changes had come when each modem control write came.
  std::vector<size_t> line_changes_at_modem_control;
  int line_change_batches = 0;
  void modem_control_changed(StationTime when, uint8_t value) override {
    modem_control.emplace_back(when, value);
    line_changes_at_modem_control.push_back(transmit_line.size());
  }
  void transmit_line_changed(StationTime when, bool space) override {
    transmit_line.emplace_back(when, space);
  }
  void transmit_line_change_words(std::span<const int64_t> batch) override {
    ++line_change_batches;
    for (const int64_t word : batch) {
      const LineChange change = line_change_of_word(word);
      transmit_line.emplace_back(change.when, change.space);
    }
  }
};

struct Station {
  Clock clock;
  ScriptedPeer peer;
  Uart uart{clock, kBase};
  Station() { uart.attach(&peer); }

  uint8_t in(uint16_t port) {
    clock.port_access();
    return uart.read(port);
  }
  void out(uint16_t port, uint8_t value) {
    clock.port_access();
    uart.write(port, value);
  }
  // The poll as the station's loop would run it, read by read.
  uint16_t stepped_poll(uint16_t budget) {
    out(kMsr, 0);
    while (budget > 0) {
      const uint8_t status = in(kMsr);
      --budget;
      if (status & kDeltas) break;
    }
    return budget;
  }
  void set_line(uint8_t divisor, uint8_t line_control) {
    out(kLcr, Uart::kDivisorLatchAccess | line_control);
    out(kDlm, 0);
    out(kThr, divisor);
    out(kLcr, line_control);
  }
  // Waits for the holding register as the station's send does, then writes the character.
  void send(uint8_t character) {
    while (!(in(kLsr)&Uart::kHoldingEmpty)) {
    }
    out(kThr, character);
  }
};

class UartTest : public ::testing::Test {
 protected:
  Station station;
  Clock& clock = station.clock;
  Uart& uart = station.uart;
  ScriptedPeer& peer = station.peer;
};

TEST_F(UartTest, ModemStatusDeltaShowsEachChangeOnceAndTheReadClearsIt) {
  clock.advance_to(10'000);
  peer.changes = {12'000, 12'500, 12'600, 20'000};
  uart.write(kMsr, 0);
  clock.advance_to(11'999);
  EXPECT_EQ(uart.read(kMsr) & kDeltas, 0);
  clock.advance_to(12'000);  // a change exactly at the read is seen by it
  EXPECT_EQ(uart.read(kMsr) & kDeltas, Uart::kDeltaCts);
  EXPECT_EQ(uart.read(kMsr) & kDeltas, 0);
  clock.advance_to(13'000);  // two changes between reads count once
  EXPECT_EQ(uart.read(kMsr) & kDeltas, Uart::kDeltaCts);
  EXPECT_EQ(uart.read(kMsr) & kDeltas, 0);
  clock.advance_to(25'000);
  uart.write(kMsr, 0);  // the change at 20000 is forgotten
  EXPECT_EQ(uart.read(kMsr) & kDeltas, 0);
}

TEST_F(UartTest, ClearToSendLevelFollowsTheChanges) {
  peer.changes = {100, 200, 300};
  EXPECT_FALSE(uart.read(kMsr) & Uart::kClearToSend);
  clock.advance_to(150);
  EXPECT_TRUE(uart.read(kMsr) & Uart::kClearToSend);
  clock.advance_to(250);
  EXPECT_FALSE(uart.read(kMsr) & Uart::kClearToSend);
  clock.advance_to(350);
  EXPECT_TRUE(uart.read(kMsr) & Uart::kClearToSend);
}

struct PollCase {
  const char* name;
  std::optional<StationTime> change_after_write;  // none: the line is quiet
  uint16_t budget;
  uint16_t expected_left;
  int64_t expected_reads;
};

class PollTest : public UartTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTest, LeavesTheBudgetAndTimeOfTheReadThatSawTheChange) {
  const PollCase& c = GetParam();
  clock.advance_to(1'000'003);
  const StationTime write_time = clock.now() + kReadNs;
  if (c.change_after_write) peer.changes = {write_time + *c.change_after_write};
  EXPECT_EQ(uart.poll_modem_status(c.budget), c.expected_left);
  EXPECT_EQ(clock.now(), write_time + c.expected_reads * kReadNs);
}

INSTANTIATE_TEST_SUITE_P(
    Budget, PollTest,
    ::testing::Values(PollCase{"quiet", std::nullopt, kStationBudget, 0, kStationBudget},
                      PollCase{"at_the_write", 0, kStationBudget, 0, kStationBudget},
                      PollCase{"just_after_the_write", 1, kStationBudget, 4094, 1},
                      PollCase{"at_the_first_read", kReadNs, kStationBudget, 4094, 1},
                      PollCase{"just_after_the_first_read", kReadNs + 1, kStationBudget, 4093, 2},
                      PollCase{"on_read_4094", 4094 * kReadNs, kStationBudget, 1, 4094},
                      PollCase{"on_read_4095_early", 4094 * kReadNs + 1, kStationBudget, 0, 4095},
                      PollCase{"on_read_4095_late", 4095 * kReadNs, kStationBudget, 0, 4095},
                      PollCase{"after_the_last_read", 4095 * kReadNs + 1, kStationBudget, 0, 4095},
                      PollCase{"small_budget", 3 * kReadNs, 5, 2, 3}, PollCase{"budget_of_one", 1, 1, 0, 1},
                      PollCase{"no_budget", 1, 0, 0, 0}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(UartTest, ChangeAfterATimedOutPollIsSeenByTheNextRead) {
  const StationTime write_time = clock.now() + kReadNs;
  peer.changes = {write_time + kStationBudget * kReadNs + 10};
  EXPECT_EQ(uart.poll_modem_status(kStationBudget), 0);
  clock.advance(20);
  EXPECT_EQ(uart.read(kMsr) & kDeltas, Uart::kDeltaCts);
}

// Random edge sequences, budgets and phases: the computed poll and the stepped poll agree on every
// result and on station time.
TEST(UartPoll, ComputedPollMatchesSteppedReads) {
  std::mt19937_64 random(20240611);
  for (int sequence = 0; sequence < 200; ++sequence) {
    std::vector<StationTime> changes;
    const StationTime mean_gap = std::uniform_int_distribution<StationTime>(1, 6'000'000)(random);
    std::exponential_distribution<double> gap(1.0 / static_cast<double>(mean_gap));
    StationTime t = std::uniform_int_distribution<StationTime>(0, 3000)(random);
    for (int i = 0; i < 300; ++i) {
      t += 1 + static_cast<StationTime>(gap(random));
      // Some changes land exactly on a read of the stepped poll's cadence.
      if (i % 7 == 0) t -= t % kReadNs;
      if (!changes.empty() && t <= changes.back()) t = changes.back() + 1;
      changes.push_back(t);
    }
    Station computed;
    Station stepped;
    computed.peer.changes = changes;
    stepped.peer.changes = changes;
    // Every third sequence has host events among the polls; each notes when it ran.
    std::vector<StationTime> computed_events;
    std::vector<StationTime> stepped_events;
    if (sequence % 3 == 2) {
      for (int i = 0; i < 40; ++i) {
        const StationTime when = std::uniform_int_distribution<StationTime>(0, t)(random);
        computed.clock.at(when, [&] { computed_events.push_back(computed.clock.now()); });
        stepped.clock.at(when, [&] { stepped_events.push_back(stepped.clock.now()); });
      }
    }
    for (int poll = 0; poll < 100; ++poll) {
      const StationTime pause = std::uniform_int_distribution<StationTime>(0, 700'000)(random);
      computed.clock.advance(pause);
      stepped.clock.advance(pause);
      const int kind = std::uniform_int_distribution<int>(0, 3)(random);
      const uint16_t budget =
          kind == 0   ? kStationBudget
          : kind == 1 ? static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 8)(random))
                      : static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 9000)(random));
      // Every other sequence plays live audio known only a few milliseconds ahead.
      if (sequence % 2 == 1) {
        computed.peer.known_horizon =
            computed.clock.now() + std::uniform_int_distribution<StationTime>(0, 5'000'000)(random);
      }
      const uint16_t computed_left = computed.uart.poll_modem_status(budget);
      const uint16_t stepped_left = stepped.stepped_poll(budget);
      ASSERT_EQ(computed_left, stepped_left) << "sequence " << sequence << " poll " << poll;
      ASSERT_EQ(computed.clock.now(), stepped.clock.now()) << "sequence " << sequence << " poll " << poll;
      ASSERT_EQ(computed.in(kMsr), stepped.in(kMsr));
      ASSERT_EQ(computed_events, stepped_events) << "sequence " << sequence << " poll " << poll;
    }
  }
}

TEST(UartPoll, PowerOffDuringAPollStopsItOnTheSameRead) {
  std::mt19937_64 random(7);
  for (int trial = 0; trial < 50; ++trial) {
    const StationTime off_at = std::uniform_int_distribution<StationTime>(kReadNs, 4100 * kReadNs)(random);
    Station computed;
    Station stepped;
    for (Station* station : {&computed, &stepped}) {
      station->peer.changes = {5 * kStationBudget * kReadNs};
      station->clock.at(off_at, [station] { station->clock.request_power_off(); });
    }
    EXPECT_THROW(computed.uart.poll_modem_status(kStationBudget), PowerOff);
    EXPECT_THROW(stepped.stepped_poll(kStationBudget), PowerOff);
    EXPECT_EQ(computed.clock.now(), stepped.clock.now());
  }
}

TEST_F(UartTest, ModemControlWritesReachThePeerWithTheirTime) {
  station.out(kMcr, Uart::kDtr | Uart::kRts);
  const StationTime raised = clock.now();
  station.out(kMcr, Uart::kRts);
  ASSERT_EQ(peer.modem_control.size(), 2u);
  EXPECT_EQ(peer.modem_control[0], std::make_pair(raised, uint8_t{3}));
  EXPECT_EQ(peer.modem_control[1], std::make_pair(clock.now(), uint8_t{2}));
  EXPECT_EQ(station.in(kMcr), 2);
}

TEST_F(UartTest, DivisorLatchSetsTheBitTime) {
  station.set_line(1, 0x02);
  EXPECT_EQ(uart.divisor(), 1);
  EXPECT_NEAR(uart.bit_time_ns(), 1e9 / 115200, 1e-9);
  station.set_line(3, 0x02);
  EXPECT_NEAR(uart.bit_time_ns(), 1e9 / 38400, 1e-9);
  EXPECT_EQ(uart.line_control(), 0x02);
}

// 7N1 at 115200 baud: 9 bit times of 78125/9 ns; characters sent through the holding register
// follow each other without a gap.
TEST_F(UartTest, SevenBitCharactersLeaveBackToBackAtTheirBitBoundaries) {
  station.set_line(1, 0x02);
  peer.transmit_line.clear();
  const StationTime start = clock.now() + kReadNs * 2;  // after the first status read and the write
  for (const uint8_t character : {uint8_t{0x7F}, uint8_t{0xFE}, uint8_t{0x7F}}) station.send(character);
  clock.advance_to(start + 3 * 78'125 + 1);
  uart.read(kLsr);
  const std::vector<std::pair<StationTime, bool>> expected = {
      {start, true},             // start bit of 0x7F
      {start + 8'680, false},    // data 1111111, stop
      {start + 78'125, true},    // start bit of 0xFE and its 0 data bit
      {start + 95'486, false},   // 11 bit times from the first start: 95486.1 ns
      {start + 156'250, true},   // start bit of the last 0x7F
      {start + 164'930, false},  // 19 bit times: 164930.6 ns
  };
  EXPECT_EQ(peer.transmit_line, expected);
  EXPECT_TRUE(uart.read(kLsr) & Uart::kTransmitterEmpty);
}

TEST_F(UartTest, HoldingRegisterEmptiesWhenTheShiftRegisterTakesItsCharacter) {
  station.set_line(1, 0x02);
  station.out(kThr, 0x7F);
  const StationTime start = clock.now();
  EXPECT_EQ(uart.read(kLsr) & (Uart::kHoldingEmpty | Uart::kTransmitterEmpty), Uart::kHoldingEmpty);
  station.out(kThr, 0x7F);
  EXPECT_EQ(uart.read(kLsr) & (Uart::kHoldingEmpty | Uart::kTransmitterEmpty), 0);
  clock.advance_to(start + 78'124);
  EXPECT_EQ(uart.read(kLsr) & Uart::kHoldingEmpty, 0);
  clock.advance_to(start + 78'125);
  EXPECT_EQ(uart.read(kLsr) & (Uart::kHoldingEmpty | Uart::kTransmitterEmpty), Uart::kHoldingEmpty);
  clock.advance_to(start + 2 * 78'125 - 1);
  EXPECT_EQ(uart.read(kLsr) & Uart::kTransmitterEmpty, 0);
  clock.advance_to(start + 2 * 78'125);
  EXPECT_EQ(uart.read(kLsr) & (Uart::kHoldingEmpty | Uart::kTransmitterEmpty),
            Uart::kHoldingEmpty | Uart::kTransmitterEmpty);
}

TEST_F(UartTest, OnlyTheWordLengthLeavesTheLine) {
  auto line_of = [](uint8_t line_control, uint8_t character) {
    Station s;
    s.set_line(1, line_control);
    s.peer.transmit_line.clear();
    s.out(kThr, character);
    const StationTime start = s.clock.now();
    s.clock.advance(milliseconds(1));
    s.in(kLsr);
    std::vector<std::pair<StationTime, bool>> relative;
    for (const auto& [when, space] : s.peer.transmit_line) relative.emplace_back(when - start, space);
    return relative;
  };
  EXPECT_EQ(line_of(0x02, 0xFF), line_of(0x02, 0x7F));
  EXPECT_EQ(line_of(0x02, 0x80), line_of(0x02, 0x00));
  EXPECT_NE(line_of(0x03, 0xFF), line_of(0x03, 0x7F));
}

struct FramingCase {
  uint8_t line_control;
  uint8_t character;
  int character_half_bits;
  std::vector<int> change_half_bits;  // line changes from the start bit on, space first
};

class FramingTest : public UartTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, CharacterHasItsBitsAndLength) {
  const FramingCase& c = GetParam();
  constexpr uint8_t kDivisor = 3;
  station.set_line(kDivisor, c.line_control);
  peer.transmit_line.clear();
  station.out(kThr, c.character);
  const StationTime start = clock.now();
  auto at_half_bits = [&](int half_bits) { return start + half_bits * kDivisor * 78'125 / 18; };
  const StationTime end = at_half_bits(c.character_half_bits);
  clock.advance_to(end - 1);
  EXPECT_EQ(uart.read(kLsr) & Uart::kTransmitterEmpty, 0);
  clock.advance_to(end);
  EXPECT_TRUE(uart.read(kLsr) & Uart::kTransmitterEmpty);
  std::vector<std::pair<StationTime, bool>> expected;
  bool space = true;
  for (const int half_bits : c.change_half_bits) {
    expected.emplace_back(at_half_bits(half_bits), space);
    space = !space;
  }
  EXPECT_EQ(peer.transmit_line, expected);
}

INSTANTIATE_TEST_SUITE_P(
    LineControl, FramingTest,
    ::testing::Values(FramingCase{0x02, 0x7F, 18, {0, 2}},                               // 7N1
                      FramingCase{0x02, 0x80, 18, {0, 16}},                              // 7N1, all data 0
                      FramingCase{0x03, 0x55, 20, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},  // 8N1
                      FramingCase{0x07, 0x00, 22, {0, 18}},                              // 8N2
                      FramingCase{0x00, 0x00, 14, {0, 12}},                              // 5N1
                      FramingCase{0x04, 0x00, 15, {0, 12}},                              // 5N1.5
                      FramingCase{0x1A, 0x01, 20, {0, 2, 4, 16}},   // 7E1: one 1, parity mark
                      FramingCase{0x1A, 0x03, 20, {0, 2, 6, 18}},   // 7E1: two 1s, parity space
                      FramingCase{0x0A, 0x03, 20, {0, 2, 6, 16}},   // 7O1: parity mark
                      FramingCase{0x3A, 0x7F, 20, {0, 2, 16, 18}},  // 7, stick parity space
                      FramingCase{0x2A, 0x00, 20, {0, 16}}));       // 7, stick parity mark

TEST_F(UartTest, BusyWaitedSendingRunsWithoutDriftForManyCharacters) {
  station.set_line(1, 0x02);
  peer.transmit_line.clear();
  station.send(0x7F);
  const StationTime start = clock.now();
  constexpr int64_t kCharacters = 30'000;
  for (int64_t i = 1; i < kCharacters; ++i) station.send(0x7F);
  clock.advance_to(start + kCharacters * 78'125);
  uart.read(kLsr);
  ASSERT_EQ(peer.transmit_line.size(), static_cast<size_t>(2 * kCharacters));
  for (int64_t i = 0; i < kCharacters; ++i) {
    ASSERT_EQ(peer.transmit_line[2 * i].first, start + i * 78'125) << i;
    ASSERT_EQ(peer.transmit_line[2 * i + 1].first, start + i * 78'125 + 8'680) << i;
  }
  EXPECT_TRUE(uart.read(kLsr) & Uart::kTransmitterEmpty);
}

// The send computed at once against the station's send read by read: the same line, the same
// station time after each character and host events run at the same moments, for characters
// back to back and after pauses, at 115200 and 38400 baud, in 7N1 and 8N2, with the break set
// for a while and a write while the divisor latch is open. The stepped side also reports each
// line change as a register access passes it; the computed side reports a character's changes
// at once, and must have reported every change up to each modem control write by then.
TEST(UartSend, SendingACharacterAtOnceMatchesReadingTheStatusReadByRead) {
  std::mt19937 random(1506);
  Station stepped;
  Station computed;
  UartTestSeam::report_each_change(stepped.uart);
  std::vector<std::pair<int, StationTime>> stepped_events;
  std::vector<std::pair<int, StationTime>> computed_events;
  const auto both = [&](auto&& act) {
    act(stepped);
    act(computed);
  };
  both([](Station& s) { s.set_line(1, 0x02); });
  // A second character written as the first leaves the shift register, in steps of 100 ns
  // around the end of its 78125 ns.
  for (int k = 0; k < 60; ++k) {
    both([&](Station& s) { s.clock.advance(milliseconds(1)); });
    stepped.send(0x55);
    computed.uart.send_character(0x55);
    both([&](Station& s) { s.clock.advance(78'125 - 3'000 + k * 100); });
    stepped.send(0x2A);
    computed.uart.send_character(0x2A);
    ASSERT_EQ(computed.clock.now(), stepped.clock.now()) << "pause " << k;
  }
  for (int step = 0; step < 4000; ++step) {
    const auto pick = random() % 100;
    if (pick < 3) {
      // A host event a little ahead: it must run at the end of the same read in both.
      const StationTime when = stepped.clock.now() + static_cast<StationTime>(random() % 200'000);
      stepped.clock.at(when, [&, step] { stepped_events.emplace_back(step, stepped.clock.now()); });
      computed.clock.at(when, [&, step] { computed_events.emplace_back(step, computed.clock.now()); });
    } else if (pick < 15) {
      // Pauses mostly within a character's time, so that the write often comes just as the
      // shift register empties.
      const auto pause = static_cast<StationTime>(random() % (random() % 8 ? 90'000 : 300'000));
      both([&](Station& s) { s.clock.advance(pause); });
    } else if (pick < 16) {
      const bool slow = random() % 2 == 0;
      const uint8_t line_control = random() % 2 ? 0x02 : 0x07;  // 7N1 or 8N2
      both([&](Station& s) { s.set_line(slow ? 3 : 1, line_control); });
    } else if (pick < 17) {
      const uint8_t line_control = random() % 2 ? 0x02 : 0x02 | Uart::kSetBreak;
      both([&](Station& s) { s.out(kLcr, line_control); });
    } else if (pick < 18) {
      const uint8_t control = random() % 2 ? Uart::kDtr | Uart::kRts : Uart::kRts;
      both([&](Station& s) { s.out(kMcr, control); });
    } else if (pick < 19) {
      // A character written while the latch is open sets the divisor's low byte instead.
      both([&](Station& s) { s.out(kLcr, Uart::kDivisorLatchAccess | 0x02); });
      stepped.send(1);
      computed.uart.send_character(1);
      both([&](Station& s) { s.out(kLcr, 0x02); });
    } else {
      const auto character = static_cast<uint8_t>(random());
      stepped.send(character);
      computed.uart.send_character(character);
    }
    ASSERT_EQ(computed.clock.now(), stepped.clock.now()) << "step " << step;
  }
  both([](Station& s) {
    s.clock.advance(milliseconds(2));
    s.uart.update_transmit_line();
  });
  EXPECT_EQ(computed.peer.transmit_line, stepped.peer.transmit_line);
  EXPECT_GT(stepped.peer.transmit_line.size(), 4000u);
  EXPECT_EQ(computed.peer.line_changes_at_modem_control, stepped.peer.line_changes_at_modem_control);
  EXPECT_GT(stepped.peer.line_changes_at_modem_control.size(), 20u);
  EXPECT_EQ(stepped.peer.line_change_batches, 0);
  EXPECT_LT(computed.peer.line_change_batches * 2, static_cast<int>(computed.peer.transmit_line.size()));
  EXPECT_EQ(computed_events, stepped_events);
  EXPECT_GT(stepped_events.size(), 50u);
  EXPECT_EQ(computed.uart.divisor(), stepped.uart.divisor());
}

// The station's send, characters back to back, against the same sends reporting each change as
// it comes: the same changes, each on the grid of the run, origin + h x divisor x 78125 / 18 ns
// for a whole number h of half bits, for divisors that leave different eighteenths over (the
// largest, 65536, too), word lengths, parity and a stop bit and a half.
TEST(UartSend, BackToBackCharactersChangeTheLineOnTheRunsGrid) {
  struct Case {
    uint16_t divisor;  // 0 is 65536
    uint8_t line_control;
  };
  for (const Case& c :
       {Case{1, 0x02}, Case{3, 0x07}, Case{5, 0x1A}, Case{269, 0x04}, Case{7, 0x3B}, Case{0, 0x03}}) {
    Station reference;
    Station computed;
    UartTestSeam::report_each_change(reference.uart);
    for (Station* s : {&reference, &computed}) {
      s->out(kLcr, Uart::kDivisorLatchAccess | c.line_control);
      s->out(kDlm, static_cast<uint8_t>(c.divisor >> 8));
      s->out(kThr, static_cast<uint8_t>(c.divisor));
      s->out(kLcr, c.line_control);
      s->peer.transmit_line.clear();
      for (int k = 0; k < 3000; ++k) s->uart.send_character(static_cast<uint8_t>(k * 37 + k / 256));
      s->clock.advance(seconds(1));
      s->uart.update_transmit_line();
    }
    SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << ", line control " << int{c.line_control});
    ASSERT_EQ(computed.peer.transmit_line, reference.peer.transmit_line);
    ASSERT_GT(computed.peer.transmit_line.size(), 3000u);
    const StationTime origin = computed.peer.transmit_line.front().first;
    const int64_t half_bit = (c.divisor == 0 ? 65536 : c.divisor) * int64_t{78125};  // in eighteenths of a ns
    for (const auto& [when, space] : computed.peer.transmit_line) {
      const int64_t half_bits = ((when - origin) * 18 + half_bit - 1) / half_bit;
      ASSERT_EQ(when, origin + half_bits * half_bit / 18) << "at " << when;
    }
  }
}

// A live station's sound card wants each character as soon as it has left: with the clock
// paced, every character that has ended is reported by the next send.
TEST_F(UartTest, PacedSendingReportsEachCharacterOnceItHasLeft) {
  clock.set_pacer([](StationTime) {});
  station.set_line(1, 0x02);
  peer.transmit_line.clear();
  for (size_t k = 0; k < 40; ++k) {
    uart.send_character(0x7F);
    // Character k waits for the holding register, which empties as character k - 2 ends.
    ASSERT_EQ(peer.transmit_line.size(), k < 2 ? 0 : 2 * (k - 1)) << "character " << k;
  }
}

TEST_F(UartTest, BreakHoldsTheLineInSpace) {
  station.set_line(1, 0x02);
  peer.transmit_line.clear();
  station.out(kLcr, 0x02 | Uart::kSetBreak);
  const StationTime on = clock.now();
  station.out(kLcr, 0x02);
  const std::vector<std::pair<StationTime, bool>> expected = {{on, true}, {clock.now(), false}};
  EXPECT_EQ(peer.transmit_line, expected);
}

TEST_F(UartTest, ResetLeavesAnIdleMarkLine) {
  station.set_line(1, 0x02);
  station.out(kThr, 0x00);
  EXPECT_TRUE(uart.transmit_line_space());
  uart.reset();
  EXPECT_FALSE(uart.transmit_line_space());
  EXPECT_EQ(uart.read(kLsr) & (Uart::kHoldingEmpty | Uart::kTransmitterEmpty),
            Uart::kHoldingEmpty | Uart::kTransmitterEmpty);
  EXPECT_EQ(uart.divisor(), 12);
}

}  // namespace
}  // namespace pc
