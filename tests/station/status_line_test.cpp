#include "display/status_line.h"

#include "display/display_modes.h"

#include <gtest/gtest.h>

#include "support/screen_text.h"
#include "support/station_fixture.h"

namespace {

using test_support::screen_text_row;
using test_support::trim_right;
using test_support::StationFixture;

struct StatusCase {
  const char* name;
  void (*set)(station::StationState&);
  const char* line;
};

const StatusCase kCases[] = {
    {"receive", [](station::StationState&) {},
     "RX SSTV NOR VGA 0_GREY T_SYNC opt:W,F9,K,X,+,0,-,U,T,V,E,C,L,N,D,F,1,2,S,MS,Q"},
    {"longest receive line",
     [](station::StationState& s) {
       s.fax_mode = 1;
       s.double_on = 1;
       s.grey_step = 11;
       s.sync_locked_out = 1;
     },
     "RX FAX 120 DBL VGA +_GREY U_SYNC opt:W,F9,K,X,+,0,-,U,T,V,E,C,L,N,D,F,1,2,S,MS,Q"},
    {"fax 90, grey below 10",
     [](station::StationState& s) {
       s.fax_mode = 1;
       s.fax_line_ticks = 50;
       s.grey_step = 9;
     },
     "RX FAX 90 NOR VGA -_GREY T_SYNC opt:W,F9,K,X,+,0,-,U,T,V,E,C,L,N,D,F,1,2,S,MS,Q"},
    {"key mode", [](station::StationState& s) { s.key_mode = 1; },
     "K_MODE SSTV NOR VGA opt:F9,Load,Form,Tx,Ms_wr,F1_F4 font,Cln,Wr_mem,Rx,I,<-->"},
    {"transmitting",
     [](station::StationState& s) {
       s.key_mode = 1;
       s.tool_busy = 1;
       s.tx_active = 1;
     },
     "TX SSTV NOR opts:K=key_mode on end,ALT=direct exit,R=rx on end"},
    {"format tool",
     [](station::StationState& s) {
       s.key_mode = 1;
       s.tool_busy = 1;
       s.format_active = 1;
     },
     "FORM opts:ENTER=running form,8=8sec,6=16sec,2=32sec,l_MOUSE=start,r_MOUSE=end"},
    {"clean before load",
     [](station::StationState& s) {
       s.key_mode = 1;
       s.tool_busy = 1;
       s.clean_active = 1;
       s.load_active = 1;
     },
     "CLEAN opts:ENTER=exit,val 1 to 9 cln form,0=full black,SPACE=full white,ALT=stop"},
    {"loading",
     [](station::StationState& s) {
       s.key_mode = 1;
       s.tool_busy = 1;
       s.load_active = 1;
     },
     "LOAD_PIC opts:NAME.EXT=def path, DRIVE:[\\PATH]=new drive/dir,only ENTER=read_mem"},
    {"busy without a tool",
     [](station::StationState& s) {
       s.key_mode = 1;
       s.tool_busy = 1;
     },
     "K_MODE"},
    {"disk full", [](station::StationState& s) { s.disk_full = 1; }, " DISK FULL: CHANGE DRIVE/PATH or MEDIA"},
};

TEST(StatusLine, LinesBySituation) {
  for (const StatusCase& c : kCases) {
    StationFixture f;
    f.start("1/V/+00");
    c.set(f.st.state);
    station::write_status_line(f.st);
    EXPECT_EQ(trim_right(screen_text_row(f.pc, 0)), c.line) << c.name;
  }
}

TEST(StatusLine, DisplayWordsByMode) {
  StationFixture f;
  f.start("1/V/+00");
  station::select_display(f.st, 'C');  // mode 0Eh, 640 x 200, is called CGA
  EXPECT_EQ(trim_right(screen_text_row(f.pc, 0)).substr(0, 23), "RX SSTV NOR CGA 0_GREY ");
  station::select_display(f.st, 'L');  // mode 0Dh has no display word
  EXPECT_EQ(trim_right(screen_text_row(f.pc, 0)), "RX SSTV NOR 0_GREY T_SYNC opt:W,F9,K,X,+");
  EXPECT_EQ(trim_right(screen_text_row(f.pc, 1)), ",0,-,U,T,V,E,C,L,N,D,F,1,2,S,MS,Q");
}

TEST(StatusLine, SecondRowIsBlankedInFortyColumnModes) {
  StationFixture f;
  f.start("1/V/+00");
  station::select_display(f.st, 'L');
  f.st.state.disk_full = 1;
  station::write_status_line(f.st);
  EXPECT_EQ(trim_right(screen_text_row(f.pc, 0)), " DISK FULL: CHANGE DRIVE/PATH or MEDIA");
  EXPECT_EQ(trim_right(screen_text_row(f.pc, 1)), "");
}

TEST(StatusLine, StoredTextIsShownUnscrambled) {
  StationFixture f;
  f.start("1/V/+00");
  auto& text = f.st.state.scrambled_text;
  for (int p = 30; p >= 1; --p) text[p] = static_cast<uint8_t>(text[p] + p);
  f.st.state.text_shown = 1;
  station::write_status_line(f.st);
  EXPECT_EQ(trim_right(screen_text_row(f.pc, 0)), " " + std::string(station::kStoreText));
}

}  // namespace
