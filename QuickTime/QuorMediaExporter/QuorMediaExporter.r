# Resources of QuorMediaExporter, compiled by quor_rescomp into
# QuorMediaExporter.rsrc, which lies beside the module.
#
# 'thng': type, subtype, manufacturer, flags, flags mask, then the entry
# point, the name and the information text. Flags: exports from procedures
# (bit 15).
resource 'thng' 128 {
  ostype 'spit' ostype 'QMP4' ostype 'QUOR' int32 0x8000 int32 0
  pstring "ZunikQTExportComponentDispatch" pstring "quor MPEG-4 export"
  pstring "Exports a movie's video as MPEG-4 Part 2 to MP4 and AVI-type files"
}

# String list: a count, then the strings. Item 1: the short file type string.
resource 'STR#' 1025 {
  int16 1
  pstring "MPEG-4"
}
