/*
 * Keeps a tree of typed, numbered atoms as one flat run of big-endian bytes inside a handle. No
 * index survives between calls: searches, reads and inserts first run Parse, which checks sizes
 * and child counts and lists the atoms in stored order with their parents' indexes. The code after
 * it finds atoms by offset in that list and reads their headers without checking bounds again. An
 * insert opens a gap in the bytes and then adds the new size to each ancestor, which is what lets
 * the next Parse succeed.
 */
#include "platform/atoms.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kHeader = uint32_t(kQTAtomContainerHeaderSize);
constexpr uint32_t kAtomHeader = uint32_t(kQTAtomHeaderSize);
constexpr uint32_t kRoot = kHeader;  // the root's offset
// Header fields, from the atom's first byte.
constexpr uint32_t kSizeAt = 0, kTypeAt = 4, kIdAt = 8, kChildCountAt = 14;

// The casts come before the shifts because a byte promotes to int, where a first byte of 0x80 or
// more shifted by 24 would reach the sign bit.
uint32_t Get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t Get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Holds offsets, not pointers, so a list stays usable after the handle's block has moved.
struct Node {
  uint32_t offset;    // of the header
  uint32_t end;       // one past the atom's last byte
  uint16_t children;  // as stored
  int32_t parent;     // index in the list, -1 for the root
};

// The container's atoms in stored order (every atom before its children),
// or false when its layout does not fit the handle.
bool Parse(QTAtomContainer container, std::vector<Node>* nodes) {
  nodes->clear();
  if (!container || !*container) return false;
  const Size total = GetHandleSize(container);
  // The least is 32 bytes, header plus root. The upper limit lets each offset fit a QTAtom and
  // keeps the 32-bit sums below from wrapping.
  if (total < Size(kHeader + kAtomHeader) || total > Size(INT32_MAX)) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(*container);
  const uint32_t rootSize = Get32(b + kRoot + kSizeAt);
  if (rootSize < kAtomHeader || rootSize > uint32_t(total) - kHeader) return false;
  nodes->push_back({kRoot, kRoot + rootSize, Get16(b + kRoot + kChildCountAt), -1});

  struct Open {
    int32_t node;
    uint32_t remaining;  // children still to read
    uint32_t cursor;     // where the next one begins
  };
  // An explicit stack instead of recursion, so deep nesting costs heap and not call stack. A root
  // holding A (with child B) and then C is listed as root, A, B, C.
  std::vector<Open> open{{0, (*nodes)[0].children, kRoot + kAtomHeader}};
  while (!open.empty()) {
    Open& o = open.back();
    if (o.remaining == 0) {
      open.pop_back();
      continue;
    }
    --o.remaining;
    const uint32_t end = (*nodes)[size_t(o.node)].end;
    // The cursor starts at or before end and moves by checked sizes, so this subtraction cannot
    // wrap.
    if (end - o.cursor < kAtomHeader) return false;
    const uint32_t size = Get32(b + o.cursor + kSizeAt);
    if (size < kAtomHeader || size > end - o.cursor) return false;
    const Node child{o.cursor, o.cursor + size, Get16(b + o.cursor + kChildCountAt), o.node};
    // Must come before the push at the end of the loop, which may reallocate the stack and leave o
    // dangling.
    o.cursor += size;
    nodes->push_back(child);
    if (child.children) open.push_back({int32_t(nodes->size() - 1), child.children, child.offset + kAtomHeader});
  }
  return true;
}

// The index of the atom in the list, or -1; kParentAtomIsContainer is the
// root.
int32_t Find(const std::vector<Node>& nodes, QTAtom atom) {
  // Refused before the cast, which would turn a negative atom into a large offset.
  if (atom < 0) return -1;
  const uint32_t offset = atom == kParentAtomIsContainer ? kRoot : uint32_t(atom);
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].offset == offset) return int32_t(i);
  return -1;
}

// The leaf's node, or the error that it is not one.
OSErr FindLeaf(QTAtomContainer container, QTAtom atom, std::vector<Node>* nodes, int32_t* leaf) {
  if (!Parse(container, nodes)) return invalidAtomContainerErr;
  *leaf = Find(*nodes, atom);
  if (*leaf < 0) return invalidAtomErr;
  // A root without children passes as a leaf.
  if ((*nodes)[size_t(*leaf)].children) return notLeafAtomErr;
  return noErr;
}

}  // namespace

OSErr QTNewAtomContainer(QTAtomContainer* atomData) {
  if (!atomData) return paramErr;
  *atomData = NewHandleClear(Size(kHeader + kAtomHeader));
  if (!*atomData) return MemError();
  auto* b = reinterpret_cast<uint8_t*>(**atomData);
  // The cleared handle already has zeros for the reserved fields, lock count and child count.
  Put32(b + kRoot + kSizeAt, kAtomHeader);
  Put32(b + kRoot + kTypeAt, kQTAtomContainerRootType);
  Put32(b + kRoot + kIdAt, 1);
  return noErr;
}

OSErr QTDisposeAtomContainer(QTAtomContainer atomData) {
  if (!atomData) return nilHandleErr;
  DisposeHandle(atomData);
  return MemError();
}

OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id, int16_t index,
                    int32_t dataSize, const void* data, QTAtom* newAtom) {
  if (id == 0 || dataSize < 0 || (dataSize > 0 && !data) || index < 0) return paramErr;
  std::vector<Node> nodes;
  if (!Parse(container, &nodes)) return invalidAtomContainerErr;
  const int32_t parent = Find(nodes, parentAtom);
  if (parent < 0) return invalidAtomErr;
  const Node& p = nodes[size_t(parent)];
  if (p.children == 0 && p.end - p.offset > kAtomHeader) return invalidAtomErr;  // it holds data
  // One more child would wrap the stored 16-bit count to 0.
  if (p.children == UINT16_MAX) return paramErr;

  const auto* b = reinterpret_cast<const uint8_t*>(*container);
  uint32_t afterLast = p.offset + kAtomHeader;  // the end of the last child
  uint32_t afterLastOfType = 0;
  std::vector<uint32_t> ofType;
  // Siblings come in stored order, so the last assignment in the loop wins for both ends.
  for (const Node& n : nodes) {
    if (n.parent != parent) continue;
    afterLast = n.end;
    if (Get32(b + n.offset + kTypeAt) != atomType) continue;
    if (int32_t(Get32(b + n.offset + kIdAt)) == id) return duplicateAtomTypeAndIDErr;
    ofType.push_back(n.offset);
    afterLastOfType = n.end;
  }
  uint32_t at;
  // With children A, A, B and a new A: index 1 goes before the first A, 0 and 3 both go after the
  // second, and 4 is refused.
  if (index == 0 || size_t(index) == ofType.size() + 1)
    at = ofType.empty() ? afterLast : afterLastOfType;
  else if (size_t(index) <= ofType.size())
    at = ofType[size_t(index) - 1];
  else
    return atomIndexInvalidErr;

  const Size total = GetHandleSize(container);
  const uint32_t size = kAtomHeader + uint32_t(dataSize);
  if (uint32_t(dataSize) > uint32_t(INT32_MAX) - kAtomHeader || total > Size(INT32_MAX) - Size(size)) return paramErr;
  // The refusals above come before this call because nothing has been changed until here.
  SetHandleSize(container, total + Size(size));
  if (OSErr e = MemError()) return e;

  // Fetched again, since resizing may have moved the block and left b pointing at the old one.
  auto* w = reinterpret_cast<uint8_t*>(*container);
  std::memmove(w + at + size, w + at, size_t(total) - at);
  std::memset(w + at, 0, kAtomHeader);
  Put32(w + at + kSizeAt, size);
  Put32(w + at + kTypeAt, atomType);
  Put32(w + at + kIdAt, uint32_t(id));
  if (dataSize > 0) std::memcpy(w + at + kAtomHeader, data, size_t(dataSize));
  // Ancestors' headers lie before the gap, so their parsed offsets still hold. A 4-byte leaf adds
  // 24 to each, up to the root, whose parent is -1.
  for (int32_t a = parent; a >= 0; a = nodes[size_t(a)].parent) {
    uint8_t* header = w + nodes[size_t(a)].offset;
    Put32(header + kSizeAt, Get32(header + kSizeAt) + size);
  }
  Put16(w + p.offset + kChildCountAt, uint16_t(p.children + 1));
  if (newAtom) *newAtom = QTAtom(at);
  return noErr;
}

QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                       int16_t* index) {
  if (index) *index = 0;
  std::vector<Node> nodes;
  if (!Parse(container, &nodes)) return 0;
  const int32_t parent = Find(nodes, parentAtom);
  if (parent < 0) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(*container);
  int16_t position = 0;
  for (const Node& n : nodes) {
    if (n.parent != parent || Get32(b + n.offset + kTypeAt) != atomType) continue;
    ++position;
    if (int32_t(Get32(b + n.offset + kIdAt)) != id) continue;
    if (index) *index = position;
    return QTAtom(n.offset);
  }
  // 0 cannot be mistaken for a found atom, as the root itself sits at offset 12.
  return 0;
}

OSErr QTCopyAtomDataToPtr(QTAtomContainer container, QTAtom atom, Boolean sizeOrLessOK, int32_t matchingSize,
                          void* targetPtr, int32_t* actualSize) {
  std::vector<Node> nodes;
  int32_t leaf;
  if (OSErr e = FindLeaf(container, atom, &nodes, &leaf)) return e;
  const Node& n = nodes[size_t(leaf)];
  const uint32_t size = n.end - n.offset - kAtomHeader;
  // The sign test comes first because the casts would make a negative size huge. With 4 bytes of
  // data and matchingSize 8, the call succeeds just when sizeOrLessOK is set.
  if (matchingSize < 0 || size > uint32_t(matchingSize) || (!sizeOrLessOK && size != uint32_t(matchingSize)))
    return kQTAtomDataSizeErr;
  if (size > 0 && !targetPtr) return paramErr;
  if (size > 0) std::memcpy(targetPtr, *container + n.offset + kAtomHeader, size);
  if (actualSize) *actualSize = int32_t(size);
  return noErr;
}

OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, int32_t* dataSize, Ptr* atomData) {
  if (!dataSize || !atomData) return paramErr;
  std::vector<Node> nodes;
  int32_t leaf;
  if (OSErr e = FindLeaf(container, atom, &nodes, &leaf)) return e;
  const Node& n = nodes[size_t(leaf)];
  *dataSize = int32_t(n.end - n.offset - kAtomHeader);
  *atomData = *container + n.offset + kAtomHeader;
  return noErr;
}
