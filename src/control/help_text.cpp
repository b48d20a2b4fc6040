#include <string_view>

#include "control/help.h"

namespace station {

// The station's user guide: shown on the VGA screen at start-up, or printed on LPT1.
const std::string_view kHelpText =
    " Q uit program    start: \"KORAPIX[.EXE x/y/z]\" , x= \"1\" or \"2\" COMM_PORT \r\n"
    " R eceive mode\t   y= \"C\",\"H\",\"E\",\"V\" CGA,HERC,EGA,VGA;z=\"-99\"to\"+99\"FAX_TIMING\r\n"
    "\tX ray on sync on/off switch, must be off to access MOUSE !\r\n"
    "\tD ouble compactation for SSTV in rx and tx, double line tx FAX\r\n"
    "\tN ormal compactation for SSTV in rx and tx,single line tx FAX\r\n"
    "\tB=col-cga, L=low-cga, C=high-cga, H=herc, E=ega, V=vga  cls screen\r\n"
    "\tF ax mode\t1 = 90 lpm fax\t\t2 = 120 lpm fax\r\n"
    "\tS stv mode\r\n"
    "\t+ , 0 , - \tincrease, reset or decrease grey-scale\r\n"
    "\tT op image forcing\r\n"
    "\tU nable frame_syncro till next T\r\n"
    "\tMOUSE left=left_top of rx-image,right=right_bottom and sync point,see X\r\n"
    "\tW rite screen in memory Cga Ega or Vga mode\r\n"
    "\tF9 save screen on current disk and library\r\n"
    " K ey for hang-up between rx and tx\r\n"
    "\tF ormat of tx picture\r\n"
    "\t\tENTER keeps running format,MOUSE_scaling possible\r\n"
    "\t\t8=8sec\t6=16sec\t2=32sec at prog_start on 8 seconds\r\n"
    "\t\tMOUSE_scaling left=top left,right=right bottom\r\n"
    "\tW rite screen in memory Cga Ega or Vga mode\r\n"
    "\tF9 save screen on current disk and library\r\n"
    "\tL oad picture path\\picture in 4GREY_PLANES-form; no name loads memory\r\n"
    "\tM ouse writing left=white,right=black, left+right=stop\r\n"
    "\tF1 ,F2 ,F3 ,F4 keyboard writing,with MOUSE-pointing left+right=stop\r\n"
    "\tARROW left,ARROW right = shift for FAX, I=INVERT black and white\r\n"
    "\tC lean picture value 1 to 9, 0=black, SPACE=white, ALT=stops function \r\n"
    "\tT ransmit picture\r\n"
    "\tALT key stops transmitting\r\n"
    "VERSION 1: PRINT SCREEN BY \"PRTSCR\" KEY NOW AND START BY \"ENTER\" KEY\r\n";

namespace {
constexpr uint16_t kLpt1 = 0;
constexpr uint8_t kPrinterPaperOut = 0x20;  // printer status bit 5
}  // namespace

void print_help(Station& st) {
  if (st.pc.printer_status(kLpt1) & kPrinterPaperOut) return;
  for (char character : kHelpText) st.pc.dos().printer_output(static_cast<uint8_t>(character));
}

void show_help(Station& st) { st.pc.dos().write_string(kHelpText); }

}  // namespace station
