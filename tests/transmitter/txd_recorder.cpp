/*
 * Records the level changes on TXD and turns them back into characters, pixels and grey levels
 * once a transmission is over. The recorder only appends to its change list; decode_characters
 * then samples that list at bit centres, and decode_lines groups the result by idle gaps and rates
 * each pixel through level_of. The bit time passed to both decoders has to match the speed the
 * line was sent at, and the changes must be in time order.
 */
#include "txd_recorder.h"

#include <algorithm>
#include <bit>

namespace transmitter_test {

namespace {
constexpr int kBitsPerCharacter = 9;  // start, 7 data, stop
constexpr int kDataBits = 7;
constexpr uint8_t kDataMask = 0x7F;
constexpr uint8_t kOddFillData = 0x7E;  // 0xFE without bit 7

// The line level at t: mark before the first change.
bool space_at(const std::vector<LineChange>& changes, double t) {
  // The binary search needs ascending times. A change exactly at t already counts, because
  // upper_bound steps past it.
  const auto after =
      std::upper_bound(changes.begin(), changes.end(), t,
                       [](double time, const LineChange& c) { return time < static_cast<double>(c.when); });
  return after == changes.begin() ? false : std::prev(after)->space;
}
}  // namespace

void TxdRecorder::transmit_line_changed(pc::StationTime when, bool space) {
  // Worked out before the push, after which the list is no longer empty.
  const bool first_start_bit = space && changes.empty();
  changes.push_back({when, space});
  if (first_start_bit && on_first_start_bit) on_first_start_bit();
}

std::vector<SentCharacter> decode_characters(const std::vector<LineChange>& changes, double bit_time_ns) {
  std::vector<SentCharacter> characters;
  double earliest_start = -1;
  for (const LineChange& change : changes) {
    // Edges to mark and edges inside the character just decoded cannot begin a new one.
    if (!change.space || static_cast<double>(change.when) < earliest_start) continue;
    SentCharacter character{change.when, 0, 0, true};
    const auto start = static_cast<double>(change.when);
    for (int bit = 0; bit < kBitsPerCharacter; ++bit) {
      const bool space = space_at(changes, start + (bit + 0.5) * bit_time_ns);
      if (space) ++character.space_bits;
      // Data comes lowest bit first and mark is 1, so bit time 1 fills bit 0 and bit time 7 fills
      // bit 6.
      if (bit >= 1 && bit <= kDataBits && !space)
        character.data = static_cast<uint8_t>(character.data | 1 << (bit - 1));
      if (bit == kBitsPerCharacter - 1 && space) character.framed = false;
    }
    characters.push_back(character);
    // Half a bit short of the full nine, so that a start bit following at once is not missed
    // through rounding.
    earliest_start = start + (kBitsPerCharacter - 0.5) * bit_time_ns;
  }
  return characters;
}

int level_of(const std::vector<uint8_t>& characters) {
  if (characters.empty()) return -1;
  const uint8_t first = characters[0] & kDataMask;
  // A level character is all ones above its n low zero bits.
  const int n = std::countr_zero(static_cast<unsigned>(first | 0x80));
  // For 0x50, n is 4 but the pattern would be 0x70, so it is rejected.
  if (static_cast<uint8_t>((kDataMask << n) & kDataMask) != first) return -1;
  if (characters.size() == 1) return 2 * n;
  if (characters.size() != 3 || (characters[2] & kDataMask) != kDataMask) return -1;
  const uint8_t second = characters[1] & kDataMask;
  if (second != kDataMask && second != kOddFillData) return -1;
  // For example 0x00, 0x7E, 0x7F gives 2 * 7 + 1 = 15.
  return 2 * n + (second == kOddFillData ? 1 : 0);
}

std::vector<SentLine> decode_lines(const std::vector<SentCharacter>& characters, int characters_per_pixel,
                                   double bit_time_ns, pc::StationTime min_gap_ns) {
  std::vector<SentLine> lines;
  const auto character_ns = static_cast<pc::StationTime>(kBitsPerCharacter * bit_time_ns);
  for (const SentCharacter& character : characters) {
    const bool new_line = lines.empty() || character.start - lines.back().end > min_gap_ns;
    if (new_line) lines.push_back({character.start, character.start, {}});
    SentLine& line = lines.back();
    // A new line starts without pixels, so a pixel cut short by a gap stays incomplete in the old
    // line.
    if (line.pixels.empty() ||
        line.pixels.back().characters.size() == static_cast<size_t>(characters_per_pixel)) {
      line.pixels.push_back({character.start, {}, 0, -1});
    }
    SentPixel& pixel = line.pixels.back();
    pixel.characters.push_back(character.data);
    pixel.space_bits += character.space_bits;
    // Rated again after each character; at three per pixel, only the value after the third counts.
    pixel.level = level_of(pixel.characters);
    line.end = character.start + character_ns;
  }
  return lines;
}

}  // namespace transmitter_test
