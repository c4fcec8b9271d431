// The host the options tests play, and what the tests share: containers
// built byte by byte from the published layout (independently of the atom
// calls), records with a distinct value in every field, field-by-field
// comparison, and allocation failures injected one at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "platform/components.h"
#include "platform/memory.h"

namespace quortest {

using Bytes = std::vector<uint8_t>;

// A scratch folder for one test, inside the sandbox (created, canonical).
std::string ScratchFolder(const std::string& name);

// The compressor the options take their video defaults from.
Component CodecCompressor();

// One leaf of the root: its type, ID and data.
struct Atom {
  OSType type;
  Bytes data;
  int32_t id = 1;
};
Bytes BigEndian(uint32_t value);
Bytes Pattern(size_t size, uint8_t seed);
// The atoms of a record in the stored order, from the published table.
std::vector<Atom> AtomsOf(const ZunikQTExportOptions& options);
// A container's bytes: the 12-byte header, the root 'sean' ID 1, the atoms.
Bytes ContainerBytes(const std::vector<Atom>& atoms);
Handle HandleOf(const Bytes& bytes);
Bytes BytesOf(Handle h);

// A record (made by ZunikQTExportOptionsCreate) with a distinct value in
// every field and the given extra data; the caller destroys it.
ZunikQTExportOptions* DistinctRecord(const Bytes& video, const Bytes& audio);
// Replaces a buffer as the settings window does, with realloc.
void SetExtraData(uint8_t*& buffer, uint32_t& size, const Bytes& bytes);
Bytes VideoExtra(const ZunikQTExportOptions& options);
Bytes AudioExtra(const ZunikQTExportOptions& options);
// Compares every field and both extra data; the buffers' addresses differ.
void ExpectSameRecord(const ZunikQTExportOptions& a, const ZunikQTExportOptions& b, const std::string& what = "");

// Runs op once per allocation it makes, with that allocation failing:
// first each heap block of the options code, then each Memory Manager
// block. op cleans up what it made; the blocks still live afterwards must
// be those live before. With a component in the way, whose own records may
// keep a block for later use after a failure, the Memory Manager's blocks
// are counted only once op has run without a failure.
void ForEachAllocationFailure(const std::function<void()>& op, bool componentInTheWay = false);
// Inside op: whether the failure has been injected by now.
bool FailureFired();

// The reader's message for a code.
std::string ParseMessage(int code);

}  // namespace quortest
