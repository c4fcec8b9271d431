// What the export tests share: the exporter component, its options edited
// through its settings selectors, and the ffmpeg peer's view of a file.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QuickTime/QuorMediaExporter/export_options.h"
#include "common/sandbox.h"
#include "platform/movie_export.h"

namespace exporttest {

inline Component Exporter() {
  const ComponentDescription d{MovieExportType, FourCharCode("QMP4"), FourCharCode("QUOR"), 0, 0};
  return FindNextComponent(nullptr, &d);
}

// A command's standard output and error.
inline std::string Output(const std::string& command) {
  std::string out;
  quortest::Run(command + " 2>&1", &out);
  return out;
}

template <class Edit>
void EditOptions(ComponentInstance ci, Edit edit) {
  QTAtomContainer settings = nullptr;
  ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(ci, &settings), noErr);
  ZunikQTExportOptions* o = nullptr;
  ASSERT_EQ(ZunikQTExportOptionsCreateFromAtomContainer(settings, &o), noErr);
  QTDisposeAtomContainer(settings);
  edit(*o);
  settings = ZunikQTExportOptionsGetAsAtomContainer(o);
  ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(ci, settings), noErr);
  QTDisposeAtomContainer(settings);
  ZunikQTExportOptionsDestroy(o);
}

// ffprobe's words on a file at warning level: none, or for an AVI file of
// sound alone only ffmpeg 5.1's guess at its duration.
inline void ExpectProbeSilent(const std::string& path) {
  const std::string said = Output("ffprobe -v warning '" + path + "'");
  for (size_t at = 0; at < said.size();) {
    const size_t end = said.find('\n', at);
    EXPECT_NE(said.substr(at, end - at).find("Estimating duration from bitrate"), std::string::npos) << said;
    at = end == std::string::npos ? said.size() : end + 1;
  }
}

// The file's sound as ffmpeg decodes it, 16-bit interleaved; raw is a
// scratch path.
inline std::vector<int16_t> DecodedSound(const std::string& path, const std::string& raw) {
  EXPECT_EQ(Output("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:a -f s16le '" + raw + "'"), "");
  const auto bytes = quortest::ReadFile(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Entries of the file's first sound stream or its packets, as CSV lines.
inline std::string ProbeSound(const std::string& path, const std::string& entries) {
  return Output("ffprobe -v quiet -select_streams a:0 -show_entries " + entries + " -of csv=p=0 '" + path + "'");
}

}  // namespace exporttest
