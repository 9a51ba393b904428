#include "lists/read_list_builder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "protocol/area.h"

namespace vantrel {

namespace {

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  return (a + b - 1) / b;
}

// Clipped to its area, a piece lies within the area's units (D's 10,000 words at most), so 32
// bits hold it; smaller pieces keep a long list's work lists in cache.
struct Piece {
  std::int32_t addr;   // contact number (T, C) or word number
  std::int32_t count;  // contacts (T, C) or words
  int var;             // index of the host variable, for its addrText
};

// Appends the pieces of [addr, addr + count) at most chunk long; the range lies within the area.
void Cut(std::vector<Piece> &out, std::int64_t addr, std::int64_t count, std::int64_t chunk,
         int var) {
  for (std::int64_t offset = 0; offset < count; offset += chunk) {
    out.push_back({static_cast<std::int32_t>(addr + offset),
                   static_cast<std::int32_t>(std::min(chunk, count - offset)), var});
  }
}

// Splits one host variable into its area's work list, clipped to the area.
void Split(std::vector<Piece> &out, const AreaInfo &info, const VarConfig &var, int index,
           std::int64_t b) {
  const std::int64_t addr = var.addr;
  const std::int64_t end = std::min<std::int64_t>(addr + var.count, info.addresses);
  switch (info.kind) {
    case AreaKind::Contact:
      Cut(out, addr, end - addr, info.readPiece * b, index);
      break;
    case AreaKind::Bit: {
      const std::int64_t word = addr / 16;
      const std::int64_t words =
          std::min((addr % 16 + (end - addr)) / 16 + 1, info.elements - word);
      Cut(out, word, words, info.readPiece * b, index);
      break;
    }
    case AreaKind::Word:
      Cut(out, addr, end - addr, info.readPiece * b, index);
      break;
  }
}

VarInfo MakeBlock(const VarInfo &blockTemplate, const VarConfig &var, std::int64_t addr,
                  std::int64_t count) {
  VarInfo block = blockTemplate;
  block.area = var.area;
  block.addrText = var.addrText;
  block.addr = static_cast<qint32>(addr);
  block.count = static_cast<qint32>(count);
  return block;
}

// Merges an area's sorted pieces into blocks spanning at most limit units. Contact blocks hold
// whole bytes: they start on a multiple of 8 contacts and count bytes (granule 8); word blocks
// count words (granule 1).
void Merge(std::vector<VarInfo> &blocks, const std::vector<Piece> &pieces,
           const QList<VarConfig> &vars, const VarInfo &blockTemplate, std::int64_t limit,
           std::int64_t granule) {
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece &e = pieces[i];
    const std::int64_t addr = e.addr;
    const std::int64_t last = addr + e.count;          // exclusive
    if (i > 0 && addr < end && last <= end) continue;  // lies inside the block
    const std::int64_t span = last - start;
    if (i == 0 || span > limit) {
      start = addr - addr % granule;
      end = start + CeilDiv(last - start, granule) * granule;
      blocks.push_back(MakeBlock(blockTemplate, vars[e.var], start, (end - start) / granule));
    } else {
      end = start + CeilDiv(span, granule) * granule;
      blocks.back().count = static_cast<qint32>((end - start) / granule);
    }
  }
}

// The distinct addresses an area's pieces can start at: contacts for T and C, words otherwise.
std::size_t PieceUnits(const AreaInfo &info) {
  return static_cast<std::size_t>(info.kind == AreaKind::Contact ? info.addresses : info.elements);
}

// Sorts an area's pieces by address, equal addresses in list order: a block takes the addrText
// of its first piece. Split clips every piece to its area, so counting the pieces at each address
// sorts a host's tens of thousands of variables in linear time; a short list is left to a
// comparison sort rather than paying for a walk over all of the area's addresses, and so is one
// too long for 32-bit counts. starts is made as large as the counting needs the first time it is
// needed, so that a rebuild of a few variables allocates no count per address; the result is
// pieces or sorted.
const std::vector<Piece> &SortByAddress(std::vector<Piece> &pieces, std::size_t units,
                                        std::vector<std::uint32_t> &starts,
                                        std::vector<Piece> &sorted) {
  if (pieces.size() < units / 8 || pieces.size() > std::numeric_limits<std::uint32_t>::max()) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece &l, const Piece &r) { return l.addr < r.addr; });
    return pieces;
  }
  if (starts.size() < units + 1) starts.resize(units + 1);
  std::fill(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(units) + 1, 0);
  for (const Piece &p : pieces) ++starts[static_cast<std::size_t>(p.addr) + 1];
  for (std::size_t a = 1; a < units; ++a) starts[a] += starts[a - 1];
  sorted.resize(pieces.size());
  for (const Piece &p : pieces) sorted[starts[static_cast<std::size_t>(p.addr)]++] = p;
  return sorted;
}

}  // namespace

std::vector<VarInfo> BuildReadBlocks(const QList<VarConfig> &vars, const VarInfo &blockTemplate,
                                     int blockSize) {
  const std::int64_t b = std::max(blockSize, 1);
  std::array<std::vector<Piece>, kAreaCount> work;
  for (int i = 0; i < vars.size(); ++i) {
    const VarConfig &var = vars[i];
    const std::optional<Area> area = FindArea(var.area);
    if (!area || var.addr < 0 || var.count < 1 || var.addr >= Info(*area).addresses) continue;
    Split(work[static_cast<int>(*area)], Info(*area), var, i, b);
  }

  std::size_t most = 0;
  for (const AreaInfo &info : kAreas)
    most = std::max(most, work[static_cast<int>(info.area)].size());
  std::vector<std::uint32_t> starts;
  std::vector<Piece> sorted;
  sorted.reserve(most);

  std::vector<VarInfo> blocks;
  for (const AreaInfo &info : kAreas) {
    const std::vector<Piece> &pieces =
        SortByAddress(work[static_cast<int>(info.area)], PieceUnits(info), starts, sorted);
    if (info.kind == AreaKind::Contact) {
      Merge(blocks, pieces, vars, blockTemplate, 8 * b, 8);
    } else {
      Merge(blocks, pieces, vars, blockTemplate, b, 1);
    }
  }
  return blocks;
}

}  // namespace vantrel
