#include "control/startup.h"

#include "control/help.h"
#include "control/key_mode.h"
#include "control/receive_command_loop.h"
#include "display/display_modes.h"
#include "display/status_line.h"
#include "timing/mouse_services.h"
#include "timing/timer_services.h"

namespace station {

namespace {

constexpr uint16_t kCommandTail = 0x81;  // position 0 of the tail: the blank after the name
constexpr uint16_t kCopyBufferParagraphs = 0x800;
constexpr uint16_t kPlaneParagraphs = 0x960;
constexpr uint16_t kFastProbeCounts = 32;  // 16 timer input clocks
constexpr uint8_t kPrintScreenVector = 0x05;
constexpr uint16_t kMouseSensitivity = 20;
constexpr std::string_view kPrinterPrompt = " PUT YOUR LPT1 ON-LINE and PRESS ENTER$";
constexpr std::string_view kNoMemoryMessage = " NOT ENOUGH MEMORY FOR KORAPIX$";

uint8_t tail_character(Station& st, uint16_t position) {
  return st.pc.read8(pc::Dos::kProgramSegment, static_cast<uint16_t>(kCommandTail + position));
}

uint16_t allocate_block(Station& st, uint16_t paragraphs) {
  const pc::DosResult block = st.pc.dos().allocate(paragraphs);
  if (block.carry) {
    // Without its buffers the station cannot work; a real DOS machine this short of memory
    // is told so instead of the program writing over memory it does not own.
    st.pc.dos().write_string(kNoMemoryMessage);
    st.pc.dos().exit(1);
  }
  return block.value;
}

void probe_speed(Station& st) {
  auto& s = st.state;
  uint16_t first;
  uint16_t second;
  do {
    first = read_timer_count(st);
    second = read_timer_count(st);
  } while (second > first);
  const bool fast = static_cast<uint16_t>(first - second) < kFastProbeCounts;
  s.fast_cpu = fast ? 1 : 0;
  s.line_sync_threshold = fast ? 8 : 4;
}

int digit_value(uint8_t character) { return character >= '0' && character <= '9' ? character - '0' : 0; }

void apply_fax_trim(StationState& s) {
  const uint8_t sign = s.fax_trim_text[0];
  if (sign != '+' && sign != '-') return;
  const int trim = 10 * digit_value(s.fax_trim_text[1]) + digit_value(s.fax_trim_text[2]);
  const int direction = sign == '+' ? -1 : 1;
  s.fax90_divisor = static_cast<uint16_t>(s.fax90_divisor + direction * trim);
  s.fax120_divisor = static_cast<uint16_t>(s.fax120_divisor + direction * trim);
  s.fax_divisor = s.fax120_divisor;
}

void choose_cga_or_hercules(Station& st, bool hercules) {
  auto& s = st.state;
  s.video_mode = hercules ? kModeHercules : kModeCga320x200;
  s.grey_max = hercules ? 1 : 3;
  s.grey_step = hercules ? 80 : 40;
  s.sync_x = 64;
  s.y_max = hercules ? 347 : 199;
  s.x_max = hercules ? 719 : 319;
  s.tx_height = s.y_max;
  s.tx_width = s.x_max;
  st.pc.dos().write_string(kPrinterPrompt);
  print_help(st);
}

void show_help_screen(Station& st) {
  auto& s = st.state;
  st.pc.video_bios().set_mode(kModeVga640x480);
  const pc::FarPointer print_screen = st.pc.dos().get_vector(kPrintScreenVector);
  s.saved_int5 = {print_screen.offset, print_screen.segment};
  st.pc.video_bios().select_alternate_print_screen();
  show_help(st);
  // The key that ends the wait stays in the buffer for the receive command loop.
  while (!st.pc.keyboard().key_available()) {
  }
  st.pc.dos().set_vector(kPrintScreenVector, pc::FarPointer{s.saved_int5[1], s.saved_int5[0]});
}

void reset_mouse(Station& st) {
  auto& mouse = st.pc.mouse();
  if (mouse.reset() != 0xFFFF) return;
  st.state.mouse_present = kMousePresent;
  mouse.set_sensitivity(kMouseSensitivity, kMouseSensitivity, kMouseSensitivity);
  mouse.show_pointer();
  pointer_to_lower_right(st);
}

}  // namespace

void run_startup(Station& st) {
  auto& s = st.state;
  auto& dos = st.pc.dos();
  // 1. Keep only the program itself, up to one paragraph above its stack.
  dos.resize_block(pc::Dos::kProgramSegment, pc::Dos::kProgramParagraphs);
  // 2. The parameters at their fixed columns.
  for (uint16_t i = 0; i < 3; ++i) s.fax_trim_text[i] = tail_character(st, static_cast<uint16_t>(5 + i));
  s.input_buf[2] = tail_character(st, 3);
  s.com_hi = tail_character(st, 1);
  // 3. The copy buffer, then the four planes of picture memory.
  s.copy_seg = allocate_block(st, kCopyBufferParagraphs);
  for (auto& plane : s.plane_seg) plane = allocate_block(st, kPlaneParagraphs);
  // 4.
  s.com_hi = s.com_hi == '2' ? 2 : 3;
  // 5. - 8.
  probe_speed(st);
  apply_fax_trim(s);
  s.saved_video_mode = st.pc.video_bios().get_mode();
  st.pc.write8(0x0040, 0x0017, kKeyModeFlags);
  // 9. The display path.
  const uint8_t display_letter = s.input_buf[2];
  if (display_letter == 'C' || display_letter == 'H') {
    choose_cga_or_hercules(st, display_letter == 'H');
  } else {
    show_help_screen(st);
  }
  // 10. - 12.
  set_display_mode(st);
  reset_mouse(st);
  write_status_line(st);
}

void start_station(Station& st) {
  run_startup(st);
  run_receive_mode(st);
}

}  // namespace station
