# Resources of QuorVideoCodec, compiled by quor_rescomp into
# QuorVideoCodec.rsrc, which lies beside the module.
#
# 'thng': one registration each: type, subtype, manufacturer, flags, flags
# mask, then the entry point, the name and the information text.
# The compressor, as hosts and the movie exporter find it.
resource 'thng' 128 {
  ostype 'imco' ostype 'QOR2' ostype 'QUOR' int32 0 int32 0
  pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2 video compressor"
}

# The decompressor, once for every stream code the library decodes.
resource 'thng' 129 { ostype 'imdc' ostype 'QOR1' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 130 { ostype 'imdc' ostype 'qor1' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 131 { ostype 'imdc' ostype 'QOR2' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 132 { ostype 'imdc' ostype 'qor2' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 133 { ostype 'imdc' int32 4 ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 134 { ostype 'imdc' ostype 'BLZ0' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 135 { ostype 'imdc' ostype 'blz0' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 136 { ostype 'imdc' ostype 'DM4V' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 137 { ostype 'imdc' ostype 'dm4v' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 138 { ostype 'imdc' ostype 'DMK2' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 139 { ostype 'imdc' ostype 'dmk2' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 140 { ostype 'imdc' ostype 'FVFW' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 141 { ostype 'imdc' ostype 'fvfw' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 142 { ostype 'imdc' ostype 'M4S2' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 143 { ostype 'imdc' ostype 'm4s2' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 144 { ostype 'imdc' ostype 'MP4S' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 145 { ostype 'imdc' ostype 'mp4s' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 146 { ostype 'imdc' ostype 'MP4V' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 147 { ostype 'imdc' ostype 'mp4v' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 148 { ostype 'imdc' ostype 'NDIG' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 149 { ostype 'imdc' ostype 'ndig' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 150 { ostype 'imdc' ostype 'RMP4' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 151 { ostype 'imdc' ostype 'rmp4' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 152 { ostype 'imdc' ostype 'SEDG' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 153 { ostype 'imdc' ostype 'sedg' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 154 { ostype 'imdc' ostype 'UMP4' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 155 { ostype 'imdc' ostype 'ump4' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 156 { ostype 'imdc' ostype 'XVIX' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 157 { ostype 'imdc' ostype 'xvix' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 158 { ostype 'imdc' ostype 'DIVX' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 159 { ostype 'imdc' ostype 'divx' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 160 { ostype 'imdc' ostype 'DX50' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 161 { ostype 'imdc' ostype 'dx50' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 162 { ostype 'imdc' ostype 'DX45' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 163 { ostype 'imdc' ostype 'dx45' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 164 { ostype 'imdc' ostype 'XVID' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 165 { ostype 'imdc' ostype 'xvid' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 166 { ostype 'imdc' ostype 'XviD' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 167 { ostype 'imdc' ostype 'QORD' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 168 { ostype 'imdc' ostype 'qord' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 169 { ostype 'imdc' ostype 'QVID' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 170 { ostype 'imdc' ostype 'qvid' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 171 { ostype 'imdc' ostype 'AP41' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 172 { ostype 'imdc' ostype 'ap41' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 173 { ostype 'imdc' ostype 'COL0' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 174 { ostype 'imdc' ostype 'COL1' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 175 { ostype 'imdc' ostype 'col0' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 176 { ostype 'imdc' ostype 'col1' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 177 { ostype 'imdc' ostype 'MP43' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 178 { ostype 'imdc' ostype 'mp43' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 179 { ostype 'imdc' ostype 'MPG3' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 180 { ostype 'imdc' ostype 'mpg3' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 181 { ostype 'imdc' ostype 'SAN3' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 182 { ostype 'imdc' ostype 'san3' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 183 { ostype 'imdc' ostype 'nAVI' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 184 { ostype 'imdc' ostype 'navi' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 185 { ostype 'imdc' ostype 'DIV3' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 186 { ostype 'imdc' ostype 'DIV4' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 187 { ostype 'imdc' ostype 'DIV5' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 188 { ostype 'imdc' ostype 'DIV6' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 189 { ostype 'imdc' ostype 'div3' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 190 { ostype 'imdc' ostype 'div4' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 191 { ostype 'imdc' ostype 'div5' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }
resource 'thng' 192 { ostype 'imdc' ostype 'div6' ostype 'QUOR' int32 0 int32 0 pstring "ZunikXCDComponentDispatch" pstring "quor MPEG-4" pstring "MPEG-4 Part 2, older-format and DivX 3 video decompressor" }

# The codec information record (72 bytes): type name (Str31), version,
# revision, vendor, decompress, compress and format flags, compression and
# decompression accuracy, compression and decompression speed, compression
# level, a reserved byte, minimum height and width, decompress and compress
# pipeline latency, private data.
resource 'cdci' 128 {
  pstring "quor MPEG-4" zeros 20
  int16 5 int16 5
  ostype 'QUOR'
  int32 0x00000004 int32 0x00000004 int32 0x00000018
  int8 128 int8 128
  int16 200 int16 200
  int8 128 int8 0
  int16 2 int16 2
  int16 0 int16 0
  int32 0
}
