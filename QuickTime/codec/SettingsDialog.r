# The settings dialog and the quantiser-matrix editor of QuorVideoCodec,
# compiled into QuorVideoCodec.rsrc with the component's other resources.
#
# 'DLOG': int16 top, left, bottom, right; int16 item list; pstring title.
# 'DITL': int16 item count; then per item: int16 top, left, bottom, right;
# int16 item kind (4 button, 5 check box, 7 control, 8 static text, 16 edit
# text); ostype control kind; int32 minimum, maximum, value; int8 enabled
# (the item reports hits); int16 menu size; pstring text. The comment after
# each item is its number once the list is in place: tab lists follow item
# 8, mode panes item 9, and their rectangles are relative to that item.
# Quantiser sliders span 0 to 30 and show a quantiser q as 31 - q.

resource 'DLOG' 134 { int16 40 int16 40 int16 480 int16 560 int16 134 pstring "quor MPEG-4" }

# Dialog 134: the settings dialog's own items.
resource 'DITL' 134 {
  int16 8
  int16 404 int16 420 int16 424 int16 500  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "OK"  # 1 OK, the default item
  int16 404 int16 330 int16 424 int16 410  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Cancel"  # 2 Cancel, the cancel item
  int16 404 int16 12 int16 424 int16 100  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Defaults"  # 3 Defaults
  int16 396 int16 12 int16 398 int16 508  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 4 (no role: a rule above the buttons)
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 5 (no role)
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 6 (no role)
  int16 408 int16 120 int16 424 int16 200  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 7 the version
  int16 10 int16 10 int16 390 int16 510  int16 7 ostype 'tabs'  int32 1 int32 3 int32 1  int8 1 int16 3  pstring "Mode|Advanced|Experimental"  # 8 the tabs
}

# Tab 1, Mode: the rate-control pop-up; the pane follows it.
resource 'DITL' 300 {
  int16 1
  int16 36 int16 20 int16 56 int16 360  int16 7 ostype 'popb'  int32 1 int32 6 int32 2  int8 1 int16 6  pstring "Rate control: Constant quantiser|Average bit rate|Short-period bit rate|-|First pass|Second pass"  # 9 the rate-control pop-up (4 is a separator)
}

# Mode pane 200, constant quantiser.
resource 'DITL' 200 {
  int16 9
  int16 40 int16 0 int16 56 int16 460  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Every frame is coded with the same quantiser."  # 10
  int16 70 int16 0 int16 86 int16 120  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Quantiser"  # 11
  int16 94 int16 130 int16 108 int16 230  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Smaller files"  # 12
  int16 94 int16 330 int16 108 int16 430  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Better pictures"  # 13
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 14
  int16 68 int16 130 int16 88 int16 430  int16 7 ostype 'slid'  int32 0 int32 30 int32 10  int8 1 int16 0  pstring ""  # 15 the quantiser slider
  int16 120 int16 0 int16 136 int16 120  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Quantiser:"  # 16
  int16 120 int16 130 int16 136 int16 170  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 17 the quantiser
  int16 120 int16 180 int16 136 int16 260  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 18 its quality
}

# Mode pane 201, average bit rate in one pass.
resource 'DITL' 201 {
  int16 9
  int16 40 int16 0 int16 56 int16 460  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "One pass at the average bit rate; the highest quantiser stays above the lowest."  # 10
  int16 68 int16 130 int16 88 int16 430  int16 7 ostype 'slid'  int32 0 int32 30 int32 10  int8 1 int16 0  pstring ""  # 11 the lowest quantiser's slider
  int16 70 int16 0 int16 86 int16 120  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Lowest quantiser"  # 12
  int16 92 int16 130 int16 108 int16 170  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 13 the lowest quantiser
  int16 92 int16 180 int16 108 int16 260  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 14 its quality
  int16 120 int16 130 int16 140 int16 430  int16 7 ostype 'slid'  int32 0 int32 30 int32 10  int8 1 int16 0  pstring ""  # 15 the highest quantiser's slider
  int16 122 int16 0 int16 138 int16 120  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Highest quantiser"  # 16
  int16 144 int16 130 int16 160 int16 170  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 17 the highest quantiser
  int16 144 int16 180 int16 160 int16 260  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 18 its quality
}

# Mode pane 202, the first pass of two.
resource 'DITL' 202 {
  int16 8
  int16 40 int16 0 int16 56 int16 460  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "The first pass writes the log that the second pass reads."  # 10
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 11
  int16 66 int16 0 int16 84 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "Fast first pass"  # 12 fast first pass
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 13
  int16 100 int16 0 int16 116 int16 120  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Log file:"  # 14
  int16 96 int16 360 int16 116 int16 460  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Choose..."  # 15 choose the log to write
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 16
  int16 124 int16 0 int16 156 int16 460  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 17 the log's path (reports clicks)
}

# Mode pane 203, the second pass of two.
resource 'DITL' 203 {
  int16 15
  int16 40 int16 0 int16 56 int16 460  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "The second pass codes from the first pass's log."  # 10
  int16 64 int16 0 int16 84 int16 300  int16 7 ostype 'popb'  int32 1 int32 2 int32 1  int8 1 int16 2  pstring "Free quantiser: Off|On"  # 11 free quantiser
  int16 64 int16 360 int16 84 int16 460  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Choose Log..."  # 12 choose the log to read
  int16 96 int16 0 int16 112 int16 120  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Parameter:"  # 13
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 14
  int16 94 int16 130 int16 112 int16 230  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 15 the second pass's parameter
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 16
  int16 124 int16 130 int16 144 int16 430  int16 7 ostype 'slid'  int32 0 int32 20 int32 4  int8 1 int16 0  pstring ""  # 17 the weight's slider
  int16 126 int16 440 int16 142 int16 480  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 18 the weight
  int16 126 int16 0 int16 142 int16 120  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Weight"  # 19
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 20
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 21
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 22
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 23
  int16 160 int16 0 int16 192 int16 460  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 24 the log's path (reports clicks)
}

# Mode pane 204, short-period bit rate in one pass.
resource 'DITL' 204 {
  int16 9
  int16 40 int16 0 int16 56 int16 460  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "One pass at the bit rate of each short period; both quantisers may be equal."  # 10
  int16 68 int16 130 int16 88 int16 430  int16 7 ostype 'slid'  int32 0 int32 30 int32 10  int8 1 int16 0  pstring ""  # 11 the lowest quantiser's slider
  int16 70 int16 0 int16 86 int16 120  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Lowest quantiser"  # 12
  int16 92 int16 130 int16 108 int16 170  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 13 the lowest quantiser
  int16 92 int16 180 int16 108 int16 260  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 14 its quality
  int16 120 int16 130 int16 140 int16 430  int16 7 ostype 'slid'  int32 0 int32 30 int32 10  int8 1 int16 0  pstring ""  # 15 the highest quantiser's slider
  int16 122 int16 0 int16 138 int16 120  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Highest quantiser"  # 16
  int16 144 int16 130 int16 160 int16 170  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 17 the highest quantiser
  int16 144 int16 180 int16 160 int16 260  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 18 its quality
}

# Tab 2, Advanced.
resource 'DITL' 301 {
  int16 21
  int16 40 int16 20 int16 56 int16 200  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Key frame at least every"  # 9
  int16 38 int16 210 int16 56 int16 290  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 10 the key-frame distance
  int16 40 int16 300 int16 56 int16 360  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "frames"  # 11
  int16 70 int16 20 int16 90 int16 360  int16 7 ostype 'popb'  int32 1 int32 3 int32 1  int8 1 int16 3  pstring "Quantisation: H.263|MPEG|MPEG with custom matrices"  # 12 the matrix type
  int16 160 int16 20 int16 178 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "Adaptive quantisation"  # 13
  int16 182 int16 20 int16 200 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "No VOL header before key frames"  # 14
  int16 250 int16 20 int16 266 int16 200  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Speed and quality"  # 15
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 16
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 17
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 18
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 19
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 20
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 21
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 22
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 23
  int16 204 int16 20 int16 222 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "Skipped frames as not-coded VOPs"  # 24
  int16 272 int16 20 int16 292 int16 300  int16 7 ostype 'slid'  int32 0 int32 4 int32 3  int8 1 int16 0  pstring ""  # 25 the preset
  int16 274 int16 310 int16 290 int16 400  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 26 the preset's name
  int16 116 int16 20 int16 134 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "Quarter-pel motion"  # 27
  int16 70 int16 370 int16 90 int16 480  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Edit Matrices..."  # 28 the matrix editor
  int16 138 int16 20 int16 156 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "B-VOPs"  # 29
}

# Tab 3, Experimental: 11, 13, 15 and 16 edit the bits of Advanced 27, 29, 13 and 14; 12 and 14 only show theirs.
resource 'DITL' 302 {
  int16 9
  int16 40 int16 20 int16 56 int16 480  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Options still being tried out."  # 9 (a click beeps)
  int16 300 int16 20 int16 320 int16 200  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Web Page..."  # 10 the maker's web page
  int16 70 int16 20 int16 88 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "Quarter-pel motion"  # 11
  int16 92 int16 20 int16 110 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "Reserved option 0x8"  # 12 (shows only)
  int16 114 int16 20 int16 132 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "B-VOPs"  # 13
  int16 136 int16 20 int16 154 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "Reserved option 0x20"  # 14 (shows only)
  int16 158 int16 20 int16 176 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "Adaptive quantisation"  # 15
  int16 180 int16 20 int16 198 int16 300  int16 5 ostype 'chek'  int32 0 int32 1 int32 0  int8 1 int16 0  pstring "No VOL header before key frames"  # 16
  int16 210 int16 20 int16 226 int16 480  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "The same options show on the Advanced tab."  # 17 (a click beeps)
}

resource 'DLOG' 400 { int16 60 int16 60 int16 500 int16 640 int16 400 pstring "Quantiser Matrices" }

# Dialog 400: the quantiser-matrix editor.
resource 'DITL' 400 {
  int16 136
  int16 404 int16 480 int16 424 int16 560  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "OK"  # 1 OK, the default item
  int16 404 int16 390 int16 424 int16 470  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Cancel"  # 2 Cancel, the cancel item
  int16 404 int16 12 int16 424 int16 100  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Reset"  # 3 both matrices to the MPEG-4 defaults
  int16 10 int16 12 int16 26 int16 270  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Intra matrix"  # 4 (no role)
  int16 10 int16 300 int16 26 int16 560  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "Inter matrix"  # 5 (no role)
  int16 0 int16 0 int16 0 int16 0  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring ""  # 6 (no role)
  int16 34 int16 12 int16 52 int16 42  int16 8 ostype 'stxt'  int32 0 int32 0 int32 0  int8 0 int16 0  pstring "8"  # 7 (no role: the DC weight, always 8)
  int16 34 int16 44 int16 52 int16 74  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 8 intra entry 1
  int16 34 int16 76 int16 52 int16 106  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 9 intra entry 2
  int16 34 int16 108 int16 52 int16 138  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 10 intra entry 3
  int16 34 int16 140 int16 52 int16 170  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 11 intra entry 4
  int16 34 int16 172 int16 52 int16 202  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 12 intra entry 5
  int16 34 int16 204 int16 52 int16 234  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 13 intra entry 6
  int16 34 int16 236 int16 52 int16 266  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 14 intra entry 7
  int16 56 int16 12 int16 74 int16 42  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 15 intra entry 8
  int16 56 int16 44 int16 74 int16 74  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 16 intra entry 9
  int16 56 int16 76 int16 74 int16 106  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 17 intra entry 10
  int16 56 int16 108 int16 74 int16 138  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 18 intra entry 11
  int16 56 int16 140 int16 74 int16 170  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 19 intra entry 12
  int16 56 int16 172 int16 74 int16 202  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 20 intra entry 13
  int16 56 int16 204 int16 74 int16 234  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 21 intra entry 14
  int16 56 int16 236 int16 74 int16 266  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 22 intra entry 15
  int16 78 int16 12 int16 96 int16 42  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 23 intra entry 16
  int16 78 int16 44 int16 96 int16 74  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 24 intra entry 17
  int16 78 int16 76 int16 96 int16 106  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 25 intra entry 18
  int16 78 int16 108 int16 96 int16 138  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 26 intra entry 19
  int16 78 int16 140 int16 96 int16 170  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 27 intra entry 20
  int16 78 int16 172 int16 96 int16 202  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 28 intra entry 21
  int16 78 int16 204 int16 96 int16 234  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 29 intra entry 22
  int16 78 int16 236 int16 96 int16 266  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 30 intra entry 23
  int16 100 int16 12 int16 118 int16 42  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 31 intra entry 24
  int16 100 int16 44 int16 118 int16 74  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 32 intra entry 25
  int16 100 int16 76 int16 118 int16 106  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 33 intra entry 26
  int16 100 int16 108 int16 118 int16 138  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 34 intra entry 27
  int16 100 int16 140 int16 118 int16 170  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 35 intra entry 28
  int16 100 int16 172 int16 118 int16 202  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 36 intra entry 29
  int16 100 int16 204 int16 118 int16 234  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 37 intra entry 30
  int16 100 int16 236 int16 118 int16 266  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 38 intra entry 31
  int16 122 int16 12 int16 140 int16 42  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 39 intra entry 32
  int16 122 int16 44 int16 140 int16 74  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 40 intra entry 33
  int16 122 int16 76 int16 140 int16 106  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 41 intra entry 34
  int16 122 int16 108 int16 140 int16 138  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 42 intra entry 35
  int16 122 int16 140 int16 140 int16 170  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 43 intra entry 36
  int16 122 int16 172 int16 140 int16 202  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 44 intra entry 37
  int16 122 int16 204 int16 140 int16 234  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 45 intra entry 38
  int16 122 int16 236 int16 140 int16 266  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 46 intra entry 39
  int16 144 int16 12 int16 162 int16 42  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 47 intra entry 40
  int16 144 int16 44 int16 162 int16 74  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 48 intra entry 41
  int16 144 int16 76 int16 162 int16 106  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 49 intra entry 42
  int16 144 int16 108 int16 162 int16 138  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 50 intra entry 43
  int16 144 int16 140 int16 162 int16 170  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 51 intra entry 44
  int16 144 int16 172 int16 162 int16 202  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 52 intra entry 45
  int16 144 int16 204 int16 162 int16 234  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 53 intra entry 46
  int16 144 int16 236 int16 162 int16 266  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 54 intra entry 47
  int16 166 int16 12 int16 184 int16 42  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 55 intra entry 48
  int16 166 int16 44 int16 184 int16 74  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 56 intra entry 49
  int16 166 int16 76 int16 184 int16 106  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 57 intra entry 50
  int16 166 int16 108 int16 184 int16 138  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 58 intra entry 51
  int16 166 int16 140 int16 184 int16 170  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 59 intra entry 52
  int16 166 int16 172 int16 184 int16 202  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 60 intra entry 53
  int16 166 int16 204 int16 184 int16 234  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 61 intra entry 54
  int16 166 int16 236 int16 184 int16 266  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 62 intra entry 55
  int16 188 int16 12 int16 206 int16 42  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 63 intra entry 56
  int16 188 int16 44 int16 206 int16 74  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 64 intra entry 57
  int16 188 int16 76 int16 206 int16 106  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 65 intra entry 58
  int16 188 int16 108 int16 206 int16 138  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 66 intra entry 59
  int16 188 int16 140 int16 206 int16 170  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 67 intra entry 60
  int16 188 int16 172 int16 206 int16 202  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 68 intra entry 61
  int16 188 int16 204 int16 206 int16 234  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 69 intra entry 62
  int16 188 int16 236 int16 206 int16 266  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 70 intra entry 63
  int16 34 int16 300 int16 52 int16 330  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 71 inter entry 0
  int16 34 int16 332 int16 52 int16 362  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 72 inter entry 1
  int16 34 int16 364 int16 52 int16 394  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 73 inter entry 2
  int16 34 int16 396 int16 52 int16 426  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 74 inter entry 3
  int16 34 int16 428 int16 52 int16 458  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 75 inter entry 4
  int16 34 int16 460 int16 52 int16 490  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 76 inter entry 5
  int16 34 int16 492 int16 52 int16 522  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 77 inter entry 6
  int16 34 int16 524 int16 52 int16 554  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 78 inter entry 7
  int16 56 int16 300 int16 74 int16 330  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 79 inter entry 8
  int16 56 int16 332 int16 74 int16 362  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 80 inter entry 9
  int16 56 int16 364 int16 74 int16 394  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 81 inter entry 10
  int16 56 int16 396 int16 74 int16 426  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 82 inter entry 11
  int16 56 int16 428 int16 74 int16 458  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 83 inter entry 12
  int16 56 int16 460 int16 74 int16 490  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 84 inter entry 13
  int16 56 int16 492 int16 74 int16 522  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 85 inter entry 14
  int16 56 int16 524 int16 74 int16 554  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 86 inter entry 15
  int16 78 int16 300 int16 96 int16 330  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 87 inter entry 16
  int16 78 int16 332 int16 96 int16 362  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 88 inter entry 17
  int16 78 int16 364 int16 96 int16 394  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 89 inter entry 18
  int16 78 int16 396 int16 96 int16 426  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 90 inter entry 19
  int16 78 int16 428 int16 96 int16 458  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 91 inter entry 20
  int16 78 int16 460 int16 96 int16 490  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 92 inter entry 21
  int16 78 int16 492 int16 96 int16 522  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 93 inter entry 22
  int16 78 int16 524 int16 96 int16 554  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 94 inter entry 23
  int16 100 int16 300 int16 118 int16 330  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 95 inter entry 24
  int16 100 int16 332 int16 118 int16 362  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 96 inter entry 25
  int16 100 int16 364 int16 118 int16 394  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 97 inter entry 26
  int16 100 int16 396 int16 118 int16 426  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 98 inter entry 27
  int16 100 int16 428 int16 118 int16 458  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 99 inter entry 28
  int16 100 int16 460 int16 118 int16 490  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 100 inter entry 29
  int16 100 int16 492 int16 118 int16 522  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 101 inter entry 30
  int16 100 int16 524 int16 118 int16 554  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 102 inter entry 31
  int16 122 int16 300 int16 140 int16 330  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 103 inter entry 32
  int16 122 int16 332 int16 140 int16 362  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 104 inter entry 33
  int16 122 int16 364 int16 140 int16 394  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 105 inter entry 34
  int16 122 int16 396 int16 140 int16 426  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 106 inter entry 35
  int16 122 int16 428 int16 140 int16 458  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 107 inter entry 36
  int16 122 int16 460 int16 140 int16 490  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 108 inter entry 37
  int16 122 int16 492 int16 140 int16 522  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 109 inter entry 38
  int16 122 int16 524 int16 140 int16 554  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 110 inter entry 39
  int16 144 int16 300 int16 162 int16 330  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 111 inter entry 40
  int16 144 int16 332 int16 162 int16 362  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 112 inter entry 41
  int16 144 int16 364 int16 162 int16 394  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 113 inter entry 42
  int16 144 int16 396 int16 162 int16 426  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 114 inter entry 43
  int16 144 int16 428 int16 162 int16 458  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 115 inter entry 44
  int16 144 int16 460 int16 162 int16 490  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 116 inter entry 45
  int16 144 int16 492 int16 162 int16 522  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 117 inter entry 46
  int16 144 int16 524 int16 162 int16 554  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 118 inter entry 47
  int16 166 int16 300 int16 184 int16 330  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 119 inter entry 48
  int16 166 int16 332 int16 184 int16 362  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 120 inter entry 49
  int16 166 int16 364 int16 184 int16 394  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 121 inter entry 50
  int16 166 int16 396 int16 184 int16 426  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 122 inter entry 51
  int16 166 int16 428 int16 184 int16 458  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 123 inter entry 52
  int16 166 int16 460 int16 184 int16 490  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 124 inter entry 53
  int16 166 int16 492 int16 184 int16 522  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 125 inter entry 54
  int16 166 int16 524 int16 184 int16 554  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 126 inter entry 55
  int16 188 int16 300 int16 206 int16 330  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 127 inter entry 56
  int16 188 int16 332 int16 206 int16 362  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 128 inter entry 57
  int16 188 int16 364 int16 206 int16 394  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 129 inter entry 58
  int16 188 int16 396 int16 206 int16 426  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 130 inter entry 59
  int16 188 int16 428 int16 206 int16 458  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 131 inter entry 60
  int16 188 int16 460 int16 206 int16 490  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 132 inter entry 61
  int16 188 int16 492 int16 206 int16 522  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 133 inter entry 62
  int16 188 int16 524 int16 206 int16 554  int16 16 ostype 'etxt'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring ""  # 134 inter entry 63
  int16 404 int16 200 int16 424 int16 280  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Export..."  # 135 export to a file
  int16 404 int16 290 int16 424 int16 370  int16 4 ostype 'push'  int32 0 int32 0 int32 0  int8 1 int16 0  pstring "Import..."  # 136 import from a file
}
