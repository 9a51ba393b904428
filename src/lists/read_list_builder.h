// Building the cyclic read list from the host's configured variables: each variable is clipped
// to its area and cut to request size, each area's pieces are sorted by address, and
// neighbouring and overlapping pieces are merged into as few blocks as the block size allows.
#ifndef VANTREL_LISTS_READ_LIST_BUILDER_H
#define VANTREL_LISTS_READ_LIST_BUILDER_H

#include <QtCore/QList>

#include <vector>

#include "vantrel.h"

namespace vantrel {

// The read blocks for vars, in the order T, C, P, M, K, L, F, D, TV, CV and by address within an
// area. Each block is a copy of blockTemplate with the area, addrText, addr and count of its
// first variable, in block units: T and C a contact number (a multiple of 8) and a count of
// contact bytes, every other area a word number and a count of words.
//
// With B = blockSize (taken as 1 when below 1), a variable is cut into pieces of at most 8 x B
// contacts (T, C), B words (P to F, TV, CV) or 8 x B words (D); blocks are merged while they
// span at most 8 x B contacts or B words. Variables of an area outside the ten, with a negative
// address or a count below 1, or starting past their area's end are dropped; none reaches past
// its area. A bit variable covers (bit + count) / 16 + 1 words from its word.
std::vector<VarInfo> BuildReadBlocks(const QList<VarConfig> &vars, const VarInfo &blockTemplate,
                                     int blockSize);

}  // namespace vantrel

#endif  // VANTREL_LISTS_READ_LIST_BUILDER_H
