// Stands in for QuickTime's atom containers: a tree of typed, numbered atoms
// held in one handle, in QuickTime's published layout, so that a container
// made here has the bytes QuickTime makes for the same inserts:
//
//   container: a 12-byte header (10 reserved zero bytes, a 16-bit lock count
//              of 0), then the root atom, type 'sean', ID 1;
//   atom:      a 20-byte header, every number big-endian: size (header,
//              data and children included), type, ID, 16 reserved bits,
//              16-bit child count, 32 reserved bits; a leaf's data, or the
//              children, right after the header.
//
// Choices of this stand-in:
// - An atom (QTAtom) is the offset of its header in the handle;
//   kParentAtomIsContainer names the root. An insert moves the atoms after
//   the new one, so atoms found before an insert are found again after it.
// - Every call checks the whole container first: a container whose header,
//   root, or any atom's size or child count does not fit the handle or the
//   atom's parent is broken. QTFindChildByID finds nothing in it, the other
//   calls answer invalidAtomContainerErr; nothing outside the handle is
//   read. Bytes after the root, or after a parent's last child, are ignored.
// - QTInsertChild refuses an ID of 0 (paramErr: nothing here asks the
//   manager to choose one), a second atom of the same type and ID under one
//   parent (duplicateAtomTypeAndIDErr), and a parent that holds data
//   (invalidAtomErr). A failed insert leaves the container as it was.
// - The lock count is neither kept nor read: the handle's data moves only
//   when an insert grows it.
#pragma once

#include "platform/mac_types.h"
#include "platform/memory.h"

using QTAtomContainer = Handle;
using QTAtom = int32_t;
using QTAtomType = OSType;
using QTAtomID = int32_t;

constexpr QTAtom kParentAtomIsContainer = 0;
constexpr QTAtomType kQTAtomContainerRootType = FourCharCode("sean");
constexpr int32_t kQTAtomContainerHeaderSize = 12;
constexpr int32_t kQTAtomHeaderSize = 20;

enum : OSErr {
  cannotFindAtomErr = -2101,
  notLeafAtomErr = -2102,
  atomIndexInvalidErr = -2104,
  duplicateAtomTypeAndIDErr = -2105,
  invalidAtomErr = -2106,
  invalidAtomContainerErr = -2107,
};

// What QTCopyAtomDataToPtr answers when an atom's data is not the size asked
// for. QuickTime's own code for it could not be checked here; callers that
// pass it on depend on this one value.
constexpr OSErr kQTAtomDataSizeErr = paramErr;

// A new container holding only the root; on failure *atomData is null and
// the Memory Manager's error is returned.
OSErr QTNewAtomContainer(QTAtomContainer* atomData);
OSErr QTDisposeAtomContainer(QTAtomContainer atomData);

// Inserts a leaf of dataSize bytes (copied from data) under the parent.
// index 0 places it after the last child of its type, or after the last
// child when the parent has none of that type; index n (1 and up) before
// the n-th child of its type, or after the last of them for one past the
// count (atomIndexInvalidErr beyond). *newAtom (may be null) receives the
// new atom.
OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id, int16_t index,
                    int32_t dataSize, const void* data, QTAtom* newAtom);
// The child of that type and ID, or 0; *index (may be null) receives its
// position among the children of its type, from 1 (0 when none is found).
QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                       int16_t* index);
// Copies a leaf's data. With sizeOrLessOK false the data must be exactly
// matchingSize bytes, with it true at most matchingSize bytes; otherwise
// kQTAtomDataSizeErr and nothing is copied. *actualSize (may be null)
// receives the data's size.
OSErr QTCopyAtomDataToPtr(QTAtomContainer container, QTAtom atom, Boolean sizeOrLessOK, int32_t matchingSize,
                          void* targetPtr, int32_t* actualSize);
// The size and address of a leaf's data, inside the handle: valid until the
// container is changed or disposed of.
OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, int32_t* dataSize, Ptr* atomData);
