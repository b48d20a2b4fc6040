#include "display/status_line.h"

#include <span>

namespace station {

namespace {

// Every text is stored with the '$' that ends it for DOS string output.
constexpr std::string_view kBlanks40 = "                                        $";
constexpr std::string_view kDiskFullMessage = " DISK FULL: CHANGE DRIVE/PATH or MEDIA$";
constexpr std::string_view kReceiveOptions = "opt:W,F9,K,X,+,0,-,U,T,V,E,C,L,N,D,F,1,2,S,MS,Q$";
constexpr std::string_view kKeyModeOptions = "opt:F9,Load,Form,Tx,Ms_wr,F1_F4 font,Cln,Wr_mem,Rx,I,<-->$";
constexpr std::string_view kTransmitOptions = "opts:K=key_mode on end,ALT=direct exit,R=rx on end$";

struct ToolWords {
  uint8_t StationState::*flag;
  std::string_view word;
  std::string_view options;
};

// Looked at in this order; the first running tool names the line.
constexpr ToolWords kToolWords[] = {
    {&StationState::format_active, "FORM $",
     "opts:ENTER=running form,8=8sec,6=16sec,2=32sec,l_MOUSE=start,r_MOUSE=end$"},
    {&StationState::font_active, "FONT $",
     "opts:F1 to F4,position MOUSE,l_MOUSE=white,r_MOUSE=black,l+rMOUSE=exit$"},
    {&StationState::clean_active, "CLEAN $",
     "opts:ENTER=exit,val 1 to 9 cln form,0=full black,SPACE=full white,ALT=stop$"},
    {&StationState::mouse_write_active, "MOUSE_WR $",
     "opts:position MOUSE on start,l_MOUSE=white,r_MOUSE=black,l+rMOUSE=exit$"},
    {&StationState::load_active, "LOAD_PIC $",
     "opts:NAME.EXT=def path, DRIVE:[\\PATH]=new drive/dir,only ENTER=read_mem$"},
};

struct DisplayWord {
  uint8_t video_mode;
  std::string_view word;
};

// Modes 0Dh, 05h and the Hercules display have no word.
constexpr DisplayWord kDisplayWords[] = {
    {kModeVga640x480, "VGA $"},
    {kModeEga640x350, "EGA $"},
    {kModeEga640x200, "CGA $"},
};

void move_to_column(Station& st, uint8_t column) {
  st.state.status_column = column;
  st.pc.video_bios().set_cursor(0, column);
}

void write_text(Station& st, std::string_view text) { st.pc.dos().write_string(text); }

void write_word(Station& st, std::string_view word) {
  write_text(st, word);
  st.state.status_column = static_cast<uint8_t>(st.state.status_column + word.size() - 1);
  st.pc.video_bios().set_cursor(0, st.state.status_column);
}

void clear_status_rows(Station& st) {
  move_to_column(st, 0);
  write_text(st, kBlanks40);
  if (st.state.video_mode <= kModeEga320x200) st.pc.video_bios().set_cursor(1, 0);
  write_text(st, kBlanks40);
  move_to_column(st, 0);
}

// Returns false when a tool's own line has been written and the line is complete.
bool write_mode_word(Station& st) {
  const auto& s = st.state;
  if (s.key_mode != 1) {
    write_word(st, "RX $");
    return true;
  }
  write_word(st, "K_MODE $");
  if (s.tool_busy == 0) return true;
  move_to_column(st, 0);
  if (s.tx_active == 1) {
    write_word(st, "TX $");
    return true;
  }
  for (const ToolWords& tool : kToolWords) {
    if (s.*tool.flag != 1) continue;
    write_word(st, tool.word);
    write_word(st, tool.options);
    return false;
  }
  return false;  // busy with no tool flag: the line reads "K_MODE " alone
}

}  // namespace

void write_status_line(Station& st) {
  const auto& s = st.state;
  clear_status_rows(st);
  if (s.text_shown == 1) {
    write_text(st, std::string_view(reinterpret_cast<const char*>(s.scrambled_text.data()),
                                    s.scrambled_text.size()));
    return;
  }
  if (s.disk_full == 1) {
    write_text(st, kDiskFullMessage);
    return;
  }
  if (!write_mode_word(st)) return;
  if (s.fax_mode == 0) {
    write_word(st, "SSTV $");
  } else {
    write_word(st, "FAX $");
    write_word(st, s.fax_line_ticks == 20 ? "120 $" : "90 $");
  }
  write_word(st, s.double_on == 0 ? "NOR $" : "DBL $");
  if (s.tx_active != 0) {
    write_word(st, kTransmitOptions);
    return;
  }
  for (const DisplayWord& display : kDisplayWords) {
    if (display.video_mode == s.video_mode) write_word(st, display.word);
  }
  if (s.key_mode == 1) {
    write_word(st, kKeyModeOptions);
    return;
  }
  write_word(st, s.grey_step == 10 ? "0_GREY $" : s.grey_step > 10 ? "+_GREY $" : "-_GREY $");
  write_word(st, s.sync_locked_out == 1 ? "U_SYNC $" : "T_SYNC $");
  write_word(st, kReceiveOptions);
}

}  // namespace station
