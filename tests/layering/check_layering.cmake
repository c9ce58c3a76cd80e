# Layering check: reads every #include of driver/, platform/ and sim/ and fails when one
# crosses a layer it must not cross. Prints each offending include as file:line.
#
#   cmake -DQX_ROOT=<source tree> [-DQX_WAIVERS=<file>] -P check_layering.cmake
#
# Rules:
#   driver/      includes driver/, platform/, the C++ and C standard library and the cipher
#                and hash primitives of OpenSSL; nothing from sim/, tests/ or tools/, no
#                other library (randomness comes through platform/)
#   *_block.h    and the headers of its own folder that it reaches include only
#                driver/include/, the floors below the subsystems (driver/core/, driver/peer/),
#                platform/ and that folder
#   driver/include/  headers other than adapter.h (which composes the blocks) include no
#                subsystem folder
#   driver/core/ and driver/security/crypto/  (the services and the primitives every
#                subsystem uses) include only driver/include/, platform/ and themselves
#   driver/peer/ (the peer table) includes no subsystem folder: only driver/include/,
#                driver/core/, platform/ and itself; what it needs above it it reaches
#                through the hooks its owners fill
#   driver/data/, driver/usb/  (the paths) include no role folder (sta/, ap/, p2p/, wps/)
#   driver/usb/  includes nothing from driver/chip/
#   platform/    includes nothing from driver/, sim/, tests/ or tools/
#   sim/         includes nothing from tests/ or tools/, and from driver/ only byte_order.h (it reads
#                the wire from its own definitions, sim/wire/); sim/host/, which plays the
#                operating system, also the miniport entry, the adapter report and the OID codes
#
# A waiver file lists known violations that another change removes, one
# "<file> <included path>" a line ('#' starts a comment); a waiver that matches nothing fails
# the check, so none outlives its violation.

cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED QX_ROOT)
  message(FATAL_ERROR "usage: cmake -DQX_ROOT=<source tree> [-DQX_WAIVERS=<file>] -P check_layering.cmake")
endif()

set(PROJECT_FOLDERS driver platform sim tests tools)

set(STANDARD_HEADERS
  # C++
  algorithm any array atomic barrier bit bitset charconv chrono compare complex concepts
  condition_variable coroutine deque exception execution expected filesystem format
  forward_list fstream functional future initializer_list iomanip ios iosfwd iostream
  istream iterator latch limits list locale map memory memory_resource mutex new numbers
  numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set
  shared_mutex source_location span sstream stack stdexcept stop_token streambuf string
  string_view syncstream system_error thread tuple type_traits typeindex typeinfo
  unordered_map unordered_set utility valarray variant vector version
  # C, in both spellings
  cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
  cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
  assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h
  signal.h stdarg.h stdbool.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h
  wchar.h wctype.h)

# What sim/ may take from driver/, and what sim/host/ may take besides.
set(SIM_DRIVER_HEADERS driver/include/byte_order.h)
set(SIM_HOST_DRIVER_HEADERS driver/lifecycle/miniport.h driver/lifecycle/adapter_report.h driver/include/oid_codes.h)

# The cipher and hash primitives the driver may take from OpenSSL.
set(DRIVER_CRYPTO_HEADERS
  openssl/aes.h openssl/cmac.h openssl/evp.h openssl/hmac.h openssl/modes.h openssl/sha.h)

set(violations "")
set(waived "")
set(block_reported "")
set(include_count 0)

# The floors below the subsystems, and the role folders the paths must not reach.
set(DRIVER_FLOORS include core peer)
set(DRIVER_ROLES sta ap p2p wps)
set(PATH_FOLDERS data usb)

# Second path component ("usb" of "driver/usb/x.h"); empty for a file directly in the folder.
function(qx_subfolder path out)
  if(path MATCHES "^[^/]+/([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Reads the includes of <rel> (a path under QX_ROOT) into <out> as entries
# "<line>|<form>|<path>", form being "<" or "\"".
function(qx_read_includes rel out)
  file(STRINGS "${QX_ROOT}/${rel}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  file(READ "${QX_ROOT}/${rel}" rest)
  set(line_no 1)
  set(entries "")
  foreach(text IN LISTS lines)
    # The line number: newlines before the include, counted from the previous one.
    string(FIND "${rest}" "${text}" pos)
    string(SUBSTRING "${rest}" 0 ${pos} before)
    string(REGEX MATCHALL "\n" newlines "${before}")
    list(LENGTH newlines skipped)
    math(EXPR line_no "${line_no} + ${skipped}")
    string(LENGTH "${text}" text_length)
    math(EXPR after "${pos} + ${text_length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)

    string(REGEX MATCH "include[ \t]*([<\"])([^>\"]+)" _ "${text}")
    list(APPEND entries "${line_no}|${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# Records one offending include unless it is waived.
macro(qx_violation rel line form path why)
  if("${rel} ${path}" IN_LIST WAIVERS)
    list(APPEND waived "${rel} ${path}")
  elseif("${form}" STREQUAL "<")
    list(APPEND violations "${rel}:${line}: #include <${path}>: ${why}")
  else()
    list(APPEND violations "${rel}:${line}: #include \"${path}\": ${why}")
  endif()
endmacro()

# The rules every file of its layer follows.
function(qx_check_file rel)
  qx_read_includes("${rel}" entries)
  list(LENGTH entries n)
  math(EXPR total "${include_count} + ${n}")
  set(include_count ${total} PARENT_SCOPE)
  string(REGEX MATCH "^[^/]+" layer "${rel}")
  qx_subfolder("${rel}" from_sub)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 line)
    list(GET fields 1 form)
    list(GET fields 2 path)
    string(REGEX MATCH "^[^/]+" top "${path}")
    if(NOT path MATCHES "/" OR NOT top IN_LIST PROJECT_FOLDERS)
      set(top "")
    endif()
    qx_subfolder("${path}" to_sub)

    if(layer STREQUAL "driver")
      if(top STREQUAL "")
        if(NOT (form STREQUAL "<" AND (path IN_LIST STANDARD_HEADERS OR path IN_LIST DRIVER_CRYPTO_HEADERS)))
          qx_violation("${rel}" ${line} "${form}" "${path}"
                       "driver/ takes from outside the tree only the standard library and the permitted crypto headers")
        endif()
      elseif(NOT top MATCHES "^(driver|platform)$")
        qx_violation("${rel}" ${line} "${form}" "${path}" "driver/ must not include ${top}/")
      elseif(top STREQUAL "driver")
        if(from_sub STREQUAL "usb" AND to_sub STREQUAL "chip")
          qx_violation("${rel}" ${line} "${form}" "${path}" "driver/usb/ must not include driver/chip/")
        endif()
        if(from_sub STREQUAL "include" AND NOT rel STREQUAL "driver/include/adapter.h"
           AND NOT to_sub STREQUAL "include")
          qx_violation("${rel}" ${line} "${form}" "${path}"
                       "driver/include/ headers other than adapter.h include no subsystem folder")
        endif()
        if(rel MATCHES "^driver/security/crypto/")
          if(NOT to_sub STREQUAL "include" AND NOT path MATCHES "^driver/security/crypto/")
            qx_violation("${rel}" ${line} "${form}" "${path}"
                         "driver/security/crypto/ includes only driver/include/, platform/ and itself")
          endif()
        elseif(from_sub STREQUAL "core" AND NOT to_sub MATCHES "^(include|core)$")
          qx_violation("${rel}" ${line} "${form}" "${path}"
                       "driver/core/ includes only driver/include/, platform/ and itself")
        elseif(from_sub STREQUAL "peer" AND NOT to_sub IN_LIST DRIVER_FLOORS)
          qx_violation("${rel}" ${line} "${form}" "${path}"
                       "driver/peer/ includes no subsystem folder (only driver/include/, driver/core/, platform/ and itself)")
        endif()
        if(from_sub IN_LIST PATH_FOLDERS AND to_sub IN_LIST DRIVER_ROLES)
          qx_violation("${rel}" ${line} "${form}" "${path}"
                       "driver/${from_sub}/ (a path) includes no role folder (reach a role through its operations)")
        endif()
      endif()
    elseif(layer STREQUAL "platform")
      if(top MATCHES "^(driver|sim|tests|tools)$")
        qx_violation("${rel}" ${line} "${form}" "${path}" "platform/ must not include ${top}/")
      endif()
    elseif(layer STREQUAL "sim")
      if(top MATCHES "^(tests|tools)$")
        qx_violation("${rel}" ${line} "${form}" "${path}" "sim/ must not include ${top}/")
      elseif(top STREQUAL "driver" AND NOT path IN_LIST SIM_DRIVER_HEADERS
             AND NOT (from_sub STREQUAL "host" AND path IN_LIST SIM_HOST_DRIVER_HEADERS))
        qx_violation("${rel}" ${line} "${form}" "${path}"
                     "sim/ includes from driver/ only byte_order.h (sim/host/ also the miniport entry, the adapter report and the OID codes)")
      endif()
    endif()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
  set(waived "${waived}" PARENT_SCOPE)
endfunction()

# A block header, and every header of its own folder that it reaches, includes only
# driver/include/, platform/ and that folder.
function(qx_check_block block)
  qx_subfolder("${block}" sub)
  set(queue "${block}")
  set(seen "${block}")
  while(queue)
    list(POP_FRONT queue rel)
    qx_read_includes("${rel}" entries)
    foreach(entry IN LISTS entries)
      string(REPLACE "|" ";" fields "${entry}")
      list(GET fields 0 line)
      list(GET fields 1 form)
      list(GET fields 2 path)
      if(NOT path MATCHES "^driver/")
        continue()
      endif()
      qx_subfolder("${path}" to_sub)
      if(to_sub STREQUAL sub)
        if(NOT path IN_LIST seen AND EXISTS "${QX_ROOT}/${path}")
          list(APPEND seen "${path}")
          list(APPEND queue "${path}")
        endif()
      elseif(NOT to_sub IN_LIST DRIVER_FLOORS)
        # A header reached from two blocks is reported once.
        if(NOT "${rel}:${line}" IN_LIST block_reported)
          list(APPEND block_reported "${rel}:${line}")
          qx_violation("${rel}" ${line} "${form}" "${path}"
                       "${block} reaches another subsystem's folder (a block header includes only driver/include/, driver/core/, driver/peer/, platform/ and its own folder)")
        endif()
      endif()
    endforeach()
  endwhile()
  set(violations "${violations}" PARENT_SCOPE)
  set(waived "${waived}" PARENT_SCOPE)
  set(block_reported "${block_reported}" PARENT_SCOPE)
endfunction()

set(WAIVERS "")
if(DEFINED QX_WAIVERS)
  file(STRINGS "${QX_WAIVERS}" waiver_lines)
  foreach(text IN LISTS waiver_lines)
    string(REGEX REPLACE "#.*" "" text "${text}")
    string(STRIP "${text}" text)
    string(REGEX REPLACE "[ \t]+" " " text "${text}")
    if(text)
      list(APPEND WAIVERS "${text}")
    endif()
  endforeach()
endif()

file(GLOB_RECURSE files RELATIVE "${QX_ROOT}"
     "${QX_ROOT}/driver/*.h" "${QX_ROOT}/driver/*.cpp"
     "${QX_ROOT}/platform/*.h" "${QX_ROOT}/platform/*.cpp"
     "${QX_ROOT}/sim/*.h" "${QX_ROOT}/sim/*.cpp")
list(SORT files)
set(driver_files ${files})
list(FILTER driver_files INCLUDE REGEX "^driver/")
if(NOT driver_files)
  message(FATAL_ERROR "no driver sources under ${QX_ROOT}: nothing to check")
endif()

foreach(rel IN LISTS files)
  qx_check_file("${rel}")
endforeach()
set(blocks ${files})
list(FILTER blocks INCLUDE REGEX "^driver/[^/]+/[^/]+_block\\.h$")
foreach(block IN LISTS blocks)
  qx_check_block("${block}")
endforeach()

foreach(waiver IN LISTS WAIVERS)
  if(NOT waiver IN_LIST waived)
    list(APPEND violations "${QX_WAIVERS}: waiver '${waiver}' matches no include any more: remove it")
  endif()
endforeach()

list(LENGTH files file_count)
list(LENGTH violations violation_count)
if(violation_count GREATER 0)
  foreach(violation IN LISTS violations)
    message("${violation}")
  endforeach()
  message(FATAL_ERROR "${violation_count} layering violation(s) in ${file_count} files")
endif()
list(LENGTH waived waived_count)
message(STATUS "layering: ${include_count} includes of ${file_count} files follow the rules (${waived_count} waived)")
