#include "state/station_state_fields.h"

namespace station {

namespace {
template <typename T>
std::vector<uint32_t> values_of(const T& field) {
  return {static_cast<uint32_t>(field)};
}

template <typename T, size_t N>
std::vector<uint32_t> values_of(const std::array<T, N>& field) {
  return std::vector<uint32_t>(field.begin(), field.end());
}
}  // namespace

void for_each_field(const StationState& s, const FieldVisitor& visit) {
  visit("key_mode", values_of(s.key_mode));
  visit("tx_active", values_of(s.tx_active));
  visit("tool_busy", values_of(s.tool_busy));
  visit("format_active", values_of(s.format_active));
  visit("font_active", values_of(s.font_active));
  visit("clean_active", values_of(s.clean_active));
  visit("load_active", values_of(s.load_active));
  visit("mouse_write_active", values_of(s.mouse_write_active));
  visit("disk_full", values_of(s.disk_full));
  visit("status_column", values_of(s.status_column));
  visit("plane_seg", values_of(s.plane_seg));
  visit("h_scale_percent", values_of(s.h_scale_percent));
  visit("xray_on", values_of(s.xray_on));
  visit("pen_level", values_of(s.pen_level));
  visit("bytes_per_row", values_of(s.bytes_per_row));
  visit("scrambled_text", values_of(s.scrambled_text));
  visit("com_hi", values_of(s.com_hi));
  visit("copy_seg", values_of(s.copy_seg));
  visit("tx_repeat", values_of(s.tx_repeat));
  visit("pit_divisor", values_of(s.pit_divisor));
  visit("fax_line_ticks", values_of(s.fax_line_ticks));
  visit("fax_divisor", values_of(s.fax_divisor));
  visit("sstv_divisor", values_of(s.sstv_divisor));
  visit("tick_now", values_of(s.tick_now));
  visit("saved_int5", values_of(s.saved_int5));
  visit("text_shown", values_of(s.text_shown));
  visit("pixel_run_mask", values_of(s.pixel_run_mask));
  visit("line_start_tick", values_of(s.line_start_tick));
  visit("fax_mode", values_of(s.fax_mode));
  visit("fast_cpu", values_of(s.fast_cpu));
  visit("grey_max", values_of(s.grey_max));
  visit("grey_step", values_of(s.grey_step));
  visit("mouse_present", values_of(s.mouse_present));
  visit("saved_video_mode", values_of(s.saved_video_mode));
  visit("herc_crtc", values_of(s.herc_crtc));
  visit("tx_left", values_of(s.tx_left));
  visit("tx_top", values_of(s.tx_top));
  visit("rx_left", values_of(s.rx_left));
  visit("rx_top", values_of(s.rx_top));
  visit("sync_x", values_of(s.sync_x));
  visit("rx_bottom", values_of(s.rx_bottom));
  visit("tx_width", values_of(s.tx_width));
  visit("tx_height", values_of(s.tx_height));
  visit("tx_src_lines", values_of(s.tx_src_lines));
  visit("tx_win_height", values_of(s.tx_win_height));
  visit("tx_src_pixels", values_of(s.tx_src_pixels));
  visit("tx_win_width", values_of(s.tx_win_width));
  visit("progress_side", values_of(s.progress_side));
  visit("tx_col_count", values_of(s.tx_col_count));
  visit("tx_row_count", values_of(s.tx_row_count));
  visit("herc_row_buf", values_of(s.herc_row_buf));
  visit("input_buf", values_of(s.input_buf));
  visit("load_handle", values_of(s.load_handle));
  visit("save_name", values_of(s.save_name));
  visit("plane_bytes", values_of(s.plane_bytes));
  visit("save_handle", values_of(s.save_handle));
  visit("last_edge_count", values_of(s.last_edge_count));
  visit("double_on", values_of(s.double_on));
  visit("video_mode", values_of(s.video_mode));
  visit("line_sync_count", values_of(s.line_sync_count));
  visit("frame_sync_count", values_of(s.frame_sync_count));
  visit("sync_state", values_of(s.sync_state));
  visit("frame_sync_threshold", values_of(s.frame_sync_threshold));
  visit("line_sync_threshold", values_of(s.line_sync_threshold));
  visit("rx_row", values_of(s.rx_row));
  visit("palette_count", values_of(s.palette_count));
  visit("wrap_count", values_of(s.wrap_count));
  visit("wrap_latch", values_of(s.wrap_latch));
  visit("font_scale", values_of(s.font_scale));
  visit("clean_value", values_of(s.clean_value));
  visit("tx_level", values_of(s.tx_level));
  visit("sync_locked_out", values_of(s.sync_locked_out));
  visit("sync_activity", values_of(s.sync_activity));
  visit("y_max", values_of(s.y_max));
  visit("x_max", values_of(s.x_max));
  visit("last_elapsed", values_of(s.last_elapsed));
  visit("line_pos", values_of(s.line_pos));
  visit("line_start_count", values_of(s.line_start_count));
  visit("half_period", values_of(s.half_period));
  visit("fax_trim_text", values_of(s.fax_trim_text));
  visit("fax90_divisor", values_of(s.fax90_divisor));
  visit("fax120_divisor", values_of(s.fax120_divisor));
  visit("dta", values_of(s.dta));
  visit("dir_buf", values_of(s.dir_buf));
  visit("drive_text", values_of(s.drive_text));
}

}  // namespace station
