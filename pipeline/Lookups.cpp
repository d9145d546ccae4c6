#include "pipeline/Lookups.hpp"

namespace segpipeline {

std::vector<std::int32_t> topologyLookup() {
  std::vector<std::int32_t> table(256);
  for (std::int32_t code = 0; code < 256; ++code) {
    const auto bit = [code](std::int32_t w) { return (code & w) != 0 ? 1 : 0; };
    const std::int32_t east = bit(16), northEast = bit(4), north = bit(2), northWest = bit(1);
    const std::int32_t west = bit(8), southWest = bit(32), south = bit(64), southEast = bit(128);
    const std::int32_t c = (east - east * northEast * north) + (north - north * northWest * west) +
                           (west - west * southWest * south) + (south - south * southEast * east);
    table[static_cast<std::size_t>(code)] = c == 1 ? 1 : 0;
  }
  return table;
}

CallVector<std::int32_t> ringLookup(std::int32_t side) {
  const std::int32_t bits = 4 * (side + 1);
  const std::uint32_t mask = (std::uint32_t{1} << bits) - 1u;
  CallVector<std::int32_t> table(static_cast<std::size_t>(mask) + 1u);
  for (std::uint32_t code = 0; code <= mask; ++code) {
    // Bit k of `previous` holds bit k - 1 of the cyclic walk; a run starts
    // where a bit is set and the one before it is not.
    const std::uint32_t previous = ((code << 1) & mask) | (code >> (bits - 1));
    const std::uint32_t starts = code & ~previous & mask;
    table[code] = starts != 0 && (starts & (starts - 1u)) == 0 ? 1 : 0;
  }
  return table;
}

}  // namespace segpipeline
