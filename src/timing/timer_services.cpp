#include "timing/timer_services.h"

namespace station {

namespace {
constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kTickCountOffset = 0x006C;

void speaker_tone_on(Station& st) {
  st.pc.out8(kTimerControlPort, kChannel2SquareWave);
  st.pc.out8(kTimerChannel2Port, kBeepDivisor & 0xFF);
  st.pc.out8(kTimerChannel2Port, kBeepDivisor >> 8);
  st.pc.out8(kSpeakerPort, st.pc.in8(kSpeakerPort) | kSpeakerOnBits);
}

void speaker_off(Station& st) { st.pc.out8(kSpeakerPort, st.pc.in8(kSpeakerPort) & ~kSpeakerOnBits & 0xFF); }

// The beeps are timed pauses: channel 0 counts down W counts while the tone sounds.
void beep(Station& st, uint16_t wait_counts) {
  speaker_tone_on(st);
  const uint16_t first = read_timer_count(st);
  // Read the count again (interrupts off around each read, as read_timer_count does) until W
  // counts have passed; the PC answers the whole wait at once where nothing can happen in it.
  st.pc.disable_interrupts();
  st.pc.wait_count_elapsed(kLatchChannel0, kTimerChannel0Port, first, wait_counts);
  st.pc.enable_interrupts();
  speaker_off(st);
}
}  // namespace

uint16_t read_timer_count(Station& st) {
  st.pc.disable_interrupts();
  // The latch command, then the low and the high byte: the PC charges the three accesses at once.
  const uint16_t count = st.pc.read_latched_count(kLatchChannel0, kTimerChannel0Port);
  st.pc.enable_interrupts();
  return count;
}

uint16_t start_timer(Station& st) {
  st.pc.disable_interrupts();
  st.pc.out8(kTimerControlPort, kChannel0SquareWave);
  st.pc.out8(kTimerChannel0Port, static_cast<uint8_t>(st.state.pit_divisor & 0xFF));
  st.pc.out8(kTimerChannel0Port, static_cast<uint8_t>(st.state.pit_divisor >> 8));
  st.pc.enable_interrupts();
  return st.state.pit_divisor;
}

void start_timer_on_tick(Station& st) {
  auto& s = st.state;
  // Read the tick word, one loop pass (memory costs no bus time), read it again, until the two
  // differ; the PC answers the whole wait from the time of the next timer interrupt.
  const auto [before, after] = st.pc.wait_tick_change(kBiosDataSegment, kTickCountOffset, 1);
  s.tick_now = before;
  s.line_start_tick = after;
  s.line_start_count = start_timer(st);
}

void read_tick_count(Station& st, uint16_t& field) {
  // One word read: the timer interrupt cannot split it.
  field = st.pc.read16(kBiosDataSegment, kTickCountOffset);
}

uint16_t ticks_since_line_start(Station& st) {
  read_tick_count(st, st.state.tick_now);
  return static_cast<uint16_t>(st.state.tick_now - st.state.line_start_tick);
}

void key_beep(Station& st) { beep(st, kKeyBeepCounts); }

void short_beep(Station& st) { beep(st, kShortBeepCounts); }

void alarm(Station& st) {
  for (int burst = 0; burst < kAlarmBursts; ++burst) {
    speaker_tone_on(st);
    st.pc.clock().loop_passes(kAlarmBurstPasses);
    speaker_off(st);
  }
}

}  // namespace station
