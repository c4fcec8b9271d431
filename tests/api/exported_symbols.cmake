# Compares the dynamic symbols the shared library defines with the one list of
# interface names: a symbol outside the list (an internal function leaking
# out), a listed name the library does not export (a missing QZ_API), or a
# listed name no public header declares with QZ_API fails.
# Usage: cmake -DNM=nm -DLIBRARY=libquorenc.so -DLIST=exported_symbols.txt
#              -DHEADERS=quor.h -P exported_symbols.cmake
# LIST_EXTRA and HEADERS_EXTRA, when given, name a further list and header
# (the names a build exports beyond the interface, and their declarations).
cmake_minimum_required(VERSION 3.25)

foreach(v NM LIBRARY LIST HEADERS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not given")
  endif()
endforeach()

# Names some linkers add to every shared object.
set(toolchain_names _init _fini __bss_start _edata _end)

set(listed "")
foreach(list_file IN ITEMS ${LIST} ${LIST_EXTRA})
  file(STRINGS "${list_file}" lines)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND listed "${line}")
  endforeach()
endforeach()
if(NOT listed)
  message(FATAL_ERROR "no names in ${LIST}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed (${rc}): ${err}")
endif()
string(REPLACE "\n" ";" symbols "${out}")
set(exported "")
foreach(line IN LISTS symbols)
  # "address type name", the name possibly with a version suffix.
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(headers_text "")
foreach(h IN ITEMS ${HEADERS} ${HEADERS_EXTRA})
  file(READ "${h}" text)
  string(APPEND headers_text "${text}")
endforeach()

set(failures "")
foreach(name IN LISTS exported)
  # AddressSanitizer gives each exported variable a one-byte indicator of
  # its own beside it, to find a variable defined twice.
  if(name MATCHES "^__odr_asan\\.(.+)$" AND CMAKE_MATCH_1 IN_LIST listed)
    continue()
  endif()
  if(NOT name IN_LIST listed AND NOT name IN_LIST toolchain_names)
    string(APPEND failures "  exported but not in the list: ${name}\n")
  endif()
endforeach()
foreach(name IN LISTS listed)
  if(NOT name IN_LIST exported)
    string(APPEND failures "  listed but not exported: ${name}\n")
  endif()
  # A function (name and its parameter list) or an object (extern name, then
  # its bounds or the end of the declaration).
  if(NOT headers_text MATCHES "QZ_API[^;(]*[ *]${name}\\(" AND
     NOT headers_text MATCHES "QZ_API extern [^;(]*[ *]${name}(\\[[0-9]*\\])?;")
    string(APPEND failures "  listed but not declared with QZ_API in a public header: ${name}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
list(LENGTH exported n)
message(STATUS "${n} exported symbols, all of the interface")
