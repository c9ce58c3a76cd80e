# Configure-time check that a field of type Shared<T> (driver/include/shared_field.h) cannot be
# read or written plainly: each case compiles tests/cmake/shared_field_plain_access.cpp.in with
# one definition. The named accesses must compile (else the check itself is broken); every plain
# access must fail to.
set(_qx_check_src ${CMAKE_BINARY_DIR}/shared_field_check/plain_access.cpp)
configure_file(${CMAKE_SOURCE_DIR}/tests/cmake/shared_field_plain_access.cpp.in ${_qx_check_src} COPYONLY)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

function(qx_shared_field_case name expect_compiles)
  unset(_qx_compiles CACHE)
  try_compile(_qx_compiles ${CMAKE_BINARY_DIR}/shared_field_check/${name}
    SOURCES ${_qx_check_src}
    COMPILE_DEFINITIONS -DQX_CHECK_${name}
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}"
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    OUTPUT_VARIABLE _qx_output)
  set(_qx_result ${_qx_compiles})
  unset(_qx_compiles CACHE)
  if(expect_compiles AND NOT _qx_result)
    message(FATAL_ERROR "shared field check ${name}: named access does not compile:\n${_qx_output}")
  elseif(NOT expect_compiles AND _qx_result)
    message(FATAL_ERROR "shared field check ${name}: a plain access of a shared field compiles")
  endif()
  message(STATUS "shared field check ${name}: as expected")
endfunction()

qx_shared_field_case(NAMED_ACCESS TRUE)
qx_shared_field_case(PLAIN_READ FALSE)
qx_shared_field_case(PLAIN_WRITE FALSE)
qx_shared_field_case(PLAIN_READ_TUNED_CHANNEL FALSE)
qx_shared_field_case(PLAIN_WRITE_HOLD_EARLY_RX FALSE)
qx_shared_field_case(PLAIN_ADD_FALSE_CCA FALSE)
qx_shared_field_case(PLAIN_READ_PEER_FLAGS FALSE)
qx_shared_field_case(PLAIN_INCREMENT FALSE)
qx_shared_field_case(PLAIN_COPY FALSE)
